import { brotliCompressSync, constants } from "node:zlib";
import type { Plugin } from "vite";

/** Prints the Brotli-compressed size of each entry script: the executable carries it that way. */
export function brotliSize(limitKiB = 600): Plugin {
  return {
    name: "quelmar-brotli-size",
    apply: "build",
    generateBundle(_options, bundle) {
      for (const chunk of Object.values(bundle)) {
        if (chunk.type !== "chunk" || !chunk.isEntry) continue;
        const size = brotliCompressSync(chunk.code, { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } }).length;
        const kib = size / 1024;
        const line = `${chunk.fileName}: ${kib.toFixed(1)} KiB Brotli (limit ${limitKiB} KiB)`;
        if (kib > limitKiB) this.error(line);
        console.log(line);
      }
    },
  };
}

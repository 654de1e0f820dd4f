import { readdirSync, readFileSync } from "node:fs";
import { join, relative, sep } from "node:path";
import { brotliCompressSync, constants } from "node:zlib";
import type { Plugin } from "vite";

/** Brotli bytes the first script of the page may take in the executable. */
export const MAIN_SCRIPT_BUDGET = 403_676;

/** Compressed as embed_assets compresses it: quality 11, the default 4 MiB window, generic mode. */
export function brotliSizeOf(plain: Uint8Array): number {
  return brotliCompressSync(plain, {
    params: {
      [constants.BROTLI_PARAM_QUALITY]: constants.BROTLI_MAX_QUALITY,
      [constants.BROTLI_PARAM_LGWIN]: constants.BROTLI_DEFAULT_WINDOW,
      [constants.BROTLI_PARAM_MODE]: constants.BROTLI_MODE_GENERIC,
      [constants.BROTLI_PARAM_SIZE_HINT]: plain.length,
    },
  }).length;
}

export type SizedFile = { path: string; plain: number; brotli: number };

/**
 * The table of the built files, largest first with the main script on top, and
 * the complaint when the main script is over `budget` (none when it fits).
 */
export function sizeTable(files: SizedFile[], mainScript: string, budget = MAIN_SCRIPT_BUDGET): { lines: string[]; overBudget?: string } {
  const main = files.find((f) => f.path === mainScript);
  const rest = files.filter((f) => f !== main).sort((a, b) => b.brotli - a.brotli || (a.path < b.path ? -1 : 1));
  const rows = main ? [main, ...rest] : rest;
  const width = Math.max(...rows.map((f) => f.path.length), 4);
  const number = (n: number) => n.toLocaleString("en-US").padStart(11);
  const lines = [`${"file".padEnd(width)} ${"brotli".padStart(11)} ${"plain".padStart(11)}`];
  for (const f of rows) lines.push(`${f.path.padEnd(width)} ${number(f.brotli)} ${number(f.plain)}${f === main ? "  main script" : ""}`);
  const total = rows.reduce((sum, f) => sum + f.brotli, 0);
  lines.push(`${"all files".padEnd(width)} ${number(total)}`);
  if (!main) return { lines, overBudget: `the main script ${mainScript} is not among the built files` };
  if (main.brotli > budget) {
    return { lines, overBudget: `${mainScript} takes ${main.brotli.toLocaleString("en-US")} bytes Brotli, over the budget of ${budget.toLocaleString("en-US")}` };
  }
  return { lines };
}

function filesUnder(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true, recursive: true })
    .filter((entry) => entry.isFile())
    .map((entry) => join(entry.parentPath, entry.name));
}

/**
 * Prints every file of the build with its Brotli size, as the executable
 * carries it, and fails the build when the main script is over its budget.
 */
export function brotliSize(budget = MAIN_SCRIPT_BUDGET): Plugin {
  let outDir = "dist";
  let mainScript = "";
  return {
    name: "quelmar-brotli-size",
    apply: "build",
    configResolved(config) {
      outDir = join(config.root, config.build.outDir);
    },
    generateBundle(_options, bundle) {
      for (const chunk of Object.values(bundle)) {
        if (chunk.type === "chunk" && chunk.isEntry) mainScript = "/" + chunk.fileName;
      }
    },
    // After the whole folder, public files included, is written: the table
    // lists what the executable embeds.
    closeBundle() {
      const files = filesUnder(outDir).map((file) => {
        const plain = readFileSync(file);
        return { path: "/" + relative(outDir, file).split(sep).join("/"), plain: plain.length, brotli: brotliSizeOf(plain) };
      });
      const { lines, overBudget } = sizeTable(files, mainScript, budget);
      console.log(lines.join("\n"));
      if (overBudget) this.error(overBudget);
    },
  };
}

import { dirname } from "node:path";
import { rolldown } from "rolldown";
import type { Plugin } from "vite";

const SUFFIX = "?worker-text";

/** The module at `entry` and everything it imports as one classic script text. */
export async function bundleWorkerText(entry: string): Promise<{ code: string; files: string[]; modules: string[] }> {
  const bundle = await rolldown({ input: entry, platform: "browser", logLevel: "silent" });
  try {
    const { output } = await bundle.generate({ format: "iife", minify: true });
    const chunk = output[0];
    const modules = Object.entries(chunk.modules)
      .filter(([, info]) => info.renderedLength > 0)
      .map(([id]) => id);
    return { code: chunk.code, files: await bundle.watchFiles, modules };
  } finally {
    await bundle.close();
  }
}

/**
 * `import source from "./x.ts?worker-text"` gives the bundled text of x.ts, to
 * be started as a worker from a Blob address (the page's policy allows
 * workers from blob addresses only). `bundledModules` names the modules that
 * went into such texts, for the licence list.
 */
export function workerText(): Plugin & { bundledModules: Set<string> } {
  const bundledModules = new Set<string>();
  return {
    bundledModules,
    name: "quelmar-worker-text",
    async resolveId(id, importer) {
      if (!id.endsWith(SUFFIX) || !importer) return null;
      const resolved = await this.resolve(id.slice(0, -SUFFIX.length), importer, { skipSelf: true });
      return resolved ? resolved.id + SUFFIX : null;
    },
    async load(id) {
      if (!id.endsWith(SUFFIX)) return null;
      const entry = id.slice(0, -SUFFIX.length);
      const { code, files, modules } = await bundleWorkerText(entry);
      for (const module of modules) bundledModules.add(module);
      for (const file of files) if (file.startsWith(dirname(entry))) this.addWatchFile(file);
      return `export default ${JSON.stringify(code)};`;
    },
  };
}

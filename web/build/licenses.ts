// Writes licenses.txt: the licence of every npm package whose code ends up in
// the page bundle, found from the modules the bundler actually rendered.

import { existsSync, readdirSync, readFileSync } from "node:fs";
import { dirname, isAbsolute, join, resolve } from "node:path";
import type { Plugin } from "vite";

export type PackageLicense = {
  name: string;
  version: string;
  /** The package's own licence field, e.g. "MIT". */
  license: string;
  /** Text of the package's licence file, empty when it ships none. */
  text: string;
};

const LICENSE_FILE = /^(licen[cs]e|copying)(\.(md|txt|markdown))?$/i;

function readManifest(dir: string): { name?: string; version?: string; license?: unknown } | null {
  try {
    return JSON.parse(readFileSync(join(dir, "package.json"), "utf8"));
  } catch {
    return null;
  }
}

/**
 * The folder of the package that holds `file`: the nearest folder upwards with a
 * package.json naming the package. Folders whose package.json only sets a module
 * type (as in `dist/esm`) are passed over. Files outside node_modules have none.
 */
export function packageDirOf(file: string): string | null {
  if (!file.split(/[\\/]/).includes("node_modules")) return null;
  let dir = dirname(file);
  for (;;) {
    const manifest = readManifest(dir);
    if (manifest?.name && manifest.version) return dir;
    const parent = dirname(dir);
    if (parent === dir || dir.endsWith("node_modules")) return null;
    dir = parent;
  }
}

/** Name, version, licence field and licence text of the package in `dir`. */
export function readPackageLicense(dir: string): PackageLicense {
  const manifest = readManifest(dir) ?? {};
  const file = readdirSync(dir)
    .filter((f) => LICENSE_FILE.test(f))
    .sort()[0];
  const license = manifest.license;
  return {
    name: manifest.name ?? "",
    version: manifest.version ?? "",
    license: typeof license === "string" ? license : license ? JSON.stringify(license) : "",
    text: file ? readFileSync(join(dir, file), "utf8").trim() : "",
  };
}

/**
 * Maps a module id of the bundle to the file or package it came from: query
 * parts are cut off; a virtual id such as "\0rolldown/runtime.js" belongs to the
 * package it is named after, looked up in `root`'s node_modules.
 */
export function packageDirOfModule(id: string, root: string): string | null {
  const clean = id.replace(/^\0/, "").replace(/\?.*$/, "");
  if (isAbsolute(clean)) return packageDirOf(clean);
  const parts = clean.split("/");
  const name = clean.startsWith("@") ? parts.slice(0, 2).join("/") : parts[0];
  if (!name) return null;
  const dir = join(root, "node_modules", name);
  return existsSync(join(dir, "package.json")) ? dir : null;
}

/** The text of licenses.txt: one block per package, sorted by name and version. */
export function renderLicenses(packages: PackageLicense[]): string {
  const unique = new Map<string, PackageLicense>();
  for (const p of packages) unique.set(`${p.name}@${p.version}`, p);
  const sorted = [...unique.values()].sort((a, b) =>
    a.name === b.name ? a.version.localeCompare(b.version) : a.name < b.name ? -1 : 1,
  );
  const rule = "-".repeat(80);
  return sorted
    .map((p) => {
      const head = `${p.name}@${p.version}\nLicense: ${p.license || "not stated"}`;
      const body = p.text || "(The package ships no licence file.)";
      return `${head}\n\n${body}\n`;
    })
    .join(`\n${rule}\n\n`);
}

export type LicensesOptions = {
  /**
   * Packages compiled into the style sheet outside the module graph (Tailwind's
   * own layers come from its CSS files, which the bundler never sees as modules).
   * Listed only while a style sheet is emitted.
   */
  stylePackages?: string[];
  /** Modules bundled outside the module graph (worker script texts). */
  moreModules?: () => Iterable<string>;
};

/** Bundler plugin that emits `licenses.txt` next to index.html. */
export function licenses(options: LicensesOptions = {}): Plugin {
  let root = process.cwd();
  return {
    name: "quelmar-licenses",
    apply: "build",
    // After the style sheet has been emitted, so it can be seen in the bundle.
    enforce: "post",
    configResolved(config) {
      root = config.root;
    },
    generateBundle(_output, bundle) {
      const dirs = new Set<string>();
      let hasStyles = false;
      for (const file of Object.values(bundle)) {
        if (file.type === "asset") {
          if (file.fileName.endsWith(".css")) hasStyles = true;
          continue;
        }
        for (const [id, info] of Object.entries(file.modules)) {
          if (info.renderedLength === 0) continue; // tree-shaken away
          const dir = packageDirOfModule(id, root);
          if (dir) dirs.add(resolve(dir));
        }
      }
      for (const id of options.moreModules?.() ?? []) {
        const dir = packageDirOfModule(id, root);
        if (dir) dirs.add(resolve(dir));
      }
      if (hasStyles) {
        for (const name of options.stylePackages ?? []) {
          const dir = packageDirOfModule(name, root);
          if (!dir) this.error(`licenses: package ${name} not found`);
          dirs.add(resolve(dir));
        }
      }
      this.emitFile({
        type: "asset",
        fileName: "licenses.txt",
        source: renderLicenses([...dirs].map(readPackageLicense)),
      });
    },
  };
}

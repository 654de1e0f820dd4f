// Prints every text of the page's catalogs as JSON, one entry per key path:
// [{"de": …, "en": …, "nl": …}, …]. Reads the shared catalogs and each view's
// texts.ts (every export that holds the three languages) through Vite's module
// runner, so the sources are read as the page is built from them.
//
//   node tests/gui/catalog_texts.mjs <web folder>

import { readdirSync } from "node:fs";
import { createRequire } from "node:module";
import { join } from "node:path";

const web = process.argv[2];
if (!web) throw new Error("usage: catalog_texts.mjs <web folder>");
const { runnerImport } = await import(createRequire(join(web, "package.json")).resolve("vite"));

function viewCatalogFiles(folder) {
  return readdirSync(folder, { withFileTypes: true }).flatMap((entry) => {
    const path = join(folder, entry.name);
    if (entry.isDirectory()) return viewCatalogFiles(path);
    return entry.name === "texts.ts" ? [path] : [];
  });
}

function leaves(value, path, out) {
  if (typeof value === "string") out.set(path, value);
  else if (Array.isArray(value)) value.forEach((v, i) => leaves(v, `${path}[${i}]`, out));
  else if (value !== null && typeof value === "object") for (const [k, v] of Object.entries(value)) leaves(v, `${path}.${k}`, out);
  return out;
}

const files = [join(web, "src/lib/texts/texts.ts"), ...viewCatalogFiles(join(web, "src/views"))];
const entries = [];
for (const file of files) {
  const { module } = await runnerImport(file, { configFile: false, root: web, logLevel: "silent" });
  for (const [name, value] of Object.entries(module)) {
    if (value === null || typeof value !== "object" || !["de", "en", "nl"].every((l) => value[l] !== null && typeof value[l] === "object")) continue;
    const [de, en, nl] = ["de", "en", "nl"].map((l) => leaves(value[l], "", new Map()));
    for (const [path, text] of de) entries.push({ key: `${file}:${name}${path}`, de: text, en: en.get(path) ?? "", nl: nl.get(path) ?? "" });
  }
}
process.stdout.write(JSON.stringify(entries));

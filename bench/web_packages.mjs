// The page's own npm packages and build settings for the bench scripts:
// packages resolve from web/node_modules, as the page's build finds them.
import { readdirSync } from "node:fs";
import { createRequire } from "node:module";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

/** The bench folder, the page's folder and its installed packages. */
export const bench = path.dirname(fileURLToPath(import.meta.url));
export const web = path.resolve(bench, "../web");
export const modules = path.join(web, "node_modules");

const require = createRequire(path.join(web, "package.json"));

/** Imports the package `name` as installed for the page. */
export const load = async (name) => import(pathToFileURL(require.resolve(name)).href);

/** Playwright's Chromium launcher. */
export async function chromiumLauncher() {
  const playwright = await load("playwright-core");
  return playwright.chromium ?? playwright.default.chromium;
}

/** The page's own Vite configuration (plugins, defines) as its production build reads it. */
export async function pageViteConfig() {
  const { loadConfigFromFile } = await load("vite");
  const loaded = await loadConfigFromFile({ command: "build", mode: "production" }, path.join(web, "vite.config.ts"), web, "silent");
  return loaded.config;
}

/**
 * One module of the page (`entry`, relative to web/) built as the page's
 * build minifies it, into `dir`, and imported.
 */
export async function buildPageModule(entry, dir) {
  const { build } = await load("vite");
  const name = path.basename(entry).replace(/\.[^.]+$/, "");
  await build({
    configFile: false,
    logLevel: "warn",
    build: { outDir: path.join(dir, "out"), lib: { entry: path.join(web, entry), formats: ["es"], fileName: name }, minify: true, emptyOutDir: true },
  });
  const built = readdirSync(path.join(dir, "out")).find((f) => f.startsWith(name));
  return import(pathToFileURL(path.join(dir, "out", built)).href);
}

/** The middle value of the measured times. */
export const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

// The page's own npm packages and build settings for the bench scripts:
// packages resolve from web/node_modules, as the page's build finds them.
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

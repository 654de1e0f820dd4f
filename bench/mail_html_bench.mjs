// Builds the mail-HTML bench page and runs it in headless Chromium; prints
// the medians and the ratio of the frame document build to bare
// DOMPurify.sanitize for a 500 KB newsletter.
import { createRequire } from "node:module";
import { mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { benchResult } from "./page_server.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const web = path.resolve(here, "../web");
const require = createRequire(path.join(web, "package.json"));
const load = async (name) => import(pathToFileURL(require.resolve(name)).href);
const { build, loadConfigFromFile } = await load("vite");
const playwright = await load("playwright-core");
const chromium = playwright.chromium ?? playwright.default.chromium;

// The page's own plugin that turns the check worker into one script text.
const pageConfig = await loadConfigFromFile({ command: "build", mode: "production" }, path.join(web, "vite.config.ts"), web, "silent");
const workerText = pageConfig.config.plugins.flat().find((plugin) => plugin?.name === "quelmar-worker-text");
if (!workerText) throw new Error("the page's worker-text plugin is missing");

const out = mkdtempSync(path.join(tmpdir(), "qm-mailhtml-"));
const modules = path.join(web, "node_modules");
await build({
  root: path.join(here, "mail_html_page"),
  configFile: false,
  logLevel: "warn",
  plugins: [workerText],
  resolve: { alias: { dompurify: path.join(modules, "dompurify"), parse5: path.join(modules, "parse5") } },
  build: { outDir: out, emptyOutDir: true },
});

const info = await benchResult(chromium, out);
console.log(
  JSON.stringify({
    ...info,
    sanitize_ms: +info.sanitize_ms.toFixed(2),
    build_ms: +info.build_ms.toFixed(2),
    build_dark_ms: +info.build_dark_ms.toFixed(2),
    ratio: +(info.build_ms / info.sanitize_ms).toFixed(2),
    ratio_dark: +(info.build_dark_ms / info.sanitize_ms).toFixed(2),
  }),
);

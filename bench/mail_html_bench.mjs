// Builds the mail-HTML bench page and runs it in headless Chromium; prints
// the medians and the ratio of the frame document build to bare
// DOMPurify.sanitize for a 500 KB newsletter.
import { mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { benchResult } from "./page_server.mjs";
import { bench, chromiumLauncher, load, modules, pageViteConfig } from "./web_packages.mjs";

const { build } = await load("vite");
const chromium = await chromiumLauncher();

// The page's own plugin that turns the check worker into one script text.
const pageConfig = await pageViteConfig();
const workerText = pageConfig.plugins.flat().find((plugin) => plugin?.name === "quelmar-worker-text");
if (!workerText) throw new Error("the page's worker-text plugin is missing");

const out = mkdtempSync(path.join(tmpdir(), "qm-mailhtml-"));
await build({
  root: path.join(bench, "mail_html_page"),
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

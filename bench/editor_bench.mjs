// Builds the editor bench page with the page's own plugins and runs it in
// headless Chromium; prints the medians and the ratio of a reply to a 300 KB
// newsletter to an empty composer, from the request to an editable body.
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

// The page's own plugins: React, Tailwind and the check worker as one script text.
const pageConfig = await loadConfigFromFile({ command: "build", mode: "production" }, path.join(web, "vite.config.ts"), web, "silent");
const out = mkdtempSync(path.join(tmpdir(), "qm-editor-"));
const modules = path.join(web, "node_modules");
const alias = Object.fromEntries(
  ["react", "react-dom", "dompurify", "parse5", "@tiptap/react", "@tiptap/core", "@tiptap/pm", "@tiptap/starter-kit", "@tiptap/extension-image", "lucide-react"].map((m) => [m, path.join(modules, m)]),
);
await build({
  root: path.join(here, "editor_page"),
  configFile: false,
  logLevel: "warn",
  plugins: pageConfig.config.plugins.flat().filter((p) => p && ["vite:react-babel", "vite:react-refresh", "quelmar-worker-text"].includes(p.name) || String(p?.name ?? "").startsWith("@tailwindcss") || String(p?.name ?? "").startsWith("vite:react")),
  define: pageConfig.config.define,
  resolve: { alias },
  build: { outDir: out, emptyOutDir: true },
});

const info = await benchResult(chromium, out);
console.log(JSON.stringify({ ...info, empty_ms: +info.empty_ms.toFixed(2), reply_ms: +info.reply_ms.toFixed(2), ratio: +(info.reply_ms / info.empty_ms).toFixed(2) }));

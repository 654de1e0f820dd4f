// Builds the editor bench page with the page's own plugins and runs it in
// headless Chromium; prints the medians and the ratio of a reply to a 300 KB
// newsletter to an empty composer, from the request to an editable body.
import { mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { benchResult } from "./page_server.mjs";
import { bench, chromiumLauncher, load, modules, pageViteConfig } from "./web_packages.mjs";

const { build } = await load("vite");
const chromium = await chromiumLauncher();

// The page's own plugins: React, Tailwind and the check worker as one script text.
const pageConfig = await pageViteConfig();
const out = mkdtempSync(path.join(tmpdir(), "qm-editor-"));
const alias = Object.fromEntries(
  ["react", "react-dom", "dompurify", "parse5", "@tiptap/react", "@tiptap/core", "@tiptap/pm", "@tiptap/starter-kit", "@tiptap/extension-image", "lucide-react"].map((m) => [m, path.join(modules, m)]),
);
await build({
  root: path.join(bench, "editor_page"),
  configFile: false,
  logLevel: "warn",
  plugins: pageConfig.plugins.flat().filter((p) => p && ["vite:react-babel", "vite:react-refresh", "quelmar-worker-text"].includes(p.name) || String(p?.name ?? "").startsWith("@tailwindcss") || String(p?.name ?? "").startsWith("vite:react")),
  define: pageConfig.define,
  resolve: { alias },
  build: { outDir: out, emptyOutDir: true },
});

const info = await benchResult(chromium, out);
console.log(JSON.stringify({ ...info, empty_ms: +info.empty_ms.toFixed(2), reply_ms: +info.reply_ms.toFixed(2), ratio: +(info.reply_ms / info.empty_ms).toFixed(2) }));

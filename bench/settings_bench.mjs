// Builds the settings bench page with the page's own plugins and runs it in
// headless Chromium; prints the medians and the ratio of opening the dialog
// on "rules" (50 rules, 500 folders) to opening it on "general".
import { mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { benchResult } from "./page_server.mjs";
import { bench, chromiumLauncher, load, modules, pageViteConfig } from "./web_packages.mjs";

const { build } = await load("vite");
const chromium = await chromiumLauncher();

// The page's own plugins: React, Tailwind and the worker as one script text.
const pageConfig = await pageViteConfig();
const out = mkdtempSync(path.join(tmpdir(), "qm-settings-"));
const alias = Object.fromEntries(["react", "react-dom", "dompurify", "parse5", "lucide-react"].map((m) => [m, path.join(modules, m)]));
await build({
  root: path.join(bench, "settings_page"),
  configFile: false,
  logLevel: "warn",
  plugins: pageConfig.plugins.flat().filter((p) => p && ["vite:react-babel", "vite:react-refresh", "quelmar-worker-text"].includes(p.name) || String(p?.name ?? "").startsWith("@tailwindcss") || String(p?.name ?? "").startsWith("vite:react")),
  define: pageConfig.define,
  resolve: { alias },
  build: { outDir: out, emptyOutDir: true },
});

const info = await benchResult(chromium, out);
console.log(JSON.stringify({ ...info, general_ms: +info.general_ms.toFixed(2), rules_ms: +info.rules_ms.toFixed(2), ratio: +(info.rules_ms / info.general_ms).toFixed(2) }));

import tailwindcss from "@tailwindcss/vite";
import react from "@vitejs/plugin-react";
import { readFileSync } from "node:fs";
import { configDefaults, defineConfig } from "vitest/config";
import { brotliSize } from "./build/brotli-size.ts";
import { entryLoader } from "./build/entry-loader.ts";
import { licenses } from "./build/licenses.ts";
import { workerText } from "./build/worker-text.ts";

// The program's version: set by the CMake build, else read from the top
// CMakeLists.txt's project() line (a plain `npm run build` or Vitest run).
function programVersion(): string {
  const given = process.env.QUELMAR_VERSION?.trim();
  if (given) return given;
  const cmake = readFileSync(new URL("../CMakeLists.txt", import.meta.url), "utf8");
  const found = /project\([^)]*\bVERSION\s+(\d+(?:\.\d+)*)/.exec(cmake);
  if (!found) throw new Error("no VERSION in the project() line of CMakeLists.txt");
  return found[1];
}

// The native side serves dist/ from a table inside the executable, so the build
// keeps it small and plain: one entry script, one style sheet, no source maps;
// both load after the document, which draws the start animation itself.
const worker = workerText();

export default defineConfig({
  base: "/",
  define: { __APP_VERSION__: JSON.stringify(programVersion()) },
  plugins: [
    react(),
    tailwindcss(),
    worker,
    licenses({ stylePackages: ["tailwindcss"], moreModules: () => worker.bundledModules }),
    entryLoader(),
    brotliSize(),
  ],
  build: {
    outDir: "dist",
    emptyOutDir: true,
    sourcemap: false,
    cssCodeSplit: false,
    // The web view loads modules natively; no preload helper script is needed.
    modulePreload: { polyfill: false },
    // Small files stay files; the page document must not grow data: URLs.
    assetsInlineLimit: 0,
    rolldownOptions: {
      output: {
        // The one style sheet is named after the entry, like its script.
        assetFileNames: (asset) =>
          asset.names.includes("style.css") ? "assets/index-[hash][extname]" : "assets/[name]-[hash][extname]",
      },
    },
  },
  test: {
    environment: "jsdom",
    // The calendar's rules depend on the device's zone: its tests run once in
    // a zone east and once in a zone west of UTC, each with its own clock rules.
    projects: [
      {
        extends: true,
        test: {
          name: "page",
          include: ["src/**/*.test.{ts,tsx}", "build/**/*.test.ts"],
          exclude: [...configDefaults.exclude, "src/views/calendar/**"],
        },
      },
      ...["Europe/Berlin", "America/New_York"].map((zone) => ({
        extends: true as const,
        test: { name: `calendar ${zone}`, include: ["src/views/calendar/**/*.test.{ts,tsx}"], env: { TZ: zone } },
      })),
    ],
  },
});

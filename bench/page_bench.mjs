// What the page benchmarks share: a measured page module built in the shared
// shell and run once in headless Chromium; for the list benchmarks, page
// folders built with the web's own Vite and plugins, served on loopback,
// headless Chromium without a frame rate limit, and the per-frame work while
// scrolling a list.
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { benchResult, servePage } from "./page_server.mjs";
import { bench, chromiumLauncher, load, modules, pageViteConfig } from "./web_packages.mjs";

/**
 * Builds the page module `folder`/main (.ts or .tsx) in the shared shell
 * (bench/page_shell) with the page's own plugins (React, Tailwind, the worker
 * as one script text) and defines, `packages` resolved from the page's
 * node_modules; runs it as `benchResult` does (with `api` for /api/ requests)
 * and gives what the page left in window.__bench.
 */
export async function runPageBench(folder, { packages = [], api } = {}) {
  const { build } = await load("vite");
  const pageConfig = await pageViteConfig();
  const wanted = (p) => ["vite:react-babel", "vite:react-refresh", "quelmar-worker-text"].includes(p.name) || /^(@tailwindcss|vite:react)/.test(String(p.name ?? ""));
  const main = ["main.tsx", "main.ts"].map((f) => path.join(bench, folder, f)).find((f) => existsSync(f));
  const out = mkdtempSync(path.join(tmpdir(), "qm-bench-"));
  await build({
    root: path.join(bench, "page_shell"),
    configFile: false,
    logLevel: "warn",
    plugins: pageConfig.plugins.flat().filter((p) => p && wanted(p)),
    define: pageConfig.define,
    resolve: { alias: { "bench-page": main, ...Object.fromEntries(["react", "react-dom", ...packages].map((m) => [m, path.join(modules, m)])) } },
    build: { outDir: out, emptyOutDir: true },
  });
  return benchResult(await chromiumLauncher(), out, api);
}

/** Builds each page folder under bench/ and serves each; gives {url(folder, query), close()}. */
export async function servePages(folders) {
  const { build } = await load("vite");
  const react = (await load("@vitejs/plugin-react")).default;
  const tailwind = (await load("@tailwindcss/vite")).default;
  const out = mkdtempSync(path.join(tmpdir(), "qm-bench-"));
  const served = {};
  for (const folder of folders) {
    await build({
      root: path.join(bench, folder),
      logLevel: "warn",
      plugins: [react(), tailwind()],
      resolve: { alias: { react: path.join(modules, "react"), "react-dom": path.join(modules, "react-dom") } },
      build: { outDir: path.join(out, folder), emptyOutDir: true },
    });
    served[folder] = await servePage(path.join(out, folder));
  }
  return {
    url: (folder, query = "") => served[folder].url + query,
    close: () => {
      for (const { server } of Object.values(served)) server.close();
      rmSync(out, { recursive: true, force: true });
    },
  };
}

export async function launchChromium() {
  const chromium = await chromiumLauncher();
  return chromium.launch({
    executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium",
    headless: true,
    args: ["--disable-gpu-vsync", "--disable-frame-rate-limit", "--no-sandbox", "--disable-dev-shm-usage"],
  });
}

/** 50th and 95th percentile and the largest value, in ms with two decimals. */
export function percentiles(list) {
  const sorted = [...list].sort((a, b) => a - b);
  const at = (q) => +sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))].toFixed(2);
  return { p50: at(0.5), p95: at(0.95), max: at(1) };
}

/**
 * Scrolls the page's virtual list down `step` px per frame to the end and
 * back up four times as fast. Per frame: the time from the frame's animation
 * callback, which moves the list, to a task queued there, which runs once the
 * frame's rendering and the list's pending React render are done.
 */
export async function scrollFrames(page, step, maxFrames) {
  await page.waitForSelector("[data-virtual]");
  await page.evaluate((n) => (window.__maxFrames = n), maxFrames);
  const result = await page.evaluate(
    (step) =>
      new Promise((resolve) => {
        const el = document.querySelector("[data-qm-virtual-scroller]");
        const work = [];
        const intervals = [];
        const channel = new MessageChannel();
        let t0 = 0;
        let last = 0;
        let down = true;
        let done = false;
        channel.port1.onmessage = () => work.push(performance.now() - t0);
        const tick = (now) => {
          if (last) intervals.push(now - last);
          last = now;
          const max = el.scrollHeight - el.clientHeight;
          if (down && el.scrollTop >= max - 1) down = false;
          done = (!down && el.scrollTop <= 0) || intervals.length >= Number(window.__maxFrames ?? 3000);
          if (done) return setTimeout(() => resolve({ work, intervals, height: el.scrollHeight, top: el.scrollTop, down }), 50);
          t0 = performance.now();
          el.scrollTop = down ? Math.min(max, el.scrollTop + step) : Math.max(0, el.scrollTop - step * 4);
          channel.port2.postMessage(null);
          requestAnimationFrame(tick);
        };
        requestAnimationFrame(tick);
      }),
    step,
  );
  const info = await page.evaluate(() => window.__bench);
  return { ...result, info };
}

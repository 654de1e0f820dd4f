// Builds the virtual list page, opens it in headless Chromium without a frame
// rate limit and scrolls through all 10,000 items; prints the frame times.
import { createRequire } from "node:module";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { servePage } from "./page_server.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const web = path.resolve(here, "../web");
const require = createRequire(path.join(web, "package.json"));
const load = async (name) => import(pathToFileURL(require.resolve(name)).href);
const { build } = await load("vite");
const react = (await load("@vitejs/plugin-react")).default;
const playwright = await load("playwright-core");
const chromium = playwright.chromium ?? playwright.default.chromium;

const out = mkdtempSync(path.join(tmpdir(), "qm-vlist-"));
const modules = path.join(web, "node_modules");
await build({
  root: path.join(here, "virtual_list_page"),
  logLevel: "warn",
  plugins: [react()],
  resolve: { alias: { react: path.join(modules, "react"), "react-dom": path.join(modules, "react-dom") } },
  build: { outDir: out, emptyOutDir: true },
});

const { server, url } = await servePage(out);

const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium",
  headless: true,
  args: ["--disable-gpu-vsync", "--disable-frame-rate-limit", "--no-sandbox", "--disable-dev-shm-usage"],
});
try {
  const page = await browser.newPage({ viewport: { width: 1000, height: 900 } });
  page.on("pageerror", (e) => console.error("Seitenfehler:", e.message));
  page.on("crash", () => console.error("Seite abgestuerzt"));
  await page.goto(url);
  await page.waitForSelector("[data-virtual]");
  const step = Number(process.env.STEP ?? 400);
  await page.evaluate((n) => (window.__maxFrames = n), Number(process.env.FRAMES ?? 3000));
  // Per frame: the time from the frame's animation callback, which moves the
  // list, to a task queued there, which runs once the frame's rendering (style,
  // layout, paint) and the list's pending React render are done.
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
  const pick = (list) => {
    const sorted = [...list].sort((a, b) => a - b);
    const at = (q) => +sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))].toFixed(2);
    return { p50: at(0.5), p95: at(0.95), max: at(1) };
  };
  const work = pick(result.work);
  const interval = pick(result.intervals);
  console.log(
    JSON.stringify({
      items: info.items,
      rows: info.rows,
      frames: result.work.length,
      step_px: step,
      list_height_px: Math.round(result.height),
      finished: !result.down && result.top <= 0,
      ended_at: { top: Math.round(result.top), down: result.down },
      most_items_drawn: info.maxDrawn,
      frame_work_p50_ms: work.p50,
      frame_work_p95_ms: work.p95,
      frame_work_max_ms: work.max,
      frame_interval_p50_ms: interval.p50,
      frame_interval_p95_ms: interval.p95,
    }),
  );
} finally {
  await browser.close();
  server.close();
  rmSync(out, { recursive: true, force: true });
}

// Builds the virtual list page, opens it in headless Chromium without a frame
// rate limit and scrolls through all 10,000 items; prints the frame times.
import { launchChromium, percentiles, scrollFrames, servePages } from "./page_bench.mjs";

const pages = await servePages(["virtual_list_page"]);
const browser = await launchChromium();
try {
  const page = await browser.newPage({ viewport: { width: 1000, height: 900 } });
  page.on("pageerror", (e) => console.error("Seitenfehler:", e.message));
  page.on("crash", () => console.error("Seite abgestuerzt"));
  await page.goto(pages.url("virtual_list_page"));
  const step = Number(process.env.STEP ?? 400);
  const result = await scrollFrames(page, step, Number(process.env.FRAMES ?? 3000));
  const work = percentiles(result.work);
  const interval = percentiles(result.intervals);
  console.log(
    JSON.stringify({
      items: result.info.items,
      rows: result.info.rows,
      frames: result.work.length,
      step_px: step,
      list_height_px: Math.round(result.height),
      finished: !result.down && result.top <= 0,
      ended_at: { top: Math.round(result.top), down: result.down },
      most_items_drawn: result.info.maxDrawn,
      frame_work_p50_ms: work.p50,
      frame_work_p95_ms: work.p95,
      frame_work_max_ms: work.max,
      frame_interval_p50_ms: interval.p50,
      frame_interval_p95_ms: interval.p95,
    }),
  );
} finally {
  await browser.close();
  pages.close();
}

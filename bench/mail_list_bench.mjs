// The message list with 10,000 real mail rows against the bare virtual list,
// in one run of headless Chromium: the 95th percentile of the frame work while
// scrolling both, its ratio, and the time from a list answer's arrival to its
// first rows painted (the first page of a 10,000-mail folder, and a refresh
// merged into all 10,000 loaded rows).
import { launchChromium, percentiles, scrollFrames, servePages } from "./page_bench.mjs";

const pages = await servePages(["virtual_list_page", "mail_list_page"]);
const browser = await launchChromium();
const step = Number(process.env.STEP ?? 400);
const frames = Number(process.env.FRAMES ?? 3000);
try {
  const open = async (folder, query) => {
    const page = await browser.newPage({ viewport: { width: 1000, height: 900 } });
    page.on("pageerror", (e) => console.error("Seitenfehler:", e.message));
    await page.goto(pages.url(folder, query));
    return page;
  };
  const scroll = async (folder) => {
    const page = await open(folder, "?mode=scroll");
    const result = await scrollFrames(page, step, frames);
    await page.close();
    return { work: percentiles(result.work), finished: !result.down && result.top <= 0, frames: result.work.length };
  };
  // Alternating runs, so both see the same machine load.
  const bare = [];
  const mail = [];
  for (let round = 0; round < 2; round++) {
    bare.push(await scroll("virtual_list_page"));
    mail.push(await scroll("mail_list_page"));
  }
  const p95 = (runs) => Math.min(...runs.map((r) => r.work.p95));
  const arrivePage = await open("mail_list_page", "?mode=arrive");
  await arrivePage.waitForFunction(() => window.__bench?.arrive !== undefined, null, { timeout: 120_000 });
  const arrive = await arrivePage.evaluate(() => window.__bench.arrive);
  console.log(
    JSON.stringify({
      rows: 10_000,
      step_px: step,
      finished: [...bare, ...mail].every((r) => r.finished),
      virtual_list_frame_work_p95_ms: p95(bare),
      mail_list_frame_work_p95_ms: p95(mail),
      frame_work_p95_ratio: +(p95(mail) / Math.max(0.01, p95(bare))).toFixed(2),
      answer_to_first_rows_ms: percentiles(arrive.firstPageMs),
      refresh_into_10000_rows_ms: percentiles(arrive.refreshMs),
    }),
  );
} finally {
  await browser.close();
  pages.close();
}

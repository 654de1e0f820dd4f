// The calendar's month loaded and drawn against the same boxes drawn bare, in
// one run of headless Chromium: 3,000 occurrences of 75 daily series over the
// 42 days of a month view, 400 of them overridden. bench/calendar_page hands
// the fetched entries and series to the override merge, makes the
// occurrences, spreads them over days and draws the time grid of the 42 days
// (each day laid out in columns); bench/calendar_bare_page draws the same
// entries as plain positioned boxes from their server instants. Each is timed
// from the data handed to the page until painted (two animation frames);
// pages of both load in turns, ROUNDS rounds each. Prints the medians of all
// rounds and their ratio (aim: at most 2).
import { launchChromium, servePages } from "./page_bench.mjs";
import { median } from "./web_packages.mjs";

const RUNS = Number(process.env.RUNS ?? 5);
const ROUNDS = Number(process.env.ROUNDS ?? 3);
const pages = await servePages(["calendar_bare_page", "calendar_page"]);
const browser = await launchChromium();
try {
  const run = async (folder) => {
    const page = await browser.newPage({ viewport: { width: 1400, height: 900 }, timezoneId: "UTC" });
    page.on("pageerror", (e) => console.error("Seitenfehler:", e.message));
    await page.goto(pages.url(folder, `?rounds=${ROUNDS}`));
    await page.waitForFunction(() => window.__bench !== undefined, null, { timeout: 300_000 });
    const info = await page.evaluate(() => window.__bench);
    await page.close();
    if (info.error) throw new Error(`${folder}: ${info.error}`);
    return info;
  };
  // Alternating runs, so both see the same machine load.
  const bare = [];
  const full = [];
  for (let i = 0; i < RUNS; i++) {
    bare.push(await run("calendar_bare_page"));
    full.push(await run("calendar_page"));
  }
  const last = full.at(-1);
  const placed = bare.at(-1).boxes;
  if (last.occurrences !== 3000 || last.overridden !== 400 || placed !== 3000 || last.boxes !== placed) {
    throw new Error(`unexpected: ${last.occurrences} occurrences, ${last.overridden} overridden, ${placed} bare boxes, ${last.boxes} drawn`);
  }
  const fullMs = median(full.flatMap((r) => r.times));
  const bareMs = median(bare.flatMap((r) => r.times));
  console.log(
    JSON.stringify({
      occurrences: last.occurrences,
      overridden: last.overridden,
      boxes: last.boxes,
      samples: RUNS * ROUNDS,
      loaded_and_drawn_ms: +fullMs.toFixed(2),
      bare_drawn_ms: +bareMs.toFixed(2),
      ratio: +(fullMs / bareMs).toFixed(2),
    }),
  );
} finally {
  await browser.close();
  pages.close();
}

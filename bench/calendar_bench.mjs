// The calendar's loading and laying out of one month against only placing
// each returned entry as a box: 3,000 occurrences of 75 daily series over the
// 42 days of a month view, 400 of them overridden (moved and renamed), go
// through the override merge with the fetched series, the occurrence rule,
// the spreading over days and the column layout of every day, as the page's
// build compiles them; in the same run the same entries are only turned into
// boxes (top and bottom from their server instants), without merge or
// layout. Prints the medians of both and their ratio (aim: at most 2).
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { buildPageModule, median } from "./web_packages.mjs";

const RUNS = Number(process.env.RUNS ?? 15);
const SERIES = 75;
const DAYS = 40;
const OVERRIDDEN = 400;
const dir = mkdtempSync(path.join(tmpdir(), "qm-calendar-bench-"));
try {
  const data = await buildPageModule("src/views/calendar/data-logic.ts", path.join(dir, "data"));
  const time = await buildPageModule("src/views/calendar/time-logic.ts", path.join(dir, "time"));
  const layout = await buildPageModule("src/views/calendar/layout-logic.ts", path.join(dir, "layout"));

  const from = new Date(Date.UTC(2025, 2, 3, 0, 0));
  const pad = (n) => String(n).padStart(2, "0");
  const local = (d) => `${d.getUTCFullYear()}-${pad(d.getUTCMonth() + 1)}-${pad(d.getUTCDate())}T${pad(d.getUTCHours())}:${pad(d.getUTCMinutes())}:00`;
  const bases = new Map();
  const list = [];
  let overridden = 0;
  for (let s = 0; s < SERIES; s++) {
    const first = new Date(from.getTime() + (7 + (s % 12)) * 3_600_000);
    const base = { id: `S${s}`, "@type": "Event", title: `Serie ${s}`, start: local(first), timeZone: "UTC", duration: "PT1H", calendarIds: { cal1: true }, recurrenceRule: { frequency: "daily" }, recurrenceOverrides: {} };
    for (let d = 0; d < DAYS; d++) {
      const at = new Date(first.getTime() + d * 86_400_000);
      const rid = local(at);
      let start = rid;
      let utc = at;
      if (overridden < OVERRIDDEN && (s * DAYS + d) % 7 === 0) {
        utc = new Date(at.getTime() + 90 * 60_000);
        start = local(utc);
        base.recurrenceOverrides[rid] = { start, title: `Verlegt ${s}/${d}` };
        overridden++;
      }
      list.push({ id: `S${s}.${d}`, "@type": "Event", baseEventId: base.id, recurrenceId: rid, title: base.title, start, timeZone: "UTC", duration: "PT1H", calendarIds: { cal1: true }, utcStart: utc.toISOString(), utcEnd: new Date(utc.getTime() + 3_600_000).toISOString() });
    }
    bases.set(base.id, base);
  }
  const days = Array.from({ length: 42 }, (_, i) => new Date(from.getTime() + i * 86_400_000));

  const full = () => {
    const merged = data.mergeOverrides(list, bases);
    const occurrences = data.drawnEvents(merged).map(time.occurrenceOf);
    const byDay = time.spreadOverDays(occurrences);
    let boxes = 0;
    for (const day of days) {
      const start = time.dayStart(day);
      boxes += layout.layoutDay(byDay.get(time.dayKey(day)) ?? [], start, time.addDays(start, 1)).boxes.length;
    }
    return boxes;
  };
  const bare = () => {
    let boxes = 0;
    for (const entry of list) {
      const start = new Date(entry.utcStart).getTime();
      const end = new Date(entry.utcEnd).getTime();
      const top = ((start % 86_400_000) / 3_600_000) * time.HOUR_PX;
      if (Math.max(top + 20, top + ((end - start) / 3_600_000) * time.HOUR_PX) > top) boxes++;
    }
    return boxes;
  };
  const fullTimes = [];
  const bareTimes = [];
  let drawn = 0;
  let placed = 0;
  for (let i = 0; i < RUNS; i++) {
    let t = performance.now();
    drawn = full();
    fullTimes.push(performance.now() - t);
    t = performance.now();
    placed = bare();
    bareTimes.push(performance.now() - t);
  }
  if (overridden !== OVERRIDDEN || placed !== SERIES * DAYS || drawn < SERIES * DAYS) throw new Error(`unexpected: ${overridden} overridden, ${placed} placed, ${drawn} drawn`);
  const fullMs = median(fullTimes);
  const bareMs = median(bareTimes);
  console.log(JSON.stringify({ occurrences: list.length, overridden, boxes: drawn, loaded_ms: +fullMs.toFixed(2), bare_ms: +bareMs.toFixed(2), ratio: +(fullMs / bareMs).toFixed(2) }));
} finally {
  rmSync(dir, { recursive: true, force: true });
}

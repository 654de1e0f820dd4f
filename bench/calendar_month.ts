// The month both calendar bench pages draw: 75 daily series over 40 days,
// 3,000 occurrences as the server expands them, 400 of them overridden
// (moved by 90 minutes and renamed in their series), and the series
// themselves as the second fetch gives them. Everything in UTC.

export const SERIES = 75;
export const DAYS = 40;
export const OVERRIDDEN = 400;
/** The Monday the month view starts on (local midnight of a UTC page). */
export const FROM = new Date(Date.UTC(2025, 2, 3, 0, 0));
export const DAY_MS = 86_400_000;

type Entry = Record<string, unknown>;

const pad = (n: number) => String(n).padStart(2, "0");
const local = (d: Date) => `${d.getUTCFullYear()}-${pad(d.getUTCMonth() + 1)}-${pad(d.getUTCDate())}T${pad(d.getUTCHours())}:${pad(d.getUTCMinutes())}:00`;

/** The expanded occurrences and the series by id, made afresh on each call. */
export function monthData(): { list: Entry[]; bases: Map<string, Entry>; overridden: number } {
  const bases = new Map<string, Entry>();
  const list: Entry[] = [];
  let overridden = 0;
  for (let s = 0; s < SERIES; s++) {
    const first = new Date(FROM.getTime() + (7 + (s % 12)) * 3_600_000);
    const overrides: Record<string, Entry> = {};
    const base = { id: `S${s}`, "@type": "Event", title: `Serie ${s}`, start: local(first), timeZone: "UTC", duration: "PT1H", calendarIds: { cal1: true }, recurrenceRule: { frequency: "daily" }, recurrenceOverrides: overrides };
    for (let d = 0; d < DAYS; d++) {
      const at = new Date(first.getTime() + d * DAY_MS);
      const rid = local(at);
      let start = rid;
      let utc = at;
      if (overridden < OVERRIDDEN && (s * DAYS + d) % 7 === 0) {
        utc = new Date(at.getTime() + 90 * 60_000);
        start = local(utc);
        overrides[rid] = { start, title: `Verlegt ${s}/${d}` };
        overridden++;
      }
      list.push({ id: `S${s}.${d}`, "@type": "Event", baseEventId: base.id, recurrenceId: rid, title: base.title, start, timeZone: "UTC", duration: "PT1H", calendarIds: { cal1: true }, utcStart: utc.toISOString(), utcEnd: new Date(utc.getTime() + 3_600_000).toISOString() });
    }
    bases.set(base.id, base);
  }
  return { list, bases, overridden };
}

export type CalendarBench = { times: number[]; occurrences: number; overridden: number; boxes: number; error?: string };

declare global {
  interface Window {
    __bench: CalendarBench;
  }
}

const frame = () => new Promise<void>((done) => requestAnimationFrame(() => done()));

/**
 * Runs `rounds` rounds of one arm: the drawing cleared and painted, then from
 * the data handed over (`draw`, which renders synchronously) until painted
 * (two animation frames); leaves the times and the count of drawn boxes
 * (`[data-qm-cal-event]`) in window.__bench.
 */
export async function measure(rounds: number, clear: () => void, draw: (data: ReturnType<typeof monthData>) => void): Promise<void> {
  const times: number[] = [];
  let boxes = 0;
  let overridden = 0;
  let occurrences = 0;
  try {
    for (let round = 0; round < rounds; round++) {
      clear();
      await frame();
      await frame();
      const data = monthData();
      overridden = data.overridden;
      occurrences = data.list.length;
      const t0 = performance.now();
      draw(data);
      await frame();
      await frame();
      times.push(performance.now() - t0);
      boxes = document.querySelectorAll("[data-qm-cal-event]").length;
    }
    window.__bench = { times, occurrences, overridden, boxes };
  } catch (error) {
    window.__bench = { times, occurrences, overridden, boxes, error: String(error) };
  }
}

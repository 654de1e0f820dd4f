// Times for sending later (the time chooser and its presets) and free slots
// offered from the calendar. No DOM; all dates are the device's local time.

import { textLocale } from "../../lib/texts/texts";
import { composeTexts, type ComposeTexts } from "./texts";

export const MIN_AHEAD_MS = 60_000;
export const MAX_AHEAD_MS = 604_500_000;
export type Preset = { key: "tonight" | "tomorrow" | "monday"; label: string; at: Date };

function at(base: Date, days: number, hour: number): Date {
  return new Date(base.getFullYear(), base.getMonth(), base.getDate() + days, hour, 0, 0, 0);
}

/** "Heute Abend" (18:00, when more than 30 min ahead), "Morgen früh" (08:00), "Montag früh" (next Monday 08:00, not on Sundays). */
export function presets(now: Date, t: ComposeTexts = composeTexts()): Preset[] {
  const label = t.time.presets;
  const out: Preset[] = [];
  const tonight = at(now, 0, 18);
  if (tonight.getTime() - now.getTime() > 30 * 60_000) out.push({ key: "tonight", label: label.tonight, at: tonight });
  out.push({ key: "tomorrow", label: label.tomorrow, at: at(now, 1, 8) });
  if (now.getDay() !== 0) out.push({ key: "monday", label: label.monday, at: at(now, ((8 - now.getDay()) % 7) || 7, 8) });
  return out;
}

/** The validation text of a chosen time, or null when it may be used. */
export function timeProblem(when: Date, now: Date, t: ComposeTexts = composeTexts()): string | null {
  const ahead = when.getTime() - now.getTime();
  if (!Number.isFinite(ahead) || ahead < MIN_AHEAD_MS) return t.time.tooClose;
  if (ahead > MAX_AHEAD_MS) return t.time.tooFar;
  return null;
}

/** The chooser's fields read as a local time: date "YYYY-MM-DD", time "HH:MM". */
export function fromFields(date: string, time: string): Date | null {
  const d = /^(\d{4})-(\d{2})-(\d{2})$/.exec(date);
  const t = /^(\d{2}):(\d{2})$/.exec(time);
  if (!d || !t) return null;
  const result = new Date(Number(d[1]), Number(d[2]) - 1, Number(d[3]), Number(t[1]), Number(t[2]));
  return result.getMonth() === Number(d[2]) - 1 && Number(t[1]) < 24 && Number(t[2]) < 60 ? result : null;
}

/** ISO 8601 UTC without milliseconds, as HOLDUNTIL and `sentAt` take it. */
export function isoSeconds(when: Date): string {
  return when.toISOString().replace(/\.\d{3}Z$/, "Z");
}

/** The long weekday, day, month, hours and minutes. */
export function longWhen(when: Date, locale: string = textLocale): string {
  const day = when.toLocaleDateString(locale, { weekday: "long", day: "numeric", month: "long" });
  return `${day}, ${hoursMinutes(when)}`;
}

function hoursMinutes(when: Date): string {
  return `${String(when.getHours()).padStart(2, "0")}:${String(when.getMinutes()).padStart(2, "0")}`;
}

export type BusyEvent = { "@type"?: unknown; utcStart?: unknown; utcEnd?: unknown; freeBusyStatus?: unknown; status?: unknown };
export type WorkTime = { workDays: readonly number[]; workStart: number; workEnd: number };
export const DEFAULT_WORK: WorkTime = { workDays: [1, 2, 3, 4, 5], workStart: 8, workEnd: 17 };

/** Busy intervals: non-task events with both times that are not free and not cancelled. */
export function busyIntervals(events: readonly BusyEvent[]): [number, number][] {
  const out: [number, number][] = [];
  for (const e of events) {
    if (e["@type"] === "Task" || e.freeBusyStatus === "free" || e.status === "cancelled") continue;
    if (typeof e.utcStart !== "string" || typeof e.utcEnd !== "string") continue;
    const start = Date.parse(e.utcStart);
    const end = Date.parse(e.utcEnd);
    if (Number.isFinite(start) && Number.isFinite(end)) out.push([start, end]);
  }
  return out;
}

/** Up to three free hours: on each working day 1–14 days after today, the first whole free hour in working time. */
export function freeSlots(now: Date, busy: readonly [number, number][], work: WorkTime = DEFAULT_WORK): [Date, Date][] {
  const slots: [Date, Date][] = [];
  for (let day = 1; day <= 14 && slots.length < 3; day++) {
    const date = at(now, day, 0);
    if (!work.workDays.includes(date.getDay())) continue;
    for (let h = work.workStart; h * 60 + 60 <= work.workEnd * 60; h++) {
      const start = at(now, day, h);
      const end = at(now, day, h + 1);
      if (!busy.some(([s, e]) => s < end.getTime() && e > start.getTime())) {
        slots.push([start, end]);
        break;
      }
    }
  }
  return slots;
}

/** The text inserted into the body for the found slots. */
export function slotsText(slots: readonly [Date, Date][], t: ComposeTexts = composeTexts(), locale: string = textLocale): string {
  if (slots.length === 0) return t.time.nothingFree;
  const lines = slots.map(([s, e]) => `• ${s.toLocaleDateString(locale, { weekday: "long", day: "numeric", month: "long" })}, ${hoursMinutes(s)} – ${hoursMinutes(e)}`);
  return [t.time.slotsIntro, ...lines].join("\n");
}

/** Free slots look this far ahead. */
export const SLOTS_AHEAD_MS = 15 * 86_400_000;

/** The calls reading the events of the next 15 days with the fields that tell busy times (from `position` on). */
export function slotCalls(now: Date, position = 0): [string, Record<string, unknown>, string][] {
  const query = { filter: { after: isoSeconds(now), before: isoSeconds(new Date(now.getTime() + SLOTS_AHEAD_MS)) }, expandRecurrences: true };
  return [
    ["CalendarEvent/query", position > 0 ? { ...query, position } : query, "q"],
    [
      "CalendarEvent/get",
      { "#ids": { resultOf: "q", name: "CalendarEvent/query", path: "/ids" }, properties: ["id", "@type", "utcStart", "utcEnd", "showWithoutTime", "freeBusyStatus", "status"] },
      "g",
    ],
  ];
}

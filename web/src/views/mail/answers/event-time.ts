// When a calendar event of an invitation or an opened calendar file takes
// place, as one line: its start read in its own time zone, its length from
// the ISO 8601 duration, shown in the device's time.

import { fillPlaceholders, LANGUAGES, LOCALE_TAGS, textLocale } from "../../../lib/texts/texts";
import { ANSWER_TEXTS } from "./texts";
import { wallToInstant } from "../../../lib/zone-time";

export type EventTime = {
  start?: unknown;
  timeZone?: unknown;
  duration?: unknown;
  showWithoutTime?: unknown;
};

const DAY_MS = 86_400_000;

/** The parts of a local date-time "YYYY-MM-DDTHH:MM[:SS]"; null when it is none. */
function localParts(text: string): number[] | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2})(?::(\d{2}))?$/.exec(text);
  if (!m) return null;
  const [year, month, day, hour, minute, second] = m.slice(1).map((v) => Number(v ?? 0));
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59) return null;
  return [year, month, day, hour, minute, second];
}

/**
 * The instant of a local date-time in a time zone: the UTC names read as UTC,
 * another zone by taking its offset at the wall time and once more at the
 * result (which settles the days the clocks change), no zone or an unknown
 * one as the device's local time.
 */
export function eventStart(start: string, timeZone: unknown): Date | null {
  if (!localParts(start)) return null;
  return wallToInstant(start, typeof timeZone === "string" ? timeZone.trim() : null);
}

/** An ISO 8601 duration (weeks, days, hours, minutes, seconds) in days and milliseconds; null when it is none. */
export function parseDuration(text: unknown): { days: number; ms: number } | null {
  if (typeof text !== "string") return null;
  const m = /^P(?:(\d+)W)?(?:(\d+)D)?(?:T(?:(\d+)H)?(?:(\d+)M)?(?:(\d+)S)?)?$/.exec(text.trim());
  if (!m || text.trim() === "P" || text.trim().endsWith("T")) return null;
  const [weeks, days, hours, minutes, seconds] = m.slice(1).map((v) => Number(v ?? 0));
  const wholeDays = weeks * 7 + days;
  return { days: wholeDays, ms: wholeDays * DAY_MS + ((hours * 60 + minutes) * 60 + seconds) * 1000 };
}

function longDate(date: Date, locale: string): string {
  return date.toLocaleDateString(locale, { weekday: "long", day: "numeric", month: "long", year: "numeric" });
}

function hoursMinutes(date: Date, locale: string): string {
  return date.toLocaleTimeString(locale, { hour: "2-digit", minute: "2-digit" });
}

/**
 * The event's time as one line: all-day events as their first day, or the
 * first and the last joined by " – "; timed ones as the day and
 * the times from and to. Null when the start cannot be read.
 */
export function eventTimeRange(event: EventTime, locale: string = textLocale): string | null {
  if (typeof event.start !== "string") return null;
  const allDay = event.showWithoutTime === true;
  const duration = parseDuration(event.duration);
  if (allDay) {
    const parts = localParts(event.start.length === 10 ? `${event.start}T00:00:00` : event.start);
    if (!parts) return null;
    const first = new Date(parts[0], parts[1] - 1, parts[2]);
    const days = Math.max(1, duration ? duration.days : 1);
    const last = new Date(parts[0], parts[1] - 1, parts[2] + days - 1);
    const from = longDate(first, locale);
    return days === 1 ? from : `${from} – ${longDate(last, locale)}`;
  }
  const start = eventStart(event.start, event.timeZone);
  if (!start) return null;
  const end = new Date(start.getTime() + (duration ? duration.ms : 3_600_000));
  const t = ANSWER_TEXTS[LANGUAGES.find((l) => LOCALE_TAGS[l] === locale) ?? "de"];
  return `${longDate(start, locale)}, ${fillPlaceholders(t.timeRange, { from: hoursMinutes(start, locale), to: hoursMinutes(end, locale) })}`;
}

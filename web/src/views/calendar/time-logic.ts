// Date and time rules of the calendar, shared by its views, the tasks view,
// the event editor and the reminder engine. Local days are days of the
// device's zone; events carry wall times in a named zone, turned into instants
// as calendar servers read them (zone-time.ts).

import { tz } from "@date-fns/tz";
import { deviceZone, platformZone, wallToInstant } from "../../lib/zone-time";
import { addDays as fnsAddDays, format, getISOWeek, startOfDay, startOfMonth, startOfWeek } from "date-fns";

export { deviceZone, platformZone, wallToInstant } from "../../lib/zone-time";

/** A JSCalendar object as the server gives it. */
export type CalEvent = Record<string, unknown>;

/** What every view draws: one event or occurrence with its instants. */
export type Occurrence = { ev: CalEvent; start: Date; end: Date; allDay: boolean; key: string };

export const MINUTE_MS = 60_000;
export const HOUR_MS = 60 * MINUTE_MS;
export const DAY_MS = 24 * HOUR_MS;
/** An occurrence is listed on at most this many days. */
export const MAX_SPREAD_DAYS = 62;


// Whenever the platform names its zone, that zone is the one the platform's
// own dates compute their local fields in: local days and times are then read
// from those fields, which costs far less than a zone-aware date per call. A
// platform naming no zone gets the fallback zone through the date library.
// Whether it names one is checked again after a minute.
const ZONE_KEPT_MS = 60_000;
type ZoneContext = { in?: ReturnType<typeof tz> };
let zoneContext: { at: number; named: boolean; context: ZoneContext } | null = null;

function zoneState() {
  const now = Date.now();
  if (zoneContext === null || now - zoneContext.at > ZONE_KEPT_MS) {
    const named = platformZone() !== null;
    const context = named ? {} : zoneContext !== null && !zoneContext.named ? zoneContext.context : { in: tz(deviceZone()) };
    zoneContext = { at: now, named, context };
  }
  return zoneContext;
}

/** The date library's context for the device's zone. */
export function localZone(): ZoneContext {
  return zoneState().context;
}

const pad2 = (n: number) => (n < 10 ? "0" : "") + n;

/** A date's local day as YYYY-MM-DD from its fields; null when the library must write it. */
function fieldDayKey(date: Date): string | null {
  if (!zoneState().named) return null;
  const year = date.getFullYear();
  // Invalid dates and years outside four digits take the library's way and its errors.
  if (!(year >= 1000 && year <= 9999)) return null;
  return `${year}-${pad2(date.getMonth() + 1)}-${pad2(date.getDate())}`;
}

/** The local day of a date as YYYY-MM-DD. */
export function dayKey(date: Date): string {
  return fieldDayKey(date) ?? format(date, "yyyy-MM-dd", localZone());
}

/** n days later at the same local hour and minute (seconds dropped). */
export function addDays(date: Date, n: number): Date {
  const moved = fnsAddDays(date, n, localZone());
  return new Date(Math.floor(moved.getTime() / MINUTE_MS) * MINUTE_MS);
}

/** Local midnight of a date's day. */
export function dayStart(date: Date): Date {
  return new Date(startOfDay(date, localZone()).getTime());
}

/** Monday (local midnight) of a date's week. */
export function weekStart(date: Date): Date {
  return new Date(startOfWeek(date, { weekStartsOn: 1, ...localZone() }).getTime());
}

/** The ISO week number (the week with the year's first Thursday is week 1). */
export function isoWeek(date: Date): number {
  return getISOWeek(date, localZone());
}

/** The local date-time text YYYY-MM-DDTHH:MM:00. */
export function localDateTime(date: Date): string {
  const day = fieldDayKey(date);
  return day !== null ? `${day}T${pad2(date.getHours())}:${pad2(date.getMinutes())}:00` : format(date, "yyyy-MM-dd'T'HH:mm':00'", localZone());
}

/** The local time text HH:MM. */
export function timeText(date: Date): string {
  const hours = date.getHours();
  return zoneState().named && !Number.isNaN(hours) ? `${pad2(hours)}:${pad2(date.getMinutes())}` : format(date, "HH:mm", localZone());
}

/** The wall-clock minutes of an instant in the device's zone (00:00 is 0, 23:59 is 1,439). */
export function wallMinutes(date: Date): number {
  if (zoneState().named) return date.getHours() * 60 + date.getMinutes();
  const [hours, minutes] = format(date, "HH:mm", localZone()).split(":").map(Number);
  return hours * 60 + minutes;
}

/** The UTC instant as YYYY-MM-DDTHH:MM:SS, the form of the server's query filters. */
export function utcQueryText(date: Date): string {
  return date.toISOString().slice(0, 19);
}

const DURATION = /^([+-])?P(?:(\d+)W)?(?:(\d+)D)?(?:T(?:(\d+)H)?(?:(\d+)M)?(?:(\d+(?:\.\d+)?)S)?)?$/;

/** A signed ISO 8601 duration (weeks to seconds) in ms; null when unreadable. */
export function parseDuration(text: unknown): number | null {
  if (typeof text !== "string") return null;
  const m = DURATION.exec(text.trim());
  if (!m) return null;
  const [, sign, w, d, h, min, s] = m;
  const ms = (+(w ?? 0) * 7 + +(d ?? 0)) * DAY_MS + +(h ?? 0) * HOUR_MS + +(min ?? 0) * MINUTE_MS + Math.round(+(s ?? 0) * 1000);
  return sign === "-" ? -ms : ms;
}

/** An event's duration in ms; missing or unreadable counts as 0. */
export function durationMs(text: unknown): number {
  return parseDuration(text) ?? 0;
}

/** The duration written back: whole days (at least 1) for all-day, else minutes (at least 15). */
export function formatDuration(ms: number, allDay: boolean): string {
  if (allDay) return `P${Math.max(1, Math.round(ms / DAY_MS))}D`;
  const minutes = Math.max(15, Math.round(ms / MINUTE_MS));
  const h = Math.floor(minutes / 60);
  const m = minutes % 60;
  return `PT${h ? `${h}H` : ""}${m ? `${m}M` : ""}`;
}

function text(value: unknown): string | undefined {
  return typeof value === "string" ? value : undefined;
}

/** Start, end and key of an event as drawn. */
export function occurrenceOf(ev: CalEvent): Occurrence {
  const id = text(ev.id) ?? "";
  const key = id + (text(ev.recurrenceId) ?? "");
  const startText = text(ev.start) ?? "";
  if (ev.showWithoutTime === true) {
    const m = /^(\d{4})-(\d{2})-(\d{2})/.exec(startText);
    const start = m ? dayStart(wallToInstant(`${m[1]}-${m[2]}-${m[3]}T12:00`)) : new Date(NaN);
    const days = Math.max(1, Math.round(durationMs(ev.duration) / DAY_MS));
    return { ev, start, end: new Date(fnsAddDays(start, days, localZone()).getTime()), allDay: true, key };
  }
  const utcStart = text(ev.utcStart);
  const utcEnd = text(ev.utcEnd);
  const start = utcStart ? new Date(utcStart) : wallToInstant(startText, text(ev.timeZone));
  let end = utcEnd ? new Date(utcEnd) : new Date(start.getTime() + durationMs(ev.duration));
  if (!(end.getTime() > start.getTime())) end = new Date(start.getTime() + 30 * MINUTE_MS);
  return { ev, start, end, allDay: false, key };
}

/**
 * The occurrences by local day: each from the day of its start to the day of
 * its end − 1 ms, at most 62 days; all-day ones first, then by start.
 */
export function spreadOverDays(occurrences: readonly Occurrence[]): Map<string, Occurrence[]> {
  const days = new Map<string, Occurrence[]>();
  for (const occ of occurrences) {
    const last = dayKey(new Date(occ.end.getTime() - 1));
    let day = dayStart(occ.start);
    for (let i = 0; i < MAX_SPREAD_DAYS; i++) {
      const key = dayKey(day);
      const list = days.get(key);
      if (list) list.push(occ);
      else days.set(key, [occ]);
      if (key >= last) break;
      day = new Date(fnsAddDays(day, 1, localZone()).getTime());
    }
  }
  for (const list of days.values()) {
    list.sort((a, b) => Number(b.allDay) - Number(a.allDay) || a.start.getTime() - b.start.getTime());
  }
  return days;
}

export type CalendarView = "month" | "week" | "workweek" | "list" | "agenda" | "three" | "day";

const RANGE_DAYS: Record<CalendarView, number> = { month: 42, week: 7, workweek: 5, list: 30, agenda: 42, three: 3, day: 1 };

/** The agenda's anchor Monday: kept while the cursor stays within its 42 days. */
export function agendaAnchor(anchor: Date | null, cursor: Date): Date {
  if (anchor && cursor.getTime() >= anchor.getTime() && cursor.getTime() < fnsAddDays(anchor, 42, localZone()).getTime()) return anchor;
  return weekStart(cursor);
}

/** The loaded range [from, to) of a view around the cursor day. */
export function viewRange(view: CalendarView, cursor: Date, anchor: Date | null = null): { from: Date; to: Date } {
  let from: Date;
  if (view === "month") from = weekStart(new Date(startOfMonth(cursor, localZone()).getTime()));
  else if (view === "week" || view === "workweek") from = weekStart(cursor);
  else if (view === "agenda") from = agendaAnchor(anchor, cursor);
  else from = dayStart(cursor);
  return { from, to: new Date(fnsAddDays(from, RANGE_DAYS[view], localZone()).getTime()) };
}

/** Pixels per hour of the time grid. */
export const HOUR_PX = 56;

/** A vertical drag in whole 15-minute steps. */
export function dragStepMinutes(dyPx: number): number {
  return Math.round((dyPx / HOUR_PX) * 4) * 15;
}

/** A moved start (minutes after midnight) kept within the day for the event's length. */
export function movedStart(startMinutes: number, deltaMinutes: number, lengthMinutes: number): number {
  return Math.min(Math.max(0, startMinutes + deltaMinutes), Math.max(0, 1440 - lengthMinutes));
}

/** A resized end (minutes after midnight) between start + 15 minutes and 24:00. */
export function resizedEnd(startMinutes: number, endMinutes: number, deltaMinutes: number): number {
  return Math.min(Math.max(startMinutes + 15, endMinutes + deltaMinutes), 1440);
}

/** The half-hour slot (minutes after midnight) under a click, 00:00 to 23:30. */
export function slotStart(yPx: number): number {
  return Math.min(Math.max(0, Math.floor(yPx / (HOUR_PX / 2)) * 30), 1410);
}

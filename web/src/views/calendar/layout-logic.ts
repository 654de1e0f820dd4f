// Where occurrences go on screen: the boxes of the time grid with their
// columns, the month cells, the movable test, the steps of the head and the
// default start of a new event. DOM-free.

import { addDays as fnsAddDays, addMonths, startOfMonth } from "date-fns";
import { HOUR_PX, MINUTE_MS, dayKey, dayStart, dragStepMinutes, localZone, movedStart, resizedEnd, wallMinutes, wallToInstant, type CalEvent, type CalendarView, type Occurrence } from "./time-logic";

/** A timed occurrence's box in one day column. */
export type Box = { occ: Occurrence; top: number; bottom: number; column: number; columns: number };

/** What one day column holds: its all-day row and its timed boxes. */
export type DayColumn = { allDay: Occurrence[]; boxes: Box[] };

const MIN_BOX_PX = 20;

/**
 * Lays one day out: occurrences that do not touch [dayFrom, dayTo) are left
 * out, all-day ones and ones covering the whole day go to the all-day row,
 * the rest are clipped to the day and placed by their wall-clock times (so
 * 09:00 is in the 09:00 row on a day the clocks change, and both instances
 * of a repeated hour share its rows) and put into columns: boxes sorted by
 * top (larger bottom first, then the earlier instant) form groups of
 * overlapping boxes; within a group a box takes the first column free at its
 * top, else a new one; every box of a group gets the group's column count.
 */
export function layoutDay(occurrences: readonly Occurrence[], dayFrom: Date, dayTo: Date): DayColumn {
  const from = dayFrom.getTime();
  const to = dayTo.getTime();
  const allDay: Occurrence[] = [];
  const boxes: Box[] = [];
  for (const occ of occurrences) {
    const start = occ.start.getTime();
    const end = occ.end.getTime();
    if (!(start < to && end > from)) continue;
    if (occ.allDay || (start <= from && end >= to)) {
      allDay.push(occ);
      continue;
    }
    const top = start <= from ? 0 : (wallMinutes(occ.start) / 60) * HOUR_PX;
    const bottom = Math.max(top + MIN_BOX_PX, end >= to ? 24 * HOUR_PX : (wallMinutes(occ.end) / 60) * HOUR_PX);
    boxes.push({ occ, top, bottom, column: 0, columns: 1 });
  }
  boxes.sort((a, b) => a.top - b.top || b.bottom - a.bottom || a.occ.start.getTime() - b.occ.start.getTime());
  let group: Box[] = [];
  let columnEnds: number[] = [];
  let groupBottom = -Infinity;
  const close = () => {
    for (const box of group) box.columns = columnEnds.length;
    group = [];
    columnEnds = [];
  };
  for (const box of boxes) {
    if (box.top >= groupBottom) close();
    const free = columnEnds.findIndex((end) => end <= box.top);
    if (free >= 0) {
      box.column = free;
      columnEnds[free] = box.bottom;
    } else {
      box.column = columnEnds.length;
      columnEnds.push(box.bottom);
    }
    group.push(box);
    groupBottom = Math.max(groupBottom, box.bottom);
  }
  close();
  return { allDay, boxes };
}

/**
 * Lays several days out as `layoutDay` does each: with the days in order and
 * not overlapping, each occurrence is handed only to the days it touches
 * (found by halving), keeping the given order.
 */
export function layoutDays(occurrences: readonly Occurrence[], days: readonly { from: Date; to: Date }[]): DayColumn[] {
  const froms = days.map((day) => day.from.getTime());
  const tos = days.map((day) => day.to.getTime());
  const ordered = days.every((_, i) => froms[i] <= tos[i] && (i === 0 || froms[i] >= tos[i - 1]));
  if (!ordered) return days.map((day) => layoutDay(occurrences, day.from, day.to));
  const lists: Occurrence[][] = days.map(() => []);
  for (const occ of occurrences) {
    const start = occ.start.getTime();
    const end = occ.end.getTime();
    let low = 0;
    let high = days.length;
    while (low < high) {
      const middle = (low + high) >> 1;
      if (tos[middle] > start) high = middle;
      else low = middle + 1;
    }
    for (let i = low; i < days.length && froms[i] < end; i++) if (start < tos[i]) lists[i].push(occ);
  }
  return days.map((day, i) => layoutDay(lists[i], day.from, day.to));
}

/** How a month cell shows its occurrences: the first three, and how many more. */
export function monthCell<T>(list: readonly T[], shown = 3): { items: T[]; more: number } {
  return { items: list.slice(0, shown), more: Math.max(0, list.length - shown) };
}

function text(value: unknown): string | undefined {
  return typeof value === "string" ? value : undefined;
}

function lower(value: unknown): string {
  return typeof value === "string" ? value.toLowerCase().replace(/^mailto:/, "") : "";
}

/** The addresses a participant answers to. */
function participantAddresses(p: Record<string, unknown>): string[] {
  const found = [lower(p.email), lower(p.calendarAddress)];
  const sendTo = p.sendTo;
  if (sendTo && typeof sendTo === "object") for (const v of Object.values(sendTo)) found.push(lower(v));
  return found.filter((a) => a !== "");
}

function participants(ev: CalEvent): Record<string, unknown>[] {
  const all = ev.participants;
  if (!all || typeof all !== "object") return [];
  return Object.values(all).filter((p): p is Record<string, unknown> => typeof p === "object" && p !== null);
}

/** The user is invited: the organizer is someone else and the user is among the participants. */
export function isInvitation(ev: CalEvent, email: string): boolean {
  const me = email.toLowerCase();
  const organizer = lower(ev.organizerCalendarAddress);
  if (organizer === "" || organizer === me) return false;
  return participants(ev).some((p) => participantAddresses(p).includes(me));
}

/** Someone other than the user is listed among the participants. */
export function hasGuests(ev: CalEvent, email: string): boolean {
  const me = email.toLowerCase();
  return participants(ev).some((p) => !participantAddresses(p).includes(me));
}

/** Part of a series: an occurrence, or the series itself. */
export function isSeries(ev: CalEvent): boolean {
  return text(ev.recurrenceId) !== undefined || (ev.recurrenceRule !== undefined && ev.recurrenceRule !== null) || text(ev.baseEventId) !== undefined;
}

/**
 * An occurrence the user may drag: the identity is known, it is a simple
 * timed event of the user without guests, and it starts and ends on one day.
 */
export function isMovable(occ: Occurrence, email: string | null): boolean {
  if (email === null || occ.allDay) return false;
  if (isSeries(occ.ev) || isInvitation(occ.ev, email) || hasGuests(occ.ev, email)) return false;
  return dayStart(occ.start).getTime() === dayStart(new Date(occ.end.getTime() - 1)).getTime();
}

/** The cursor one step back (-1) or on (+1) in a view. */
export function stepCursor(view: CalendarView, cursor: Date, direction: 1 | -1): Date {
  if (view === "month") return new Date(startOfMonth(addMonths(cursor, direction, localZone()), localZone()).getTime());
  const days = view === "week" || view === "workweek" ? 7 : view === "list" ? 30 : 1;
  return new Date(fnsAddDays(cursor, days * direction, localZone()).getTime());
}

/** A new event's default start: today at the next full hour before 23:00, else 09:00 of the day. */
export function defaultStart(day: Date, now: Date): Date {
  const today = dayStart(now).getTime() === dayStart(day).getTime();
  if (today && now.getHours() < 23) {
    const next = new Date(now.getTime());
    next.setMinutes(0, 0, 0);
    return new Date(next.getTime() + 60 * MINUTE_MS);
  }
  return atMinutes(day, 9 * 60);
}

const pad2 = (n: number) => String(n).padStart(2, "0");

/**
 * The instant at the wall-clock time `minutes` after the start of a day
 * (1,440 is the next day's 00:00): a time the clocks skip moves on by the
 * gap, a repeated one is its first instance.
 */
export function atMinutes(day: Date, minutes: number): Date {
  const [y, m, d] = dayKey(day).split("-").map(Number);
  const rest = ((minutes % 1440) + 1440) % 1440;
  const date = new Date(Date.UTC(y, m - 1, d + Math.floor(minutes / 1440))).toISOString().slice(0, 10);
  return wallToInstant(`${date}T${pad2(Math.floor(rest / 60))}:${pad2(rest % 60)}`);
}

/** The wall-clock minutes of an instant's local day (00:00 is 0). */
export function minutesOfDay(date: Date): number {
  return wallMinutes(date);
}

/** Where a drag puts an occurrence: the day's index and the wall-clock minutes of start and end on it. */
export type DragTarget = { day: number; start: number; end: number };

/**
 * The target of a drag of an occurrence on the day `day`: a move by the
 * pointer's vertical offset in 15-minute steps to the day under the pointer,
 * keeping the length and staying within the day; a resize moves the end,
 * between start + 15 minutes and 24:00.
 */
export function dragTarget(occ: Occurrence, mode: "move" | "resize", day: number, pointerDay: number, dyPx: number): DragTarget {
  const start = minutesOfDay(occ.start);
  const delta = dragStepMinutes(dyPx);
  if (mode === "move") {
    const length = Math.round((occ.end.getTime() - occ.start.getTime()) / MINUTE_MS);
    const moved = movedStart(start, delta, length);
    return { day: pointerDay, start: moved, end: moved + length };
  }
  const end = dayKey(occ.end) === dayKey(occ.start) ? minutesOfDay(occ.end) : 1440;
  return { day, start, end: resizedEnd(start, end, delta) };
}

/** The instants of a drag's target among the shown days. */
export function dragTimes(days: readonly Date[], target: DragTarget): { start: Date; end: Date } {
  return { start: atMinutes(days[target.day], target.start), end: atMinutes(days[target.day], target.end) };
}

/** The day a query text names (YYYY-MM-DD), null when it names none. */
export function dayFromQuery(value: string | null): Date | null {
  const m = value ? /^(\d{4})-(\d{2})-(\d{2})$/.exec(value) : null;
  if (!m) return null;
  const d = new Date(+m[1], +m[2] - 1, +m[3]);
  return d.getMonth() === +m[2] - 1 ? dayStart(d) : null;
}

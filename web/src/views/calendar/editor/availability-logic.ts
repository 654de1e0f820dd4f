// The guests' availability in the event editor: who is asked, the day's
// request (debounced, a newer one aborting the older), the time window of the
// strip, moving and resizing the event's block in 15-minute steps, and the
// overlaps with the next free slot. Times are minutes after the local
// midnight of the event's start day. No DOM.

import { calendarAddress } from "../../mail/answers/answer-mail";
import { MINUTE_MS } from "../time-logic";

export const MAX_PEOPLE = 20;
export const DEBOUNCE_MS = 300;
export const STEP = 15;
export const DAY_MINUTES = 1440;
/** Less movement than this is a tap, not a drag. */
export const TAP_PX = 6;

export type Busy = { start: number; end: number; status: "busy" | "tentative" };
/** Busy blocks by address; an address without data is missing. */
export type Availability = Map<string, Busy[]>;
export type Span = { start: number; end: number };
export type Window = { from: number; to: number };

/** The user and the guests: addresses lower-cased, without repeats, at most 20. */
export function availabilityPeople(own: string, guests: readonly { email: string }[]): string[] {
  const out: string[] = [];
  for (const address of [own, ...guests.map((g) => g.email)].map((a) => calendarAddress(a))) {
    if (address !== "" && !out.includes(address)) out.push(address);
  }
  return out.slice(0, MAX_PEOPLE);
}

/** The request body for the day that starts at `dayStart` and ends at `nextDay`. */
export function availabilityRequest(people: readonly string[], dayStart: Date, nextDay: Date): { emails: string[]; from: string; to: string } {
  return { emails: [...people], from: dayStart.toISOString(), to: nextDay.toISOString() };
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/** The answer read into busy blocks in minutes after `dayStart`; addresses without `busy` have no data. */
export function readAvailability(answer: unknown, dayStart: Date): Availability {
  const out: Availability = new Map();
  const results = isObject(answer) && isObject(answer.results) ? answer.results : {};
  for (const [address, entry] of Object.entries(results)) {
    if (!isObject(entry) || !Array.isArray(entry.busy)) continue;
    const blocks: Busy[] = [];
    for (const b of entry.busy) {
      if (!isObject(b)) continue;
      const start = Date.parse(String(b.start));
      const end = Date.parse(String(b.end));
      if (!Number.isFinite(start) || !Number.isFinite(end)) continue;
      blocks.push({
        start: (start - dayStart.getTime()) / MINUTE_MS,
        end: (end - dayStart.getTime()) / MINUTE_MS,
        status: b.status === "tentative" ? "tentative" : "busy",
      });
    }
    out.set(calendarAddress(address), blocks);
  }
  return out;
}

export type Timers = { set: (run: () => void, ms: number) => unknown; clear: (timer: unknown) => void };

const realTimers: Timers = { set: (run, ms) => setTimeout(run, ms), clear: (timer) => clearTimeout(timer as ReturnType<typeof setTimeout>) };

/**
 * Requests the availability 300 ms after the last change; a newer request
 * aborts the older one, whose answer or failure is then dropped.
 */
export function availabilityLoader<Q>(
  fetchOne: (query: Q, signal: AbortSignal) => Promise<unknown>,
  onAnswer: (answer: unknown, query: Q) => void,
  onFailure: () => void,
  timers: Timers = realTimers,
): { request: (query: Q) => void; stop: () => void } {
  let timer: unknown = null;
  let running: AbortController | null = null;
  const stop = () => {
    if (timer !== null) timers.clear(timer);
    timer = null;
    running?.abort();
    running = null;
  };
  return {
    request(query) {
      if (timer !== null) timers.clear(timer);
      timer = timers.set(() => {
        timer = null;
        running?.abort();
        const mine = new AbortController();
        running = mine;
        fetchOne(query, mine.signal).then(
          (answer) => {
            if (running !== mine) return;
            running = null;
            onAnswer(answer, query);
          },
          () => {
            if (running !== mine) return;
            running = null;
            onFailure();
          },
        );
      }, DEBOUNCE_MS);
    },
    stop,
  };
}

/**
 * The strip's hours: from an hour before work (or the event's start hour) to
 * midnight when the event reaches the next day, else to two hours after work
 * or the end's hour (one more when the end has minutes).
 */
export function windowOf(event: Span, workStart: number, workEnd: number): Window {
  const fromHour = Math.min(Math.max(0, workStart - 1), Math.floor(event.start / 60));
  const toHour = event.end >= DAY_MINUTES ? 24 : Math.max(Math.min(24, workEnd + 2), Math.floor(event.end / 60) + (event.end % 60 ? 1 : 0));
  return { from: fromHour * 60, to: toHour * 60 };
}

/** A position snapped to 15 minutes counted from the window's start. */
export function snap(minutes: number, win: Window): number {
  return win.from + Math.round((minutes - win.from) / STEP) * STEP;
}

/** The block moved so that it starts at `start` (snapped), its length kept inside the window. */
export function moveTo(event: Span, start: number, win: Window): Span {
  const length = event.end - event.start;
  const at = Math.min(Math.max(win.from, snap(start, win)), Math.max(win.from, win.to - length));
  return { start: at, end: at + length };
}

/** The block's start dragged: between the window start and end − 15 minutes. */
export function resizeStart(event: Span, start: number, win: Window): Span {
  return { start: Math.min(Math.max(win.from, snap(start, win)), event.end - STEP), end: event.end };
}

/** The block's end dragged: between start + 15 minutes and the window end. */
export function resizeEnd(event: Span, end: number, win: Window): Span {
  return { start: event.start, end: Math.max(Math.min(win.to, snap(end, win)), event.start + STEP) };
}

/** A tap on a row: the event moves to the 15-minute slot under the pointer. */
export function tapTo(event: Span, minutes: number, win: Window): Span {
  const slot = win.from + Math.floor((minutes - win.from) / STEP) * STEP;
  return moveTo(event, slot, win);
}

/** Arrow keys: left/right move by 15 minutes; with Shift they shorten or lengthen the end. */
export function keyStep(event: Span, key: "ArrowLeft" | "ArrowRight", shift: boolean, win: Window): Span {
  const delta = key === "ArrowLeft" ? -STEP : STEP;
  return shift ? resizeEnd(event, event.end + delta, win) : moveTo(event, event.start + delta, win);
}

function overlaps(blocks: readonly Busy[], span: Span): boolean {
  return blocks.some((b) => b.start < span.end && b.end > span.start);
}

/** The people with data whose busy blocks overlap the event, in their order. */
export function conflicts(people: readonly string[], data: Availability, event: Span): string[] {
  return people.filter((p) => overlaps(data.get(p) ?? [], event));
}

/**
 * The next slot of the event's length (at least 15 minutes) where nobody with
 * data is busy: from the first quarter hour at or after start + 15 minutes,
 * in 15-minute steps, ending within the day; null when there is none.
 */
export function nextFree(data: Availability, event: Span): number | null {
  const length = Math.max(STEP, event.end - event.start);
  const everyone = [...data.values()];
  for (let at = Math.ceil((event.start + STEP) / STEP) * STEP; at + length <= DAY_MINUTES; at += STEP) {
    if (!everyone.some((blocks) => overlaps(blocks, { start: at, end: at + length }))) return at;
  }
  return null;
}

export type Verdict = { kind: "conflict"; names: string[]; next: number | null } | { kind: "free" } | { kind: "none" };

/** What the strip says under its rows. */
export function verdict(people: readonly string[], data: Availability, event: Span): Verdict {
  const clashing = conflicts(people, data, event);
  if (clashing.length > 0) return { kind: "conflict", names: clashing, next: nextFree(data, event) };
  return people.some((p) => data.has(p)) ? { kind: "free" } : { kind: "none" };
}

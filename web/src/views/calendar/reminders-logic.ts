// The reminder engine: polls the events of the coming days every five minutes,
// arms a timer for each alert due within six minutes and, when one fires,
// hands a card to the page and, when switched on, raises a desktop notice.
// Raised alerts are remembered in local storage so that a reload does not
// raise them again. Clock, timers, storage and the server are injectable.

import { jmapCall, pagedBatches, type JmapCallTriple, type JmapResults } from "../../lib/api";
import type { Features } from "../../lib/model";
import { REMINDER_NOTICE_PREFIX, showNotification } from "../../lib/bridge";
import { LOCAL, readLocal, writeLocal } from "../../lib/storage-keys";
import { fillPlaceholders, texts } from "../../lib/texts/texts";
import { reminderMinutes } from "./data-logic";
import { calendarTexts } from "./texts";
import { HOUR_MS, MINUTE_MS, occurrenceOf, timeText, utcQueryText, type CalEvent } from "./time-logic";

export const POLL_MS = 5 * MINUTE_MS;
export const LOOK_BACK_MS = 60 * MINUTE_MS;
/**
 * Alerts up to this long before their event are raised at their own time:
 * the query reaches this far beyond the coming day, so an event is known
 * before its alert falls due (other programs write "2 days before" and more).
 */
export const LONGEST_ALERT_MS = 7 * 24 * HOUR_MS;
export const LOOK_AHEAD_MS = 26 * HOUR_MS + LONGEST_ALERT_MS;
/** Alerts due within this time get a timer; later ones wait for a later poll. */
export const LEAD_MS = 6 * MINUTE_MS;
/** Alerts overdue by more than this are remembered as raised without being shown. */
export const LATE_MS = 15 * MINUTE_MS;
export const FIRED_KEPT = 300;

export const REMINDER_PROPERTIES = [
  "@type",
  "id",
  "recurrenceId",
  "title",
  "start",
  "timeZone",
  "duration",
  "showWithoutTime",
  "utcStart",
  "utcEnd",
  "alerts",
] as const;

export type ReminderCard = { key: string; title: string; start: Date; allDay: boolean };

type Timer = unknown;

export type ReminderDeps = {
  /** Receives each card as its alert falls due. */
  onCard: (card: ReminderCard) => void;
  jmap?: (calls: JmapCallTriple[]) => Promise<JmapResults>;
  notify?: (id: string, title: string) => Promise<unknown>;
  storage?: { read: (key: string) => string | null; write: (key: string, value: string) => void };
  now?: () => number;
  timers?: { set: (run: () => void, ms: number) => Timer; clear: (timer: Timer) => void };
};

/** The key of one alert: moving the event or changing its reminder makes a new one. */
export function alertKey(id: string, recurrenceId: string | undefined, startMs: number, minutes: number): string {
  return `${id}|${recurrenceId ?? ""}|${startMs}|${minutes}`;
}

/** The desktop notice's title. */
export function reminderTitle(card: ReminderCard): string {
  const t = calendarTexts();
  return fillPlaceholders(t.reminderToast, { title: card.title, time: card.allDay ? t.allDay : timeText(card.start) });
}

/** Adds a card unless one with its key is shown. */
export function withCard(cards: readonly ReminderCard[], card: ReminderCard): ReminderCard[] {
  return cards.some((c) => c.key === card.key) ? [...cards] : [...cards, card];
}

export class ReminderEngine {
  private readonly deps: Required<ReminderDeps>;
  private readonly pending = new Map<string, Timer>();
  private pollTimer: Timer | null = null;
  private running = false;

  constructor(deps: ReminderDeps) {
    this.deps = {
      jmap: (calls) => jmapCall(calls),
      notify: (id, title) => showNotification(id, title),
      storage: { read: readLocal, write: writeLocal },
      now: () => Date.now(),
      timers: { set: (run, ms) => setTimeout(run, ms), clear: (timer) => clearTimeout(timer as ReturnType<typeof setTimeout>) },
      ...deps,
    };
  }

  /** Polls at once, then five minutes after each poll ends. */
  start(): void {
    if (this.running) return;
    this.running = true;
    void this.run();
  }

  /** Clears the poll timer and every armed alert; no further polls start. */
  stop(): void {
    this.running = false;
    if (this.pollTimer !== null) this.deps.timers.clear(this.pollTimer);
    this.pollTimer = null;
    for (const timer of this.pending.values()) this.deps.timers.clear(timer);
    this.pending.clear();
  }

  /** The keys of the armed alerts. */
  pendingKeys(): string[] {
    return [...this.pending.keys()];
  }

  private async run(): Promise<void> {
    try {
      await this.poll();
    } catch {
      // the next poll tries again
    }
    if (this.running) this.pollTimer = this.deps.timers.set(() => void this.run(), POLL_MS);
  }

  private readFired(): string[] {
    try {
      const list: unknown = JSON.parse(this.deps.storage.read(LOCAL.remindersFired) ?? "[]");
      return Array.isArray(list) ? list.filter((k): k is string => typeof k === "string") : [];
    } catch {
      return [];
    }
  }

  private writeFired(fired: string[]): void {
    try {
      this.deps.storage.write(LOCAL.remindersFired, JSON.stringify(fired.slice(-FIRED_KEPT)));
    } catch {
      // storage failures are silent; the alert may be raised once more
    }
  }

  private async poll(): Promise<void> {
    const now = this.deps.now();
    const filter = { after: utcQueryText(new Date(now - LOOK_BACK_MS)), before: utcQueryText(new Date(now + LOOK_AHEAD_MS)) };
    const calls = (position: number): JmapCallTriple[] => [
      ["CalendarEvent/query", position > 0 ? { filter, expandRecurrences: true, position } : { filter, expandRecurrences: true }, "q"],
      ["CalendarEvent/get", { "#ids": { resultOf: "q", name: "CalendarEvent/query", path: "/ids" }, properties: REMINDER_PROPERTIES }, "g"],
    ];
    const replies = await pagedBatches(this.deps.jmap, calls(0), calls);
    if (!this.running) return;
    const list = replies.flatMap((results) => {
      const page = results.get("g")?.args.list;
      return Array.isArray(page) ? (page as unknown[]) : [];
    });
    const fired = this.readFired();
    const firedSet = new Set(fired);
    const returned = new Set<string>();
    for (const ev of Array.isArray(list) ? (list as CalEvent[]) : []) {
      if (typeof ev !== "object" || ev === null || ev["@type"] === "Task" || typeof ev.start !== "string") continue;
      const minutes = reminderMinutes(ev.alerts);
      if (minutes === null) continue;
      const occ = occurrenceOf(ev);
      const startMs = occ.start.getTime();
      if (Number.isNaN(startMs)) continue;
      const key = alertKey(String(ev.id ?? ""), typeof ev.recurrenceId === "string" ? ev.recurrenceId : undefined, startMs, minutes);
      returned.add(key);
      if (firedSet.has(key) || this.pending.has(key)) continue;
      const delay = startMs - minutes * MINUTE_MS - now;
      if (delay > LEAD_MS) continue;
      if (delay < -LATE_MS) {
        fired.push(key);
        firedSet.add(key);
        continue;
      }
      const title = typeof ev.title === "string" && ev.title.trim() !== "" ? ev.title : texts.common.noTitle;
      const card: ReminderCard = { key, title, start: occ.start, allDay: occ.allDay };
      this.pending.set(key, this.deps.timers.set(() => this.fire(card), Math.max(0, delay)));
    }
    // An alert the server no longer returns (event moved, deleted or its
    // reminder changed) is not raised from an older answer.
    for (const [key, timer] of this.pending) {
      if (!returned.has(key)) {
        this.deps.timers.clear(timer);
        this.pending.delete(key);
      }
    }
    this.writeFired(fired);
  }

  private fire(card: ReminderCard): void {
    this.pending.delete(card.key);
    const fired = this.readFired();
    if (!fired.includes(card.key)) fired.push(card.key);
    this.writeFired(fired);
    this.deps.onCard(card);
    if (this.deps.storage.read(LOCAL.notifyReminders) === "1") {
      this.deps.notify(REMINDER_NOTICE_PREFIX + card.key, reminderTitle(card)).catch(() => {
        // a failed notice leaves the card in the page
      });
    }
  }
}

/** Starts the engine of the signed-in frame; none in device-only mode, which has no calendar. */
export function startReminderEngine(features: Features, deps: ReminderDeps): ReminderEngine | null {
  if (features.local === true) return null;
  const engine = new ReminderEngine(deps);
  engine.start();
  return engine;
}

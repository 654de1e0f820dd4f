import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { JmapCallTriple, JmapResults } from "../../lib/api";
import { pagedServer } from "../../test/paged-server";
import type { Features } from "../../lib/model";
import { alertKey, startReminderEngine, type ReminderCard, type ReminderEngine } from "./reminders-logic";
import type { CalEvent } from "./time-logic";

const FIRED = "vek_reminders_fired";
const at = (h: number, m: number, s = 0) => new Date(2025, 5, 2, h, m, s);
const alerts = (minutes: number) => ({ a1: { "@type": "Alert", trigger: { "@type": "OffsetTrigger", offset: `-PT${minutes}M`, relativeTo: "start" } } });
const event = (more: CalEvent = {}): CalEvent => ({ "@type": "Event", id: "E", title: "Jour fixe", start: "2025-06-02T10:00:00", duration: "PT1H", alerts: alerts(15), ...more });
const dayKeyOf = (d: Date) => `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, "0")}-${String(d.getDate()).padStart(2, "0")}`;
const features = { availability: false, limits: {} } as unknown as Features;

type Run = {
  engine: ReminderEngine;
  cards: { card: ReminderCard; at: string }[];
  notices: [string, string][];
  store: Map<string, string>;
  polls: JmapCallTriple[][];
};

let serverList: CalEvent[] | Error = [];
let running: ReminderEngine | null = null;

function startAt(time: Date, store = new Map<string, string>(), server?: (calls: JmapCallTriple[]) => Promise<JmapResults>): Run {
  vi.setSystemTime(time);
  const run: Omit<Run, "engine"> = { cards: [], notices: [], store, polls: [] };
  running = startReminderEngine(features, {
    onCard: (card) => run.cards.push({ card, at: new Date().toTimeString().slice(0, 5) }),
    jmap: async (calls): Promise<JmapResults> => {
      run.polls.push(calls);
      if (server) return server(calls);
      if (serverList instanceof Error) throw serverList;
      return new Map([["g", { name: "CalendarEvent/get", args: { list: serverList } }]]);
    },
    notify: async (id, title) => {
      run.notices.push([id, title]);
    },
    storage: { read: (k) => store.get(k) ?? null, write: (k, v) => void store.set(k, v) },
  });
  return { ...run, engine: running as ReminderEngine };
}

function keyAt(time: Date, minutes = 15): string {
  return alertKey("E", undefined, time.getTime(), minutes);
}

beforeEach(() => {
  vi.useFakeTimers();
  serverList = [event()];
});

afterEach(() => {
  running?.stop();
  running = null;
  vi.useRealTimers();
});

describe("reminder engine", () => {
  it.each([
    ["a poll at 09:35 leaves it to the poll at 09:40, shown at 09:45", at(9, 35), ["09:45"], 3],
    ["a poll at 09:40 arms it, shown at 09:45", at(9, 40), ["09:45"], 2],
    ["14 minutes overdue at start-up: shown at once", at(9, 59), ["09:59"], 1],
    ["16 minutes overdue at start-up: recorded, never shown", at(10, 1), [], 1],
  ])("10:00 with 15 minutes: %s", async (_, start, shownAt, pollsBy0946) => {
    const run = startAt(start);
    await vi.advanceTimersByTimeAsync(at(9, 46).getTime() - Math.min(start.getTime(), at(9, 46).getTime()));
    expect(run.polls.length).toBe(pollsBy0946);
    await vi.advanceTimersByTimeAsync(60 * 60_000);
    expect(run.cards.map((c) => c.at)).toEqual(shownAt);
    expect(JSON.parse(run.store.get(FIRED) ?? "[]")).toEqual([keyAt(at(10, 0))]);
  });

  it("asks for one hour back and 26 hours and a week ahead", async () => {
    const run = startAt(new Date("2025-06-02T07:35:00Z"));
    await vi.advanceTimersByTimeAsync(0);
    expect(run.polls[0][0][1]).toEqual({ filter: { after: "2025-06-02T06:35:00", before: "2025-06-10T09:35:00" }, expandRecurrences: true });
  });

  it.each([
    ["2 days", 2 * 1440, new Date(2025, 5, 4, 10, 0)],
    ["a week", 7 * 1440, new Date(2025, 5, 9, 10, 0)],
  ])("an alert %s before its event is shown at its own time", async (_, minutes, start) => {
    // A server answers only the events that overlap the asked window.
    const far = { ...event({ start: dayKeyOf(start) + "T10:00:00", alerts: { a1: { "@type": "Alert", trigger: { "@type": "OffsetTrigger", offset: `-P${minutes / 1440}D`, relativeTo: "start" } } } }) };
    const windowed = async (calls: JmapCallTriple[]): Promise<JmapResults> => {
      const filter = calls[0][1].filter as { after: string; before: string };
      const inside = start.getTime() < Date.parse(filter.before + "Z") && start.getTime() + 3_600_000 > Date.parse(filter.after + "Z");
      return new Map([["g", { name: "CalendarEvent/get", args: { list: inside ? [far] : [] } }]]);
    };
    const run = startAt(at(9, 40), new Map(), windowed);
    await vi.advanceTimersByTimeAsync(30 * 60_000);
    expect(run.cards.map((c) => c.at)).toEqual(["10:00"]);
  });

  it("reads every page of a server that caps its answers at 50 and sends no total", async () => {
    const quiet = Array.from({ length: 60 }, (_, i) => event({ id: `Q${i}`, alerts: null }));
    const server = pagedServer([...quiet, event()], 50);
    const run = startAt(at(9, 44), new Map(), server.send);
    await vi.advanceTimersByTimeAsync(2 * 60_000);
    expect(run.cards.map((c) => c.at)).toEqual(["09:45"]);
    expect(run.polls.map((calls) => calls[0][1].position)).toEqual([undefined, 50]);
  });

  it("raises an alert again once its key is the oldest of 301", async () => {
    const old = keyAt(at(10, 0));
    const filler = Array.from({ length: 299 }, (_, i) => `F${i}|||15`);
    const store = new Map([[FIRED, JSON.stringify([old, ...filler])]]);
    serverList = [event({ id: "N", start: "2025-06-02T09:58:00" })];
    const run = startAt(at(9, 50), store);
    await vi.advanceTimersByTimeAsync(0);
    const fired = JSON.parse(store.get(FIRED) ?? "[]") as string[];
    expect([fired.length, fired[0], fired.at(-1)]).toEqual([300, "F0|||15", alertKey("N", undefined, at(9, 58).getTime(), 15)]);
    serverList = [event()];
    await vi.advanceTimersByTimeAsync(5 * 60_000 + 1000);
    expect(run.cards.map((c) => [c.card.key, c.at])).toEqual([
      [alertKey("N", undefined, at(9, 58).getTime(), 15), "09:50"],
      [old, "09:55"],
    ]);
  });

  it("raises a reminder again when the event moves by a minute", async () => {
    const store = new Map([[FIRED, JSON.stringify([keyAt(at(10, 0))])]]);
    serverList = [event({ start: "2025-06-02T10:01:00" })];
    const run = startAt(at(9, 44), store);
    await vi.advanceTimersByTimeAsync(3 * 60_000);
    expect(run.cards.map((c) => [c.card.key, c.at])).toEqual([[keyAt(at(10, 1)), "09:46"]]);
  });

  it.each([
    ["0", event(), []],
    ["1", event(), [["reminder:" + keyAt(at(10, 0)), "Erinnerung: Jour fixe, 10:00"]]],
    [
      "1",
      event({ title: " ", start: "2025-06-03T00:00:00", showWithoutTime: true, duration: "P1D", alerts: alerts(14 * 60 + 15) }),
      [["reminder:" + alertKey("E", undefined, at(24, 0).getTime(), 855), "Erinnerung: (Ohne Titel), Ganztägig"]],
    ],
  ])("with vek_notify %j the desktop notice is %j", async (switchValue, ev, notices) => {
    serverList = [ev];
    const run = startAt(at(9, 44), new Map([["vek_notify", switchValue]]));
    await vi.advanceTimersByTimeAsync(2 * 60_000);
    expect(run.cards).toHaveLength(1);
    expect(run.notices).toEqual(notices);
  });

  it.each([
    ["an answer without it cancels it", [event({ start: "2025-06-02T11:00:00" })], []],
    ["a failed poll keeps it", new Error("offline"), ["09:45"]],
  ])("an alert armed at 09:39:30: %s", async (_, second, shownAt) => {
    const run = startAt(at(9, 39, 30));
    await vi.advanceTimersByTimeAsync(0);
    expect(run.engine.pendingKeys()).toEqual([keyAt(at(10, 0))]);
    serverList = second;
    await vi.advanceTimersByTimeAsync(15 * 60_000);
    expect(run.cards.map((c) => c.at)).toEqual(shownAt);
    expect(run.polls).toHaveLength(4);
  });

  it("stops every timer and polls no more", async () => {
    const run = startAt(at(9, 40));
    await vi.advanceTimersByTimeAsync(0);
    run.engine.stop();
    await vi.advanceTimersByTimeAsync(60 * 60_000);
    expect([run.cards, run.polls.length]).toEqual([[], 1]);
  });

  it("skips tasks, events without a reminder and reminders after the start", async () => {
    serverList = [
      event({ "@type": "Task", id: "T" }),
      event({ id: "X", alerts: null }),
      event({ id: "Y", alerts: { a: { trigger: { offset: "PT5M" } } } }),
      event({ id: "Z", start: null }),
    ];
    const run = startAt(at(9, 44));
    await vi.advanceTimersByTimeAsync(30 * 60_000);
    expect(run.cards).toEqual([]);
  });

  it("has no engine in device-only mode", () => {
    expect(startReminderEngine({ ...features, local: true }, { onCard: () => undefined })).toBeNull();
  });
});

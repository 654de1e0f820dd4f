import { describe, expect, it } from "vitest";
import type { JmapCallTriple, JmapResults } from "../../lib/api";
import { pagedServer } from "../../test/paged-server";
import {
  CalendarCache,
  EVENT_PROPERTIES,
  alertsFor,
  applyPatch,
  drawnEvents,
  loadRange,
  markerOfDay,
  mergeOverrides,
  movePatch,
  newestOnly,
  openTarget,
  nextWorkplace,
  participationPath,
  reminderMinutes,
  saveWorkplace,
  updateEvent,
  workplaceOf,
  workplaceSetArgs,
} from "./data-logic";
import { deviceZone, type CalEvent } from "./time-logic";

type Answer = Record<string, Record<string, unknown>> | Error;

/** A JMAP call that answers each call id from a table (or fails), and records the batches. */
function fakeJmap(answer: Answer) {
  const batches: JmapCallTriple[][] = [];
  const jmap = async (batch: JmapCallTriple[]): Promise<JmapResults> => {
    batches.push(batch);
    if (answer instanceof Error) throw answer;
    return new Map(Object.entries(answer).map(([id, args]) => [id, { name: "", args }]));
  };
  return { jmap, batches };
}

const series: CalEvent = {
  id: "S",
  "@type": "Event",
  title: "Jour fixe",
  start: "2025-03-03T10:00:00",
  timeZone: "Europe/Berlin",
  duration: "PT1H",
  recurrenceRule: { "@type": "RecurrenceRule", frequency: "weekly" },
  participants: { "a/b~c": { name: "Ada", participationStatus: "accepted" } },
  locations: { l1: { "@type": "Location", name: "Raum 1" } },
  recurrenceOverrides: {
    "2025-03-10T10:00:00": { start: "2025-03-10T11:00:00", duration: "PT30M", title: "Verschoben" },
    "2025-03-17T10:00:00": { excluded: true },
    "2025-03-24T10:00:00": { "participants/a~1b~0c/participationStatus": "declined", "locations/l1": null, "virtualLocations/v1/uri": "https://x.example/1" },
  },
};

function occurrence(rid: string, more: CalEvent = {}): CalEvent {
  return { id: `S-${rid}`, baseEventId: "S", recurrenceId: rid, start: rid, ...more };
}

describe("override merge", () => {
  const bases = new Map([["S", series]]);

  it.each([
    ["without an override the entry stays as it is", [occurrence("2025-03-03T10:00:00", { title: "as sent" })], [{ title: "as sent", start: "2025-03-03T10:00:00" }]],
    ["an excluded occurrence is dropped", [occurrence("2025-03-17T10:00:00")], []],
    ["the same occurrence returned twice is shown once", [occurrence("2025-03-10T10:00:00"), occurrence("2025-03-10T10:00:00")], [{ title: "Verschoben", start: "2025-03-10T11:00:00", utcStart: null, utcEnd: null }]],
    ["the same plain event twice is shown once", [{ id: "P", start: "2025-03-05T08:00:00" }, { id: "P", start: "2025-03-05T08:00:00" }], [{ id: "P" }]],
    [
      "tasks and entries without a text start are dropped",
      [{ id: "T", "@type": "Task", start: "2025-03-05T08:00:00" }, { id: "N", start: null }, { id: "E", start: "2025-03-05T08:00:00" }],
      [{ id: "E" }],
    ],
  ])("%s", (_, list, expected) => {
    const merged = mergeOverrides(list, bases);
    expect(merged).toHaveLength(expected.length);
    expected.forEach((want, i) => expect(merged[i]).toMatchObject(want));
  });

  it("rebuilds an overridden occurrence from its base, with the server's instant of the moved start", () => {
    const moved = occurrence("2025-03-10T10:00:00", { start: "2025-03-10T11:00:00", utcStart: "2025-03-10T10:00:00Z" });
    const [shown] = mergeOverrides([occurrence("2025-03-10T10:00:00"), moved], bases);
    expect(shown).toMatchObject({
      id: "S-2025-03-10T10:00:00",
      baseEventId: "S",
      recurrenceId: "2025-03-10T10:00:00",
      title: "Verschoben",
      start: "2025-03-10T11:00:00",
      duration: "PT30M",
      recurrenceRule: null,
      recurrenceOverrides: null,
      utcStart: "2025-03-10T10:00:00Z",
      utcEnd: "2025-03-10T10:30:00.000Z",
    });
  });

  it("takes the moved start's instant from the first returned entry at that start that has one", () => {
    const at = (utcStart?: string) => occurrence("2025-03-10T10:00:00", { start: "2025-03-10T11:00:00", ...(utcStart ? { utcStart } : {}) });
    const other = { ...at("2025-03-10T08:00:00Z"), baseEventId: "T" };
    const [shown] = mergeOverrides([occurrence("2025-03-10T10:00:00"), other, at(), at("2025-03-10T10:00:00Z"), at("2025-03-10T12:00:00Z")], bases);
    expect([shown.utcStart, shown.utcEnd]).toEqual(["2025-03-10T10:00:00Z", "2025-03-10T10:30:00.000Z"]);
  });

  it("applies escaped paths and deletes on a deep copy, leaving the base untouched", () => {
    const [shown] = mergeOverrides([occurrence("2025-03-24T10:00:00", { utcStart: "2025-03-24T09:00:00Z" })], bases);
    expect(shown.participants).toEqual({ "a/b~c": { name: "Ada", participationStatus: "declined" } });
    expect(shown.locations).toEqual({});
    expect(shown.virtualLocations).toEqual({ v1: { uri: "https://x.example/1" } });
    expect([shown.utcStart, shown.utcEnd]).toEqual(["2025-03-24T09:00:00Z", "2025-03-24T10:00:00.000Z"]);
    expect(series.participants).toEqual({ "a/b~c": { name: "Ada", participationStatus: "accepted" } });
    expect(series.locations).toEqual({ l1: { "@type": "Location", name: "Raum 1" } });
  });

  it("creates missing or non-object members on the way and copies values", () => {
    const value = { deep: [1, 2] };
    const target: Record<string, unknown> = { a: "text" };
    applyPatch(target, { "a/b/c": value, "x~0y": 1 });
    value.deep.push(3);
    expect(target).toEqual({ a: { b: { c: { deep: [1, 2] } } }, "x~y": 1 });
  });

  it("escapes a participant key in its patch path", () => {
    expect(participationPath("a/b~c")).toBe("participants/a~1b~0c/participationStatus");
    const target = structuredClone(series);
    applyPatch(target, { [participationPath("a/b~c")]: "tentative" });
    expect(target.participants).toEqual({ "a/b~c": { name: "Ada", participationStatus: "tentative" } });
  });
});

describe("range load", () => {
  it("asks for one day more on each side and fetches the bases of overridden occurrences", async () => {
    const calls: JmapCallTriple[][] = [];
    const jmap = async (batch: JmapCallTriple[]): Promise<JmapResults> => {
      calls.push(batch);
      const answers: [string, Record<string, unknown>][] =
        batch[0][2] === "c"
          ? [
              ["c", { list: [{ id: "K", name: "Stalwart", color: "#123456", isDefault: true }] }],
              ["g", { list: [occurrence("2025-03-10T10:00:00"), occurrence("2025-03-17T10:00:00"), { id: "P", start: "2025-03-11T08:00:00" }] }],
            ]
          : [["b", { list: [series] }]];
      return new Map(answers.map(([id, args]) => [id, { name: "", args }]));
    };
    const loaded = await loadRange(new Date("2025-03-09T23:00:00Z"), new Date("2025-03-16T23:00:00Z"), jmap);
    expect(calls[0][1][1]).toEqual({ filter: { after: "2025-03-08T23:00:00", before: "2025-03-17T23:00:00" }, expandRecurrences: true });
    expect(calls[0][2][1].properties).toBe(EVENT_PROPERTIES);
    expect(EVENT_PROPERTIES).toHaveLength(23);
    expect(calls[1]).toEqual([["CalendarEvent/get", { ids: ["S"], properties: EVENT_PROPERTIES }, "b"]]);
    expect(loaded.cals).toEqual([{ id: "K", name: "Stalwart", color: "#123456", isDefault: true }]);
    expect(loaded.events.map((e) => [e.id, e.title])).toEqual([
      ["S-2025-03-10T10:00:00", "Verschoben"],
      ["P", undefined],
    ]);
  });

  it("reads every occurrence from a server that caps its query answers at 50 and sends no total", async () => {
    const events = Array.from({ length: 120 }, (_, i) => ({ id: `e${i}`, start: "2025-03-10T10:00:00", timeZone: "Europe/Berlin" }));
    const server = pagedServer(events, 50);
    const loaded = await loadRange(new Date("2025-03-09T23:00:00Z"), new Date("2025-03-16T23:00:00Z"), server.send);
    expect(loaded.events.map((e) => e.id)).toEqual(events.map((e) => e.id));
    const queries = server.batches.map((b) => b.find((c) => c[0] === "CalendarEvent/query")?.[1]);
    expect(queries.map((q) => q?.position)).toEqual([undefined, 50, 100]);
    expect(queries.every((q) => (q?.filter as { after: string }).after === "2025-03-08T23:00:00" && q?.expandRecurrences === true)).toBe(true);
  });

  it("passes on only the newest load's result or failure", async () => {
    const waits: { resolve: (v: string) => void; reject: (e: Error) => void }[] = [];
    const load = newestOnly(() => new Promise<string>((resolve, reject) => waits.push({ resolve, reject })));
    const first = load();
    const second = load();
    waits[1].resolve("new");
    waits[0].reject(new Error("old"));
    expect(await first).toBeNull();
    expect(await second).toEqual({ ok: true, value: "new" });
    const third = load();
    waits[2].reject(new Error("kaputt"));
    expect(await third).toMatchObject({ ok: false, error: new Error("kaputt") });
  });

  it("keeps the 12 newest stored ranges", () => {
    const cache = new CalendarCache();
    for (let i = 0; i < 13; i++) cache.store(`r${i}`, []);
    cache.store("r1", [{ id: "again" }]);
    cache.store("r13", []);
    expect([...cache.ranges.keys()]).toEqual(["r3", "r4", "r5", "r6", "r7", "r8", "r9", "r10", "r11", "r12", "r1", "r13"]);
  });
});

describe("workplace markers", () => {
  const office = { id: "m1", uid: "qm-arbeitsort-office-2025-03-10-abcd1234", start: "2025-03-10T00:00:00", showWithoutTime: true };
  const home = { id: "m2", uid: "qm-arbeitsort-home-2025-03-10-zzzz0000", start: "2025-03-10T00:00:00", showWithoutTime: true };
  const event = { id: "e", uid: "x", start: "2025-03-10T09:00:00" };

  it("are never drawn, and the day's last one counts", () => {
    expect(drawnEvents([office, event, home])).toEqual([event]);
    expect(workplaceOf(markerOfDay([office, event, home], "2025-03-10"))).toBe("home");
    expect(markerOfDay([office, home], "2025-03-11")).toBeUndefined();
  });

  it.each([
    [undefined, "office", { sendSchedulingMessages: false, create: "office" }],
    [office, "home", { sendSchedulingMessages: false, destroy: ["m1"], create: "home" }],
    [home, null, { sendSchedulingMessages: false, destroy: ["m2"] }],
  ] as const)("cycle from %#: one set call", (current, next, want) => {
    expect(nextWorkplace(workplaceOf(current))).toBe(next);
    const args = workplaceSetArgs("2025-03-10", current, next, "K", { office: "Büro", home: "Homeoffice" });
    expect(Object.keys(args).sort()).toEqual(Object.keys(want).sort());
    if ("destroy" in want) expect(args.destroy).toEqual(want.destroy);
    if ("create" in want) {
      const created = (args.create as Record<string, CalEvent>).w;
      expect(created).toMatchObject({
        "@type": "Event",
        title: want.create === "office" ? "Büro" : "Homeoffice",
        start: "2025-03-10T00:00:00",
        duration: "P1D",
        showWithoutTime: true,
        freeBusyStatus: "free",
        calendarIds: { K: true },
      });
      expect(created.uid).toMatch(new RegExp(`^qm-arbeitsort-${want.create}-2025-03-10-[0-9a-z]{8}$`));
    }
  });
});

describe("reminders in alerts", () => {
  const alert = (offset: string, more: Record<string, unknown> = {}) => ({ "@type": "Alert", trigger: { "@type": "OffsetTrigger", offset, relativeTo: "start", ...more } });

  it.each([
    [{ a: alert("-PT15M") }, 15],
    [{ a: alert("PT0S") }, 0],
    [{ a: alert("-P1D") }, 1440],
    [{ a: alert("-PT1H30M20S") }, 90],
    [{ a: alert("PT15M") }, null],
    [{ a: alert("-PT5M", { relativeTo: "end" }), b: alert("-PT30M") }, 30],
    [{ a: { trigger: { "@type": "AbsoluteTrigger", when: "2025-01-01T00:00:00Z" } }, b: { trigger: { offset: "-PT5M" } } }, 5],
    [null, null],
  ])("%j reads as %s minutes", (alerts, minutes) => {
    expect(reminderMinutes(alerts)).toBe(minutes);
  });

  it.each([
    [0, "PT0S"],
    [15, "-PT15M"],
    [1440, "-P1D"],
    [90, "-PT90M"],
  ])("%s minutes are written as %s and read back", (minutes, offset) => {
    const alerts = alertsFor(minutes);
    expect(alerts).toMatchObject({ a1: { trigger: { offset } } });
    expect(reminderMinutes(alerts)).toBe(minutes);
  });
});

describe("writes and opening", () => {
  const occ = occurrence("2025-03-10T10:00:00", { id: "S-1" });

  it.each([
    ["the base is found", { g: { list: [series] } }, { event: series, recurrenceId: "2025-03-10T10:00:00", occurrence: occ }],
    ["the base is gone", { g: { list: [] } }, { event: occ }],
    ["the fetch fails", new Error("offline"), { event: occ }],
  ] as [string, Answer, unknown][])("opening an occurrence when %s", async (_, answer, target) => {
    const { jmap, batches } = fakeJmap(answer);
    expect(await openTarget(occ, jmap)).toEqual(target);
    expect(batches).toEqual([[["CalendarEvent/get", { ids: ["S"], properties: EVENT_PROPERTIES }, "g"]]]);
  });

  it("opens a plain event without a fetch", async () => {
    const { jmap, batches } = fakeJmap({});
    const plain = { id: "P", start: "2025-03-05T08:00:00" };
    expect(await openTarget(plain, jmap)).toEqual({ event: plain });
    expect(await openTarget({ ...plain, baseEventId: "P" }, jmap)).toEqual({ event: { ...plain, baseEventId: "P" } });
    expect(batches).toEqual([]);
  });

  it.each([
    ["taken", { u: { updated: { E: null } } }, null],
    ["refused for quota", { u: { notUpdated: { E: { type: "overQuota", description: "full" } } } }, "Ihr Postfach ist voll. Bitte löschen Sie Mails oder wenden Sie sich an Ihre IT."],
    ["refused otherwise", { u: { notUpdated: { E: { type: "invalidPatch", description: "server words" } } } }, "Der Termin konnte nicht verschoben werden."],
  ])("a move %s", async (_, answer, text) => {
    const { jmap, batches } = fakeJmap(answer);
    const patch = movePatch(new Date(2025, 2, 30, 9, 0), new Date(2025, 2, 30, 10, 30));
    expect(patch).toEqual({ start: "2025-03-30T09:00:00", timeZone: deviceZone(), duration: "PT1H30M" });
    expect(await updateEvent("E", patch, "Der Termin konnte nicht verschoben werden.", jmap)).toBe(text);
    expect(batches[0]).toEqual([["CalendarEvent/set", { sendSchedulingMessages: false, update: { E: patch } }, "u"]]);
  });

  it.each([
    ["created", { w: { created: { w: { id: "m9" } } } }, true],
    ["refused", { w: { notCreated: { w: { type: "invalidProperties" } } } }, false],
    ["failed", new Error("offline"), false],
  ] as [string, Answer, boolean][])("a workplace change %s", async (_, answer, ok) => {
    expect(await saveWorkplace({ create: {} }, fakeJmap(answer).jmap)).toBe(ok);
  });
});

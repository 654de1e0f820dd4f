import { describe, expect, it } from "vitest";
import { movePatch } from "./data-logic";
import { atMinutes, dayFromQuery, defaultStart, dragTarget, dragTimes, isMovable, layoutDay, layoutDays, minutesOfDay, monthCell, stepCursor } from "./layout-logic";
import { addDays, dayStart, occurrenceOf, dayKey, type CalEvent } from "./time-logic";
import { desktopView } from "./view-logic";

const day = new Date(2025, 2, 12);
const next = new Date(2025, 2, 13);

function timed(id: string, from: string, to: string, extra: CalEvent = {}) {
  const [fh, fm] = from.split(":").map(Number);
  const [th, tm] = to.split(":").map(Number);
  return occurrenceOf({
    id,
    start: "x",
    utcStart: atMinutes(day, fh * 60 + fm).toISOString(),
    utcEnd: (th >= 24 ? atMinutes(next, 0) : atMinutes(day, th * 60 + tm)).toISOString(),
    ...extra,
  });
}

describe("layoutDay", () => {
  it.each([
    ["one box takes the whole width", [["a", "09:00", "10:00"]], { a: [0, 1] }],
    ["two overlapping boxes share two columns", [["a", "09:00", "10:00"], ["b", "09:30", "11:00"]], { a: [0, 2], b: [1, 2] }],
    ["a box starting at a bottom opens a new group", [["a", "09:00", "10:00"], ["b", "10:00", "11:00"]], { a: [0, 1], b: [0, 1] }],
    [
      "a freed column is reused within the group",
      [["a", "09:00", "12:00"], ["b", "09:00", "10:00"], ["c", "10:00", "11:00"]],
      { a: [0, 2], b: [1, 2], c: [1, 2] },
    ],
    [
      "the longer of two equal starts comes first",
      [["short", "09:00", "09:30"], ["long", "09:00", "11:00"]],
      { long: [0, 2], short: [1, 2] },
    ],
  ] as const)("%s", (_, spans, expected) => {
    const { boxes } = layoutDay(spans.map(([id, a, b]) => timed(id, a, b)), day, next);
    expect(Object.fromEntries(boxes.map((b) => [b.occ.ev.id, [b.column, b.columns]]))).toEqual(expected);
  });

  it("places boxes at 56 px an hour, at least 20 px high, and clips them to the day", () => {
    const { boxes } = layoutDay([timed("a", "09:30", "10:30"), timed("zero", "12:00", "12:05")], day, next);
    expect(boxes.map((b) => [b.top, b.bottom])).toEqual([
      [9.5 * 56, 10.5 * 56],
      [12 * 56, 12 * 56 + 20],
    ]);
    const late = occurrenceOf({ id: "late", start: "x", utcStart: atMinutes(day, 23 * 60).toISOString(), utcEnd: atMinutes(next, 60).toISOString() });
    expect(layoutDay([late], day, next).boxes[0].bottom).toBe(24 * 56);
    expect(layoutDay([late], next, new Date(2025, 2, 14)).boxes[0].top).toBe(0);
  });

  it("puts all-day occurrences and ones covering the day into the all-day row and skips others", () => {
    const allDay = occurrenceOf({ id: "ad", start: "2025-03-12T00:00:00", showWithoutTime: true, duration: "P1D" });
    const long = occurrenceOf({ id: "long", start: "x", utcStart: atMinutes(new Date(2025, 2, 11), 600).toISOString(), utcEnd: atMinutes(new Date(2025, 2, 14), 0).toISOString() });
    const other = occurrenceOf({ id: "other", start: "2025-03-14T00:00:00", showWithoutTime: true, duration: "P1D" });
    const column = layoutDay([allDay, long, other], day, next);
    expect(column.allDay.map((o) => o.ev.id)).toEqual(["ad", "long"]);
    expect(column.boxes).toEqual([]);
  });
});

describe("layoutDays", () => {
  // Both zones' spring change falls into these days.
  const first = new Date(2025, 2, 7);
  const dayAt = (i: number) => ({ from: dayStart(addDays(first, i)), to: dayStart(addDays(first, i + 1)) });
  const at = (i: number, minutes: number) => atMinutes(addDays(first, i), minutes).toISOString();
  const occurrences = [
    occurrenceOf({ id: "before", start: "x", utcStart: at(-3, 600), utcEnd: at(-3, 660) }),
    occurrenceOf({ id: "over-three", start: "x", utcStart: at(1, 1320), utcEnd: at(4, 120) }),
    occurrenceOf({ id: "midnight-end", start: "x", utcStart: at(2, 1380), utcEnd: at(3, 0) }),
    occurrenceOf({ id: "ad", start: "2025-03-09T00:00:00", showWithoutTime: true, duration: "P2D" }),
    occurrenceOf({ id: "a", start: "x", utcStart: at(2, 540), utcEnd: at(2, 600) }),
    occurrenceOf({ id: "b", start: "x", utcStart: at(2, 540), utcEnd: at(2, 600) }),
    occurrenceOf({ id: "spring", start: "x", utcStart: at(23, 60), utcEnd: at(23, 240) }),
    occurrenceOf({ id: "unreadable", start: "morgen" }),
    occurrenceOf({ id: "after", start: "x", utcStart: at(40, 600), utcEnd: at(40, 660) }),
  ];
  it.each([
    ["consecutive days", Array.from({ length: 30 }, (_, i) => dayAt(i))],
    ["days with gaps", [0, 2, 3, 23].map(dayAt)],
    ["days out of order", [3, 1, 2].map(dayAt)],
    ["no days", []],
  ])("lays out %s as each day alone", (_, days) => {
    expect(layoutDays(occurrences, days)).toEqual(days.map((d) => layoutDay(occurrences, d.from, d.to)));
  });
});

it("a month cell shows three and counts the rest", () => {
  expect(monthCell([1, 2, 3, 4, 5])).toEqual({ items: [1, 2, 3], more: 2 });
  expect(monthCell([1])).toEqual({ items: [1], more: 0 });
});

describe("isMovable", () => {
  const me = "anna@example.org";
  it.each([
    ["an own simple event", {}, me, true],
    ["without identity", {}, null, false],
    ["an occurrence of a series", { recurrenceId: "2025-03-12T09:00:00", baseEventId: "S" }, me, false],
    ["a series", { recurrenceRule: { frequency: "weekly" } }, me, false],
    [
      "an invitation",
      { organizerCalendarAddress: "mailto:bob@example.org", participants: { p1: { calendarAddress: "mailto:Anna@example.org" }, p0: { calendarAddress: "mailto:bob@example.org" } } },
      me,
      false,
    ],
    ["an event with a guest", { participants: { p0: { email: me }, p1: { email: "clara@example.org" } } }, me, false],
    ["an event listing only the user", { participants: { p0: { email: me } } }, me, true],
  ] as const)("%s: %s", (_, extra, email, movable) => {
    expect(isMovable(timed("a", "09:00", "10:00", extra as CalEvent), email)).toBe(movable);
  });

  it("all-day and multi-day occurrences stay where they are; one ending at midnight moves", () => {
    expect(isMovable(occurrenceOf({ id: "d", start: "2025-03-12T00:00:00", showWithoutTime: true }), me)).toBe(false);
    expect(isMovable(timed("a", "23:00", "24:00"), me)).toBe(true);
    const across = occurrenceOf({ id: "x", start: "x", utcStart: atMinutes(day, 23 * 60).toISOString(), utcEnd: atMinutes(next, 30).toISOString() });
    expect(isMovable(across, me)).toBe(false);
  });
});

it.each([
  ["three", 1280, false, "day"],
  ["agenda", 1280, false, "list"],
  [null, 1280, false, "month"],
  ["year", 1280, false, "month"],
  ["week", 800, false, "workweek"],
  ["week", 800, true, "week"],
  ["week", 639, true, "day"],
  ["workweek", 639, false, "day"],
  ["week", 900, false, "week"],
] as const)("stored %s in %i px (week picked: %s) shows %s on a desktop", (stored, width, picked, view) => {
  expect(desktopView(stored, width, picked)).toBe(view);
});

it.each([
  ["month", 1, "2025-04-01"],
  ["month", -1, "2025-02-01"],
  ["week", 1, "2025-03-19"],
  ["workweek", -1, "2025-03-05"],
  ["list", 1, "2025-04-11"],
  ["day", -1, "2025-03-11"],
  ["three", 1, "2025-03-13"],
] as const)("%s steps %i to %s", (view, direction, expected) => {
  expect(dayKey(stepCursor(view, day, direction))).toBe(expected);
});

it.each([
  ["today before 23:00 at the next full hour", new Date(2025, 2, 12, 14, 20), day, "14:00→15:00", new Date(2025, 2, 12, 15, 0)],
  ["today at 23:10 at 09:00", new Date(2025, 2, 12, 23, 10), day, "", new Date(2025, 2, 12, 9, 0)],
  ["another day at 09:00", new Date(2025, 2, 12, 14, 20), next, "", new Date(2025, 2, 13, 9, 0)],
])("a new event starts %s", (_, now, chosen, __, expected) => {
  expect(defaultStart(chosen, now)).toEqual(expected);
});

it.each([
  ["2025-03-30", "2025-03-30"],
  ["2025-02-30", null],
  ["30.03.2025", null],
  [null, null],
])("the query day %s", (value, expected) => {
  const d = dayFromQuery(value);
  expect(d ? dayKey(d) : null).toBe(expected);
});

describe("the time grid on the days the clocks change", () => {
  // Each zone's two days, with events given by their instants (the server's utcStart).
  type Case = [zone: string, label: string, dayText: string, events: [id: string, utcStart: string, utcEnd: string][], rows: Record<string, [top: number, bottom: number, column: number, columns: number]>];
  const H = 56;
  const cases: Case[] = [
    ["Europe/Berlin", "spring: 09:00 and 14:00 in their own rows", "2025-03-30", [["a", "2025-03-30T07:00:00Z", "2025-03-30T08:00:00Z"], ["b", "2025-03-30T12:00:00Z", "2025-03-30T13:00:00Z"]], { a: [9 * H, 10 * H, 0, 1], b: [14 * H, 15 * H, 0, 1] }],
    ["Europe/Berlin", "spring: an hour across the gap spans 01:30 to 03:30", "2025-03-30", [["a", "2025-03-30T00:30:00Z", "2025-03-30T01:30:00Z"]], { a: [1.5 * H, 3.5 * H, 0, 1] }],
    ["Europe/Berlin", "autumn: 09:00 and 23:00 in their own rows", "2025-10-26", [["a", "2025-10-26T08:00:00Z", "2025-10-26T09:00:00Z"], ["b", "2025-10-26T22:00:00Z", "2025-10-26T22:30:00Z"]], { a: [9 * H, 10 * H, 0, 1], b: [23 * H, 23.5 * H, 0, 1] }],
    ["Europe/Berlin", "autumn: both instances of 02:15 side by side, the first on the left", "2025-10-26", [["second", "2025-10-26T01:15:00Z", "2025-10-26T01:45:00Z"], ["first", "2025-10-26T00:15:00Z", "2025-10-26T00:45:00Z"]], { first: [2.25 * H, 2.75 * H, 0, 2], second: [2.25 * H, 2.75 * H, 1, 2] }],
    ["America/New_York", "spring: 09:00 and 14:00 in their own rows", "2025-03-09", [["a", "2025-03-09T13:00:00Z", "2025-03-09T14:00:00Z"], ["b", "2025-03-09T18:00:00Z", "2025-03-09T19:00:00Z"]], { a: [9 * H, 10 * H, 0, 1], b: [14 * H, 15 * H, 0, 1] }],
    ["America/New_York", "autumn: 09:00 and 23:00 in their own rows", "2025-11-02", [["a", "2025-11-02T14:00:00Z", "2025-11-02T15:00:00Z"], ["b", "2025-11-03T04:00:00Z", "2025-11-03T04:30:00Z"]], { a: [9 * H, 10 * H, 0, 1], b: [23 * H, 23.5 * H, 0, 1] }],
    ["America/New_York", "autumn: both instances of 01:15 in order", "2025-11-02", [["first", "2025-11-02T05:15:00Z", "2025-11-02T05:45:00Z"], ["second", "2025-11-02T06:15:00Z", "2025-11-02T06:45:00Z"]], { first: [1.25 * H, 1.75 * H, 0, 2], second: [1.25 * H, 1.75 * H, 1, 2] }],
    ["America/New_York", "autumn: an event to the next midnight ends at the grid's foot", "2025-11-02", [["a", "2025-11-03T04:00:00Z", "2025-11-03T05:00:00Z"]], { a: [23 * H, 24 * H, 0, 1] }],
  ];

  function inZone<T>(zone: string, run: () => T): T {
    const before = process.env.TZ;
    process.env.TZ = zone;
    try {
      return run();
    } finally {
      process.env.TZ = before;
    }
  }

  it.each(cases)("%s, %s", (zone, _, dayText, events, rows) => {
    inZone(zone, () => {
      const [y, m, d] = dayText.split("-").map(Number);
      const from = dayStart(new Date(y, m - 1, d, 12));
      const occs = events.map(([id, s, e]) => occurrenceOf({ id, start: "x", utcStart: s, utcEnd: e }));
      const { boxes } = layoutDay(occs, from, addDays(from, 1));
      expect(Object.fromEntries(boxes.map((b) => [b.occ.key, [b.top, b.bottom, b.column, b.columns]]))).toEqual(rows);
    });
  });

  it.each([
    ["Europe/Berlin", "2025-03-30T12:00:00Z", 14 * 60],
    ["Europe/Berlin", "2025-10-26T12:00:00Z", 13 * 60],
    ["America/New_York", "2025-03-09T16:00:00Z", 12 * 60],
    ["America/New_York", "2025-11-02T17:00:00Z", 12 * 60],
  ])("the current time in %s at %s is at its wall-clock minute", (zone, now, minutes) => {
    inZone(zone, () => expect(minutesOfDay(new Date(now))).toBe(minutes));
  });

  // Drags: the day, the event's instants, the mode and the pointer's offset give the saved start and length.
  it.each([
    ["Europe/Berlin", "2025-03-30", "2025-03-30T07:00:00Z", "2025-03-30T08:00:00Z", "move", 14, "2025-03-30T09:15:00", "PT1H"],
    ["Europe/Berlin", "2025-03-30", "2025-03-30T12:00:00Z", "2025-03-30T13:00:00Z", "move", -56, "2025-03-30T13:00:00", "PT1H"],
    ["Europe/Berlin", "2025-03-30", "2025-03-30T00:00:00Z", "2025-03-30T00:30:00Z", "move", 56, "2025-03-30T03:00:00", "PT30M"],
    ["Europe/Berlin", "2025-03-30", "2025-03-30T07:00:00Z", "2025-03-30T08:00:00Z", "resize", 28, "2025-03-30T09:00:00", "PT1H30M"],
    ["Europe/Berlin", "2025-10-26", "2025-10-26T08:00:00Z", "2025-10-26T09:00:00Z", "move", 14, "2025-10-26T09:15:00", "PT1H"],
    ["Europe/Berlin", "2025-10-26", "2025-10-26T21:00:00Z", "2025-10-26T22:00:00Z", "move", 112, "2025-10-26T23:00:00", "PT1H"],
    ["Europe/Berlin", "2025-10-26", "2025-10-26T21:00:00Z", "2025-10-26T22:00:00Z", "resize", 56, "2025-10-26T22:00:00", "PT2H"],
    ["America/New_York", "2025-03-09", "2025-03-09T13:00:00Z", "2025-03-09T14:00:00Z", "move", 14, "2025-03-09T09:15:00", "PT1H"],
    ["America/New_York", "2025-03-09", "2025-03-09T13:00:00Z", "2025-03-09T14:00:00Z", "resize", -28, "2025-03-09T09:00:00", "PT30M"],
    ["America/New_York", "2025-11-02", "2025-11-02T14:00:00Z", "2025-11-02T15:00:00Z", "move", 14, "2025-11-02T09:15:00", "PT1H"],
    ["America/New_York", "2025-11-02", "2025-11-03T03:00:00Z", "2025-11-03T04:00:00Z", "move", 56 * 3, "2025-11-02T23:00:00", "PT1H"],
  ] as const)("%s %s: the event from %s to %s, %s by %i px, starts at %s for %s", (zone, dayText, s, e, mode, dy, start, duration) => {
    inZone(zone, () => {
      const [y, m, d] = dayText.split("-").map(Number);
      const days = [dayStart(new Date(y, m - 1, d, 12))];
      const occ = occurrenceOf({ id: "a", start: "x", utcStart: s, utcEnd: e });
      const moved = dragTimes(days, dragTarget(occ, mode, 0, 0, dy));
      const patch = movePatch(moved.start, moved.end);
      expect([patch.start, patch.timeZone, patch.duration]).toEqual([start, zone, duration]);
    });
  });
});

import { describe, expect, it } from "vitest";
import {
  addDays,
  dayKey,
  dayStart,
  formatDuration,
  isoWeek,
  localDateTime,
  movedStart,
  occurrenceOf,
  parseDuration,
  resizedEnd,
  slotStart,
  spreadOverDays,
  timeText,
  viewRange,
  wallToInstant,
  type CalendarView,
} from "./time-logic";

describe("wall time in a zone", () => {
  it.each([
    ["New York, a wall time in the spring gap (on by the gap)", "2025-03-09T02:30:00", "America/New_York", "2025-03-09T07:30:00.000Z"],
    ["New York, the repeated hour in autumn (summer time)", "2025-11-02T01:30:00", "America/New_York", "2025-11-02T05:30:00.000Z"],
    ["Berlin, a wall time in the spring gap", "2025-03-30T02:30:00", "Europe/Berlin", "2025-03-30T01:30:00.000Z"],
    ["Berlin, the repeated hour in autumn (its first instance)", "2025-10-26T02:30", "Europe/Berlin", "2025-10-26T00:30:00.000Z"],
    ["Berlin in summer", "2025-07-01T09:15:30", "Europe/Berlin", "2025-07-01T07:15:30.000Z"],
    ["Tokyo, without seconds", "2025-01-01T00:00", "Asia/Tokyo", "2024-12-31T15:00:00.000Z"],
    ["UTC", "2025-03-30T02:30:00", "UTC", "2025-03-30T02:30:00.000Z"],
    ["Etc/UTC in any case", "2025-03-30T02:30:00", "etc/utc", "2025-03-30T02:30:00.000Z"],
    ["GMT", "2025-03-30T02:30:00", "GMT", "2025-03-30T02:30:00.000Z"],
  ])("%s", (_, wall, zone, instant) => {
    expect(wallToInstant(wall, zone).toISOString()).toBe(instant);
  });

  it.each([[null], [undefined], ["Mars/Olympus_Mons"]])("takes zone %s as the device's", (zone) => {
    expect(wallToInstant("2025-06-01T10:00:00", zone).getTime()).toBe(new Date(2025, 5, 1, 10, 0).getTime());
  });

  it("leaves other texts to the platform's parser", () => {
    expect(wallToInstant("2025-06-01", "Europe/Berlin").toISOString()).toBe("2025-06-01T00:00:00.000Z");
    expect(Number.isNaN(wallToInstant("morgen", "Europe/Berlin").getTime())).toBe(true);
  });
});

describe("durations", () => {
  it.each([
    ["PT1H30M", 90 * 60_000],
    ["P1W", 7 * 86_400_000],
    ["P1DT2H", 26 * 3_600_000],
    ["PT45S", 45_000],
    ["-PT15M", -15 * 60_000],
    ["PT0S", 0],
    ["1 hour", null],
    [undefined, null],
  ])("reads %s", (text, ms) => {
    expect(parseDuration(text)).toBe(ms);
  });

  it.each([
    [90, false, "PT1H30M"],
    [10, false, "PT15M"],
    [60, false, "PT1H"],
    [45.4, false, "PT45M"],
    [1440, true, "P1D"],
    [0, true, "P1D"],
    [3 * 1440 - 60, true, "P3D"],
  ])("writes %s minutes (all-day %s) as %s", (minutes, allDay, text) => {
    expect(formatDuration(minutes * 60_000, allDay)).toBe(text);
  });
});

describe("occurrences", () => {
  it.each([
    ["all-day, one day", { start: "2025-03-30T00:00:00", showWithoutTime: true, duration: "P1D" }, "2025-03-30", "2025-03-31", 1],
    ["all-day, zero duration", { start: "2025-03-30T00:00:00", showWithoutTime: true, duration: "PT0S" }, "2025-03-30", "2025-03-31", 1],
    ["all-day, zone ignored", { start: "2025-11-02T00:00:00", showWithoutTime: true, timeZone: "Asia/Tokyo", duration: "P2D" }, "2025-11-02", "2025-11-04", 2],
  ])("%s", (_, ev, startDay, endDay, days) => {
    const occ = occurrenceOf({ id: "e1", ...ev });
    expect(occ.allDay).toBe(true);
    expect([dayKey(occ.start), localDateTime(occ.start).slice(11)]).toEqual([startDay, "00:00:00"]);
    expect([dayKey(occ.end), localDateTime(occ.end).slice(11)]).toEqual([endDay, "00:00:00"]);
    expect([...spreadOverDays([occ]).keys()]).toHaveLength(days);
  });

  it.each([
    ["zero duration lasts 30 minutes", { start: "2025-05-05T10:00:00", timeZone: "UTC", duration: "PT0S" }, "2025-05-05T10:00:00.000Z", "2025-05-05T10:30:00.000Z"],
    ["server instants win", { start: "2025-05-05T10:00:00", timeZone: "UTC", duration: "PT1H", utcStart: "2025-05-05T12:00:00Z", utcEnd: "2025-05-05T12:20:00Z" }, "2025-05-05T12:00:00.000Z", "2025-05-05T12:20:00.000Z"],
    ["an end before the start", { start: "2025-05-05T10:00:00", timeZone: "UTC", utcEnd: "2025-05-05T09:00:00Z" }, "2025-05-05T10:00:00.000Z", "2025-05-05T10:30:00.000Z"],
  ])("timed: %s", (_, ev, start, end) => {
    const occ = occurrenceOf({ id: "e1", recurrenceId: "2025-05-05T10:00:00", ...ev });
    expect([occ.start.toISOString(), occ.end.toISOString(), occ.key]).toEqual([start, end, "e12025-05-05T10:00:00"]);
  });

  it("spreads a 100-day event over its first 62 days only, all-day ones first", () => {
    const long = occurrenceOf({ id: "long", start: "2025-03-01T08:00:00", duration: "P100D" });
    const early = occurrenceOf({ id: "early", start: "2025-03-01T07:00:00", duration: "PT1H" });
    const allDay = occurrenceOf({ id: "day", start: "2025-03-01T00:00:00", showWithoutTime: true });
    const days = spreadOverDays([long, early, allDay]);
    expect(days.size).toBe(62);
    expect([...days.keys()].at(-1)).toBe("2025-05-01");
    expect(days.get("2025-03-01")?.map((o) => o.key)).toEqual(["day", "early", "long"]);
  });

  it("ends a timed event at midnight on the day before", () => {
    const occ = occurrenceOf({ id: "e", start: "2025-03-29T22:00:00", duration: "PT2H" });
    expect([...spreadOverDays([occ]).keys()]).toEqual(["2025-03-29"]);
  });
});

describe("days and ranges", () => {
  it("keeps the local hour over a clock change and drops seconds", () => {
    const moved = addDays(new Date(2025, 2, 29, 9, 30, 45), 1);
    expect(localDateTime(moved)).toBe("2025-03-30T09:30:00");
    expect(localDateTime(addDays(new Date(2025, 10, 1, 9, 30), 1))).toBe("2025-11-02T09:30:00");
  });

  it.each([
    ["2025-01-01", 1],
    ["2024-12-30", 1],
    ["2021-01-03", 53],
    ["2026-12-31", 53],
  ])("week number of %s is %s", (day, week) => {
    expect(isoWeek(new Date(`${day}T12:00`))).toBe(week);
  });

  it.each([
    ["month", "2025-03-19", "2025-02-24", "2025-04-07"],
    ["week", "2025-03-19", "2025-03-17", "2025-03-24"],
    ["workweek", "2025-03-23", "2025-03-17", "2025-03-22"],
    ["list", "2025-03-19", "2025-03-19", "2025-04-18"],
    ["agenda", "2025-03-19", "2025-03-17", "2025-04-28"],
    ["three", "2025-03-30", "2025-03-30", "2025-04-02"],
    ["day", "2025-11-02", "2025-11-02", "2025-11-03"],
  ] as [CalendarView, string, string, string][])("%s range around %s", (view, cursor, from, to) => {
    const range = viewRange(view, new Date(`${cursor}T15:00`));
    expect([localDateTime(range.from), localDateTime(range.to)]).toEqual([`${from}T00:00:00`, `${to}T00:00:00`]);
  });

  it("keeps the agenda's anchor while the cursor stays within its 42 days", () => {
    const anchor = new Date(2025, 2, 17);
    expect(dayKey(viewRange("agenda", new Date(2025, 3, 27), anchor).from)).toBe("2025-03-17");
    expect(dayKey(viewRange("agenda", new Date(2025, 3, 28), anchor).from)).toBe("2025-04-28");
  });
});

describe("time grid", () => {
  it.each([
    ["dragged to 23:50 with 30 minutes stops at 23:30", 23 * 60 + 20, 30, 30, 23 * 60 + 30],
    ["dragged above midnight stops at 00:00", 30, -45, 60, 0],
    ["a plain move", 600, 15, 60, 615],
  ])("move: %s", (_, start, delta, length, result) => {
    expect(movedStart(start, delta, length)).toBe(result);
  });

  it.each([
    [600, 660, -120, 615],
    [600, 660, 900, 1440],
  ])("resize from %s–%s by %s ends at %s", (start, end, delta, result) => {
    expect(resizedEnd(start, end, delta)).toBe(result);
  });

  it.each([
    [0, 0],
    [27, 0],
    [28, 30],
    [24 * 56 - 1, 1410],
  ])("a click %s px down starts at minute %s", (y, minute) => {
    expect(slotStart(y)).toBe(minute);
  });
});

describe("the device's zone", () => {
  it.each([
    ["Asia/Tokyo", "2025-03-31", "07:30", "2025-03-30T15:00:00.000Z"],
    ["America/Los_Angeles", "2025-03-30", "15:30", "2025-03-30T07:00:00.000Z"],
    ["Europe/Berlin", "2025-03-31", "00:30", "2025-03-30T22:00:00.000Z"],
  ])("is followed at once when it changes to %s", (zone, day, time, midnight) => {
    const before = process.env.TZ;
    const instant = new Date("2025-03-30T22:30:00Z");
    // Read once in the zone before, so that anything kept from it is in place.
    dayKey(instant);
    try {
      process.env.TZ = zone;
      expect([dayKey(instant), timeText(instant), dayStart(instant).toISOString(), localDateTime(instant)]).toEqual([day, time, midnight, `${day}T${time}:00`]);
    } finally {
      process.env.TZ = before;
    }
  });
});

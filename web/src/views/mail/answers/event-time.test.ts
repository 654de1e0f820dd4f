import { describe, expect, it } from "vitest";
import { eventStart, eventTimeRange, parseDuration } from "./event-time";

describe("eventStart", () => {
  it.each([
    ["2026-06-01T10:00:00", "UTC", "2026-06-01T10:00:00.000Z"],
    ["2026-06-01T10:00:00", "etc/utc", "2026-06-01T10:00:00.000Z"],
    ["2026-06-01T10:00", "GMT", "2026-06-01T10:00:00.000Z"],
    ["2026-06-01T10:00:00", "z", "2026-06-01T10:00:00.000Z"],
    ["2026-06-01T10:00:00", "Europe/Berlin", "2026-06-01T08:00:00.000Z"],
    ["2026-01-15T10:00:00", "Europe/Berlin", "2026-01-15T09:00:00.000Z"],
    // The night the clocks go forward: 03:30 exists, the day's offset is +2.
    ["2026-03-29T03:30:00", "Europe/Berlin", "2026-03-29T01:30:00.000Z"],
    ["2026-03-29T01:30:00", "Europe/Berlin", "2026-03-29T00:30:00.000Z"],
    ["2026-10-25T12:00:00", "America/New_York", "2026-10-25T16:00:00.000Z"],
  ])("%s in %s is %s", (start, zone, instant) => {
    expect(eventStart(start, zone)?.toISOString()).toBe(instant);
  });

  it("reads a start without zone, or in an unknown zone, as the device's time", () => {
    const local = new Date(2026, 5, 1, 10, 0, 0).toISOString();
    expect(eventStart("2026-06-01T10:00:00", undefined)?.toISOString()).toBe(local);
    expect(eventStart("2026-06-01T10:00:00", "Mars/Olympus")?.toISOString()).toBe(local);
  });

  it.each(["2026-06-01", "2026-13-01T10:00:00", "gestern", "2026-06-01T25:00:00"])("refuses %s", (start) => {
    expect(eventStart(start, "UTC")).toBeNull();
  });
});

describe("parseDuration", () => {
  it.each([
    ["PT1H", 0, 3_600_000],
    ["P1D", 1, 86_400_000],
    ["P1W", 7, 604_800_000],
    ["P2DT3H30M15S", 2, 2 * 86_400_000 + 12_615_000],
    ["PT90M", 0, 5_400_000],
  ])("%s", (text, days, ms) => {
    expect(parseDuration(text)).toEqual({ days, ms });
  });

  it.each(["P", "PT", "1H", "P1Y", "", 5, null])("refuses %s", (text) => {
    expect(parseDuration(text)).toBeNull();
  });
});

describe("eventTimeRange", () => {
  const long = (y: number, m: number, d: number) =>
    new Date(y, m - 1, d).toLocaleDateString("de-DE", { weekday: "long", day: "numeric", month: "long", year: "numeric" });

  it.each([
    ["P2D", `${long(2026, 7, 1)} – ${long(2026, 7, 2)}`],
    ["P1D", long(2026, 7, 1)],
    [undefined, long(2026, 7, 1)],
    ["PT5H", long(2026, 7, 1)],
    ["P1W", `${long(2026, 7, 1)} – ${long(2026, 7, 7)}`],
  ])("an all-day event lasting %s", (duration, text) => {
    expect(eventTimeRange({ start: "2026-07-01T00:00:00", showWithoutTime: true, duration }, "de-DE")).toBe(text);
  });

  it("shows a timed event as its day and the hours it spans, in the device's time", () => {
    const start = new Date(Date.UTC(2026, 6, 1, 8, 0));
    const end = new Date(Date.UTC(2026, 6, 1, 9, 30));
    const hm = (d: Date) => d.toLocaleTimeString("de-DE", { hour: "2-digit", minute: "2-digit" });
    const day = start.toLocaleDateString("de-DE", { weekday: "long", day: "numeric", month: "long", year: "numeric" });
    expect(eventTimeRange({ start: "2026-07-01T10:00:00", timeZone: "Europe/Berlin", duration: "PT1H30M" }, "de-DE")).toBe(
      `${day}, ${hm(start)} bis ${hm(end)}`,
    );
    const hourLater = new Date(start.getTime() + 3_600_000);
    expect(eventTimeRange({ start: "2026-07-01T08:00:00", timeZone: "UTC" }, "de-DE")).toBe(`${day}, ${hm(start)} bis ${hm(hourLater)}`);
  });

  it("has no line for an event without a readable start", () => {
    expect(eventTimeRange({ title: "x" } as never)).toBeNull();
    expect(eventTimeRange({ start: "morgen" })).toBeNull();
  });
});

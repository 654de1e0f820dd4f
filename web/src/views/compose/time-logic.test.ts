import { describe, expect, it } from "vitest";
import { busyIntervals, freeSlots, fromFields, isoSeconds, presets, slotCalls, slotsText, timeProblem } from "./time-logic";
import { COMPOSE_TEXTS } from "./texts";

// Friday 11 December 2026, 15:20 local time.
const friday = new Date(2026, 11, 11, 15, 20);

describe("presets", () => {
  it.each([
    ["Friday afternoon", friday, [["tonight", 11, 18], ["tomorrow", 12, 8], ["monday", 14, 8]]],
    ["Friday 17:40: tonight too close", new Date(2026, 11, 11, 17, 40), [["tomorrow", 12, 8], ["monday", 14, 8]]],
    ["Sunday: no Monday preset", new Date(2026, 11, 13, 9, 0), [["tonight", 13, 18], ["tomorrow", 14, 8]]],
    ["Monday: the next Monday", new Date(2026, 11, 14, 9, 0), [["tonight", 14, 18], ["tomorrow", 15, 8], ["monday", 21, 8]]],
  ])("%s", (_name, now, expected) => {
    expect(presets(now).map((p) => [p.key, p.at.getDate(), p.at.getHours()])).toEqual(expected);
  });
});

describe("chosen time", () => {
  it.each([
    [59_999, "Dieser Zeitpunkt liegt zu nah oder in der Vergangenheit."],
    [-5, "Dieser Zeitpunkt liegt zu nah oder in der Vergangenheit."],
    [60_000, null],
    [604_500_000, null],
    [604_500_001, "Das geht höchstens 7 Tage im Voraus."],
  ])("%i ms ahead", (ms, problem) => expect(timeProblem(new Date(friday.getTime() + ms), friday)).toBe(problem));
  it.each([
    ["2026-12-12", "08:00", new Date(2026, 11, 12, 8, 0)],
    ["2026-02-30", "08:00", null],
    ["2026-12-12", "24:00", null],
    ["", "08:00", null],
  ])("fields %s %s", (date, time, expected) => expect(fromFields(date, time)).toEqual(expected));
  it("writes ISO without milliseconds", () => expect(isoSeconds(new Date(Date.UTC(2026, 0, 5, 7, 0, 0, 123)))).toBe("2026-01-05T07:00:00Z"));
});

describe("free slots", () => {
  const iso = (d: Date) => d.toISOString();
  it("start on the Monday after a Friday afternoon, skipping busy hours", () => {
    const busy = busyIntervals([
      { "@type": "Event", utcStart: iso(new Date(2026, 11, 14, 8, 0)), utcEnd: iso(new Date(2026, 11, 14, 9, 30)) },
      { "@type": "Event", utcStart: iso(new Date(2026, 11, 15, 8, 0)), utcEnd: iso(new Date(2026, 11, 15, 9, 0)), freeBusyStatus: "free" },
      { "@type": "Event", utcStart: iso(new Date(2026, 11, 16, 8, 0)), utcEnd: iso(new Date(2026, 11, 16, 17, 0)), status: "cancelled" },
      { "@type": "Task", utcStart: iso(new Date(2026, 11, 16, 8, 0)), utcEnd: iso(new Date(2026, 11, 16, 9, 0)) },
    ]);
    expect(freeSlots(friday, busy).map(([s, e]) => [s.getDate(), s.getHours(), e.getHours()])).toEqual([
      [14, 10, 11],
      [15, 8, 9],
      [16, 8, 9],
    ]);
  });
  it("skips full days and honours the working hours", () => {
    const full = busyIntervals([{ utcStart: iso(new Date(2026, 11, 14, 0, 0)), utcEnd: iso(new Date(2026, 11, 15, 0, 0)) }]);
    const slots = freeSlots(friday, full, { workDays: [1, 3], workStart: 9, workEnd: 10 });
    expect(slots.map(([s]) => [s.getDate(), s.getHours()])).toEqual([
      [16, 9],
      [21, 9],
      [23, 9],
    ]);
    expect(freeSlots(friday, [], { workDays: [1], workStart: 16, workEnd: 16 })).toEqual([]);
  });
  it("writes the slots as text", () => {
    expect(slotsText([[new Date(2026, 11, 14, 10), new Date(2026, 11, 14, 11)]])).toBe("Ich hätte an diesen Terminen Zeit:\n• Montag, 14. Dezember, 10:00 – 11:00");
    expect(slotsText([])).toBe("In den nächsten zwei Wochen ist nichts frei.");
    const slot: [Date, Date][] = [[new Date(2026, 11, 14, 10), new Date(2026, 11, 14, 11)]];
    expect(slotsText(slot, COMPOSE_TEXTS.en, "en-GB")).toBe("I would be available at these times:\n• Monday 14 December, 10:00 – 11:00");
    expect(slotsText(slot, COMPOSE_TEXTS.nl, "nl-NL")).toBe("Ik heb op deze momenten tijd:\n• maandag 14 december, 10:00 – 11:00");
  });
});

it("reads the next 15 days of events, recurrences expanded", () => {
  const [query, get] = slotCalls(new Date(Date.UTC(2026, 11, 11, 14, 20, 5, 900)));
  expect(query).toEqual(["CalendarEvent/query", { filter: { after: "2026-12-11T14:20:05Z", before: "2026-12-26T14:20:05Z" }, expandRecurrences: true }, "q"]);
  expect(get[1]).toMatchObject({ "#ids": { resultOf: "q", path: "/ids" } });
});

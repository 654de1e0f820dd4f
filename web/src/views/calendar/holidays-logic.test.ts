import { describe, expect, it } from "vitest";
import { easterSunday, holidaySetting, holidaysOf } from "./holidays-logic";

const NATIONWIDE_2025 = [
  "2025-01-01 newYear",
  "2025-04-18 goodFriday",
  "2025-04-21 easterMonday",
  "2025-05-01 labourDay",
  "2025-05-29 ascension",
  "2025-06-09 whitMonday",
  "2025-10-03 germanUnity",
  "2025-12-25 christmasDay",
  "2025-12-26 boxingDay",
];

function listed(year: number, setting: Parameters<typeof holidaysOf>[1]): string[] {
  return holidaysOf(year, setting).map((h) => `${h.day} ${h.key}`);
}

describe("holidays", () => {
  it.each([
    [2024, 3, 31],
    [2025, 4, 20],
    [2026, 4, 5],
    [2038, 4, 25],
    [2285, 3, 22],
  ])("Easter Sunday %s is %s/%s", (year, month, day) => {
    expect(easterSunday(year)).toEqual({ month, day });
  });

  it.each([
    ["all", NATIONWIDE_2025],
    ["none", []],
    ["BY", [...NATIONWIDE_2025, "2025-01-06 epiphany", "2025-06-19 corpusChristi", "2025-11-01 allSaints"]],
    ["SN", [...NATIONWIDE_2025, "2025-10-31 reformation", "2025-11-19 repentance"]],
    ["BB", [...NATIONWIDE_2025, "2025-04-20 easterSunday", "2025-06-08 whitSunday", "2025-10-31 reformation"]],
    ["TH", [...NATIONWIDE_2025, "2025-09-20 childrensDay", "2025-10-31 reformation"]],
  ] as const)("2025 with %s", (setting, days) => {
    expect(listed(2025, setting)).toEqual([...days].sort());
  });

  it.each([
    [2023, "2023-11-22"],
    [2024, "2024-11-20"],
    [2026, "2026-11-18"],
    [2027, "2027-11-17"],
  ])("Buß- und Bettag %s falls on %s, the Wednesday before 23 November", (year, day) => {
    expect(holidaysOf(year, "SN").find((h) => h.key === "repentance")?.day).toBe(day);
  });

  it.each([
    ["HE", "HE"],
    ["none", "none"],
    ["XX", "all"],
    [undefined, "all"],
  ])("setting %s reads as %s", (stored, setting) => {
    expect(holidaySetting(stored)).toBe(setting);
  });
});

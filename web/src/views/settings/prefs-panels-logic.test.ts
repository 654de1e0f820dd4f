import { describe, expect, it } from "vitest";
import type { RouteView } from "../../lib/model";
import { endHours, meetLinkToStore, moveRailItem, startHours, toggleWorkDay, withRailShown } from "./prefs-panels-logic";

describe("toggleWorkDay", () => {
  it.each([
    { days: [1, 2, 3, 4, 5], day: 6, out: [1, 2, 3, 4, 5, 6] },
    { days: [1, 2, 3, 4, 5], day: 0, out: [0, 1, 2, 3, 4, 5] },
    { days: [1, 2, 3, 4, 5], day: 3, out: [1, 2, 4, 5] },
    { days: [2, 4], day: 4, out: [2] },
    // the last remaining day cannot be switched off
    { days: [4], day: 4, out: [4] },
    { days: [4], day: 1, out: [1, 4] },
  ])("$days with $day switched → $out", ({ days, day, out }) => {
    expect(toggleWorkDay(days, day)).toEqual(out);
  });
});

describe("work hours", () => {
  it("keeps the start below the end and the end after the start", () => {
    expect(startHours(1)).toEqual([0]);
    expect(startHours(24)).toHaveLength(24);
    expect(endHours(23)).toEqual([24]);
    expect(endHours(0)).toEqual(Array.from({ length: 24 }, (_, h) => h + 1));
  });
});

describe("meetLinkToStore", () => {
  it.each([
    ["", ""],
    ["   ", ""],
    ["https://zoom.example/j/123", "https://zoom.example/j/123"],
    ["  https://teams.example/l/meetup  ", "https://teams.example/l/meetup"],
    ["http://zoom.example/j/123", null],
    ["javascript:alert(1)", null],
    ["zoom.example/j/123", null],
    ["https://", null],
    ["https://zoom.example/a b", null],
    ['https://x.example/"><script>', null],
  ])("%j → %j", (typed, out) => {
    expect(meetLinkToStore(typed)).toBe(out);
  });
});

describe("moveRailItem", () => {
  const all: RouteView[] = ["mail", "calendar", "contacts", "tasks", "archive", "files", "admin"];
  it.each<{ shown: RouteView[]; item: RouteView; step: -1 | 1; out: RouteView[] | null }>([
    { shown: all, item: "contacts", step: -1, out: ["mail", "contacts", "calendar", "tasks", "archive", "files", "admin"] },
    { shown: all, item: "mail", step: 1, out: ["calendar", "mail", "contacts", "tasks", "archive", "files", "admin"] },
    { shown: all, item: "mail", step: -1, out: null },
    { shown: all, item: "admin", step: 1, out: null },
    // without calendar, contacts and tasks the move skips them and leaves them in place
    { shown: ["mail", "archive", "files", "admin"], item: "archive", step: -1, out: ["archive", "calendar", "contacts", "tasks", "mail", "files", "admin"] },
    { shown: ["mail", "archive", "files", "admin"], item: "tasks", step: -1, out: null },
  ])("$item by $step", ({ shown, item, step, out }) => {
    expect(moveRailItem(all, shown, item, step)).toEqual(out);
  });
});

describe("withRailShown", () => {
  it.each<{ hidden: string[]; item: RouteView; show: boolean; out: string[] }>([
    { hidden: [], item: "files", show: false, out: ["files"] },
    { hidden: ["files", "admin"], item: "files", show: true, out: ["admin"] },
    { hidden: ["files"], item: "files", show: false, out: ["files"] },
    { hidden: [], item: "mail", show: false, out: [] },
  ])("$item shown=$show", ({ hidden, item, show, out }) => {
    expect(withRailShown(hidden, item, show)).toEqual(out);
  });
});

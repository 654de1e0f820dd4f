import { describe, expect, it } from "vitest";
import { MONTH_SWIPE, STRIP_SWIPE, monthSwipeCursor, phoneCell, phoneCellLines, phoneTitle, swipeKind, swipeStep } from "./phone-logic";
import { dayKey } from "./time-logic";

describe("swipes", () => {
  it.each([
    ["strip: 9 px sideways is not yet recognised", STRIP_SWIPE, 9, 2, null],
    ["strip: 10 px sideways is a swipe", STRIP_SWIPE, -10, 3, "swipe"],
    ["strip: mostly downwards is a scroll", STRIP_SWIPE, 10, 12, "other"],
    ["strip: as much down as sideways is a scroll", STRIP_SWIPE, 12, -12, "other"],
    ["month: 7 px down is not yet recognised", MONTH_SWIPE, 1, 7, null],
    ["month: 8 px up is a swipe", MONTH_SWIPE, 2, -8, "swipe"],
    ["month: mostly sideways is something else", MONTH_SWIPE, 9, 4, "other"],
  ] as const)("%s", (_, rule, dx, dy, kind) => {
    expect(swipeKind(rule, dx, dy)).toBe(kind);
  });

  it.each([
    ["strip: 47 px left does nothing", STRIP_SWIPE, -47, 0, 0],
    ["strip: 48 px left goes on", STRIP_SWIPE, -48, 5, 1],
    ["strip: 60 px right goes back", STRIP_SWIPE, 60, -5, -1],
    ["month: 47 px up does nothing", MONTH_SWIPE, 0, -47, 0],
    ["month: 48 px up goes on", MONTH_SWIPE, 10, -48, 1],
    ["month: 80 px down goes back", MONTH_SWIPE, -3, 80, -1],
    ["month: sideways only does nothing", MONTH_SWIPE, 90, 0, 0],
  ] as const)("%s", (_, rule, dx, dy, step) => {
    expect(swipeStep(rule, dx, dy)).toBe(step);
  });
});

describe("month swipe cursor", () => {
  const now = new Date(2025, 4, 20, 15, 30);
  it.each([
    ["into the current month: today", new Date(2025, 3, 9), 1, "2025-05-20"],
    ["back into the current month: today", new Date(2025, 5, 1), -1, "2025-05-20"],
    ["into another month: its 1st", new Date(2025, 4, 20), 1, "2025-06-01"],
    ["back over the year: the 1st of December", new Date(2025, 0, 31), -1, "2024-12-01"],
    ["the same month a year later is not the current one", new Date(2026, 3, 1), 1, "2026-05-01"],
  ] as const)("%s", (_, cursor, step, day) => {
    const moved = monthSwipeCursor(cursor, step, now);
    expect(dayKey(moved)).toBe(day);
    expect([moved.getHours(), moved.getMinutes()]).toEqual([0, 0]);
  });
});

describe("phone month cells", () => {
  it.each([
    // (grid height − 5) / 6 is the cell; 32 px for the day, 16 px a line.
    [245, 0],
    [390, 2],
    [388, 1],
    [677, 5],
    [100, 0],
  ])("a grid %i px high fits %i lines", (height, lines) => {
    expect(phoneCellLines(height)).toBe(lines);
  });

  it.each([
    ["pills as many as fit, the rest as +n", 5, 3, { kind: "pills", shown: 3, more: 2 }],
    ["fewer occurrences than lines", 1, 4, { kind: "pills", shown: 1, more: 0 }],
    ["one line: up to three dots", 5, 1, { kind: "dots", shown: 3, more: 2 }],
    ["no line: dots for two", 2, 0, { kind: "dots", shown: 2, more: 0 }],
    ["an empty day", 0, 3, { kind: "pills", shown: 0, more: 0 }],
  ] as const)("%s", (_, count, lines, cell) => {
    expect(phoneCell(count, lines)).toEqual(cell);
  });
});

describe("phone title", () => {
  const now = new Date(2025, 4, 20);
  it.each([
    ["de", new Date(2025, 2, 9), "März"],
    ["de", new Date(2024, 2, 9), "März 2024"],
    ["en-GB", new Date(2025, 8, 1), "September"],
    ["en-GB", new Date(2026, 8, 1), "Sept 2026"],
    ["nl", new Date(2025, 0, 1), "Januari"],
  ] as const)("%s %s", (intl, cursor, title) => {
    expect(phoneTitle(cursor, now, intl)).toBe(title);
  });
});

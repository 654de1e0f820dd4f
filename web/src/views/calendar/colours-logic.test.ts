import { describe, expect, it } from "vitest";
import { DARK_SURFACE, contrastRatio, darkThemeColour, occurrenceColour, safeColour } from "./colours-logic";

const ACCENT = "#2563eb";
const cals = [
  { id: "A", name: "Arbeit", color: "#112233", isDefault: true },
  { id: "B", name: "Privat", color: "red;background:url(x)", isDefault: false },
  { id: "C", name: "Team", color: "#F80", isDefault: false },
];

describe("colours", () => {
  it.each([
    ["#abc", "#abc"],
    ["#A1B2C3", "#A1B2C3"],
    ["#abcd", ACCENT],
    ["rgb(1,2,3)", ACCENT],
    ["red", ACCENT],
    ["#123456; color: red", ACCENT],
    [null, ACCENT],
  ])("server colour %j is drawn as %s", (value, colour) => {
    expect(safeColour(value, ACCENT)).toBe(colour);
  });

  it.each([
    ["black, first at 3:1 with 40 % white", "#000000", "#666666"],
    ["short black", "#000", "#666666"],
    ["dark blue, first at 3:1 with 20 % white", "#1a3c8f", "#4863a5"],
    ["orange, already bright enough", "#ff8800", "#ff8800"],
  ])("in the dark theme: %s", (_, colour, dark) => {
    expect(darkThemeColour(colour)).toBe(dark);
    expect(contrastRatio(dark, DARK_SURFACE)).toBeGreaterThanOrEqual(3);
  });

  it.each([
    ["the first chosen calendar", { calendarIds: { X: false, C: true, A: true } }, false, "#F80"],
    ["an unsafe calendar colour", { calendarIds: { B: true } }, false, ACCENT],
    ["an unknown calendar", { calendarIds: { Z: true, A: true } }, false, ACCENT],
    ["no calendar", {}, false, ACCENT],
    ["a dark colour in the dark theme", { calendarIds: { A: true } }, true, darkThemeColour("#112233")],
  ])("%s", (_, ev, dark, colour) => {
    expect(occurrenceColour(ev, cals, ACCENT, dark)).toBe(colour);
  });
});

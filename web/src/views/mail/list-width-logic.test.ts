import { expect, it } from "vitest";
import { clampListWidth, defaultListWidth, storedListWidth } from "./list-width-logic";

it.each<[string | null, number | null]>([
  ["420", 420],
  ["300", 300],
  ["250", null],
  ["breit", null],
  ["", null],
  [null, null],
])("a stored width of %s counts as %s", (text, width) => {
  expect(storedListWidth(text)).toBe(width);
});

it.each<[number, number]>([
  [1280, 340],
  [1920, 390],
])("a window %i px wide starts with a list of %i px", (windowWidth, width) => {
  expect(defaultListWidth(windowWidth)).toBe(width);
});

it.each<[string, number, number, number, number]>([
  ["a width in range stays, rounded", 412.6, 1400, 236, 413],
  ["wider than the window leaves the pane 380 px", 900, 1400, 236, 784],
  ["never narrower than 300", 120, 1400, 236, 300],
  ["a window too small still gives 300", 500, 800, 236, 300],
])("%s", (_, width, windowWidth, left, shown) => {
  expect(clampListWidth(width, windowWidth, left)).toBe(shown);
});

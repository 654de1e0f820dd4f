import { expect, it } from "vitest";
import { isPhone, phoneView } from "./view-logic";

const desktop = { userAgent: "Mozilla/5.0 (X11; Linux x86_64)", platform: "Linux x86_64", maxTouchPoints: 0, width: 1280 };

it.each([
  ["a wide desktop window", desktop, false],
  ["a desktop window 639 px wide", { ...desktop, width: 639 }, true],
  ["a desktop window 640 px wide", { ...desktop, width: 640 }, false],
  ["Android", { ...desktop, userAgent: "Mozilla/5.0 (Linux; Android 14)" }, true],
  ["an iPad that names itself a Mac", { ...desktop, platform: "MacIntel", maxTouchPoints: 5 }, true],
  ["a Mac", { ...desktop, platform: "MacIntel", maxTouchPoints: 0 }, false],
])("%s is a phone: %s", (_, facts, phone) => {
  expect(isPhone(facts)).toBe(phone);
});

it.each([
  ["three", "three"],
  ["month", "month"],
  ["list", "agenda"],
  ["week", "three"],
  ["workweek", "three"],
  ["year", "agenda"],
  [null, "agenda"],
])("stored %s shows %s on a phone", (stored, view) => {
  expect(phoneView(stored)).toBe(view);
});

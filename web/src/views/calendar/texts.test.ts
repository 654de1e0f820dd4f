import { expect, it } from "vitest";
import { CALENDAR_TEXTS } from "./texts";

// Every text's path and its placeholders, in a stable order.
function leaves(value: unknown, path = ""): string[] {
  if (typeof value === "string") return [`${path} ${[...new Set(value.match(/\{\w+\}/g) ?? [])].sort().join(",")}`];
  return Object.entries(value as Record<string, unknown>).flatMap(([k, v]) => leaves(v, `${path}.${k}`));
}

it.each(["en", "nl"] as const)("the %s calendar texts carry the German keys and placeholders", (language) => {
  expect(leaves(CALENDAR_TEXTS[language]).sort()).toEqual(leaves(CALENDAR_TEXTS.de).sort());
});

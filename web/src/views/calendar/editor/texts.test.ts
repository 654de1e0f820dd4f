import { expect, it } from "vitest";
import { EDITOR_TEXTS } from "./texts";

// Every text's path and its placeholders, in a stable order.
function leaves(value: unknown, path = ""): string[] {
  if (typeof value === "string") return [`${path} ${[...new Set(value.match(/\{\w+\}/g) ?? [])].sort().join(",")}`];
  return Object.entries(value as Record<string, unknown>).flatMap(([k, v]) => leaves(v, `${path}.${k}`));
}

it.each(["en", "nl"] as const)("the %s editor texts carry the German keys and placeholders", (language) => {
  expect(leaves(EDITOR_TEXTS[language]).sort()).toEqual(leaves(EDITOR_TEXTS.de).sort());
});

it.each(["de", "en", "nl"] as const)("the %s meeting line starts with one word", (language) => {
  expect(EDITOR_TEXTS[language].form.meetingLine).toMatch(/^[\p{L}\p{N}_-]+$/u);
});

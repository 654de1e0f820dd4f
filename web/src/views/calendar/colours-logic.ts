// The colours occurrences are drawn in. Server colours end up in style
// attributes, so only plain hex colours are taken from it.

import type { Calendar } from "./data-logic";
import type { CalEvent } from "./time-logic";

/** The dark theme's surface the colours are checked against. */
export const DARK_SURFACE = "#141924";

const HEX = /^#(?:[0-9a-f]{3}|[0-9a-f]{6})$/i;

/** A server colour when it is #rgb or #rrggbb, else the fallback. */
export function safeColour(value: unknown, fallback: string): string {
  return typeof value === "string" && HEX.test(value) ? value : fallback;
}

function channels(hex: string): [number, number, number] {
  const digits = hex.length === 4 ? [...hex.slice(1)].map((d) => d + d).join("") : hex.slice(1);
  return [0, 2, 4].map((i) => parseInt(digits.slice(i, i + 2), 16)) as [number, number, number];
}

function luminance([r, g, b]: [number, number, number]): number {
  const lin = (c: number) => {
    const s = c / 255;
    return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
}

/** The WCAG contrast ratio of two hex colours. */
export function contrastRatio(a: string, b: string): number {
  const [l1, l2] = [luminance(channels(a)), luminance(channels(b))].sort((x, y) => y - x);
  return (l1 + 0.05) / (l2 + 0.05);
}

function hex(rgb: number[]): string {
  return `#${rgb.map((c) => Math.round(c).toString(16).padStart(2, "0")).join("")}`;
}

/**
 * A colour for the dark theme: one below 3:1 against the dark surface is mixed
 * toward white in 5 % steps up to 45 %, the first step reaching 3:1 used.
 * Other values are given back as they are.
 */
export function darkThemeColour(colour: string): string {
  if (!HEX.test(colour) || contrastRatio(colour, DARK_SURFACE) >= 3) return colour;
  const rgb = channels(colour);
  let mixed = colour;
  for (let step = 1; step <= 9; step++) {
    const share = step * 0.05;
    mixed = hex(rgb.map((c) => c + (255 - c) * share));
    if (contrastRatio(mixed, DARK_SURFACE) >= 3) break;
  }
  return mixed;
}

/** The colour of an occurrence: its first chosen calendar's (checked), else the accent. */
export function occurrenceColour(ev: CalEvent, cals: readonly Calendar[], accent: string, dark: boolean): string {
  const ids = ev.calendarIds;
  const first = ids && typeof ids === "object" ? Object.entries(ids).find(([, on]) => on === true)?.[0] : undefined;
  const cal = first !== undefined ? cals.find((c) => c.id === first) : undefined;
  const colour = cal ? safeColour(cal.color, accent) : accent;
  return dark ? darkThemeColour(colour) : colour;
}

// The rules of the settings tabs that only set preferences: work days and
// hours, the own meeting link, and the order and visibility of the rail.

import { validatePrefs } from "../../lib/prefs";
import type { RouteView } from "../../lib/model";

/** The week as the calendar tab shows it, Monday first (JavaScript day numbers). */
export type WeekDay = "mon" | "tue" | "wed" | "thu" | "fri" | "sat" | "sun";

/** The days of the week from Monday, each with its number (0 is Sunday) and its key in the texts. */
export const WEEK: readonly { day: number; key: WeekDay }[] = [
  { day: 1, key: "mon" },
  { day: 2, key: "tue" },
  { day: 3, key: "wed" },
  { day: 4, key: "thu" },
  { day: 5, key: "fri" },
  { day: 6, key: "sat" },
  { day: 0, key: "sun" },
];

/** The work days with `day` switched; the last remaining day stays on. */
export function toggleWorkDay(days: readonly number[], day: number): number[] {
  const on = days.includes(day);
  if (on && days.length === 1) return [...days];
  const next = on ? days.filter((d) => d !== day) : [...days, day];
  return next.sort((a, b) => a - b);
}

/** The hours a work day may start at (0–23, before `end`) and end at (after `start`, up to 24). */
export function startHours(end: number): number[] {
  return Array.from({ length: 24 }, (_, h) => h).filter((h) => h < end);
}
export function endHours(start: number): number[] {
  return Array.from({ length: 24 }, (_, h) => h + 1).filter((h) => h > start);
}

/** The link to store for what was typed: "" for nothing, the link when it is https, else null. */
export function meetLinkToStore(typed: string): string | null {
  const link = typed.trim();
  if (link === "") return "";
  const stored = validatePrefs({ meetLink: link }).meetLink;
  return stored === link ? stored : null;
}

/**
 * The rail's order after moving `item` one place up (-1) or down (+1) among
 * the `shown` items of `order`; items not shown keep their places. Null when
 * it is already at that end.
 */
export function moveRailItem(order: readonly RouteView[], shown: readonly RouteView[], item: RouteView, step: -1 | 1): RouteView[] | null {
  const at = order.indexOf(item);
  if (at < 0 || !shown.includes(item)) return null;
  let other = at + step;
  while (other >= 0 && other < order.length && !shown.includes(order[other])) other += step;
  if (other < 0 || other >= order.length) return null;
  const next = [...order];
  [next[at], next[other]] = [next[other], next[at]];
  return next;
}

/** The hidden rail items after switching `item` on or off; mail always stays. */
export function withRailShown(hidden: readonly string[], item: RouteView, show: boolean): string[] {
  const rest = hidden.filter((k) => k !== item);
  return show || item === "mail" ? rest : [...rest, item];
}

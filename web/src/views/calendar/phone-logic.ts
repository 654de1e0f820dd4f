// The phone calendar's gestures and sizes: when a touch movement counts as a
// swipe of the week strip or the month, which way it steps, the day a month
// swipe lands on, how much a month cell shows and the head's title. DOM-free.

import { dayStart } from "./time-logic";
import { stepCursor } from "./layout-logic";

/** A swipe along one axis: recognised after `recognisePx` of mostly movement along it, taken from `minimumPx`. */
export type SwipeRule = { axis: "x" | "y"; recognisePx: number; minimumPx: number };

/** The week strip: sideways, recognised after 10 px, at least 48 px. */
export const STRIP_SWIPE: SwipeRule = { axis: "x", recognisePx: 10, minimumPx: 48 };
/** The month: up or down, recognised after 8 px, at least 48 px. */
export const MONTH_SWIPE: SwipeRule = { axis: "y", recognisePx: 8, minimumPx: 48 };

/** How long the month slides when it moves, in ms. */
export const MONTH_SLIDE_MS = 260;

/**
 * What a movement of (dx, dy) from the touch's start is so far: null while it
 * is shorter than the rule's recognition distance on both axes, then "swipe"
 * when it went more along the rule's axis than across it, else "other" (a
 * scroll, which the swipe then leaves alone).
 */
export function swipeKind(rule: SwipeRule, dx: number, dy: number): "swipe" | "other" | null {
  if (Math.max(Math.abs(dx), Math.abs(dy)) < rule.recognisePx) return null;
  const along = Math.abs(rule.axis === "x" ? dx : dy);
  const across = Math.abs(rule.axis === "x" ? dy : dx);
  return along > across ? "swipe" : "other";
}

/**
 * The step of a recognised swipe ending at (dx, dy): 0 below the rule's
 * minimum along its axis, 1 (on) for a movement left or up, -1 (back) for one
 * right or down.
 */
export function swipeStep(rule: SwipeRule, dx: number, dy: number): -1 | 0 | 1 {
  const along = rule.axis === "x" ? dx : dy;
  if (Math.abs(along) < rule.minimumPx) return 0;
  return along < 0 ? 1 : -1;
}

/** The cursor after a month swipe: today when the month moved to is the current one, else its 1st. */
export function monthSwipeCursor(cursor: Date, step: 1 | -1, now: Date): Date {
  const first = stepCursor("month", cursor, step);
  return first.getFullYear() === now.getFullYear() && first.getMonth() === now.getMonth() ? dayStart(now) : first;
}

/** Lines of event pills in a phone month cell of a grid `gridHeight` px high (six rows, 5 px of borders). */
export function phoneCellLines(gridHeight: number): number {
  const cell = (gridHeight - 5) / 6;
  return Math.max(0, Math.floor((cell - 32) / 16));
}

/**
 * What a phone month cell shows of `count` occurrences: as many pills as
 * lines fit, or, when fewer than 2 lines fit, up to 3 dots; the rest as "+n".
 */
export function phoneCell(count: number, lines: number): { kind: "pills" | "dots"; shown: number; more: number } {
  const kind = lines >= 2 ? "pills" : "dots";
  const shown = Math.min(count, kind === "pills" ? lines : 3);
  return { kind, shown, more: count - shown };
}

/**
 * The phone head's title: the month's name with an upper-case first letter;
 * the short month and the year when the cursor is not in the current year.
 */
export function phoneTitle(cursor: Date, now: Date, intl: string): string {
  const text =
    cursor.getFullYear() === now.getFullYear()
      ? cursor.toLocaleDateString(intl, { month: "long" })
      : cursor.toLocaleDateString(intl, { month: "short", year: "numeric" });
  return text.charAt(0).toLocaleUpperCase(intl) + text.slice(1);
}

// Which calendar view shows: the phone test and the stored view names.

import type { CalendarView } from "./time-logic";

export type DeviceFacts = { userAgent: string; platform: string; maxTouchPoints: number; width: number };

/** A touch device, or a window at most 639 px wide. */
export function isPhone({ userAgent, platform, maxTouchPoints, width }: DeviceFacts): boolean {
  return /iPhone|iPad|iPod|Android/.test(userAgent) || (platform === "MacIntel" && maxTouchPoints > 1) || width <= 639;
}

/** The phone view from the stored value: desktop names mapped, anything else the agenda. */
export function phoneView(stored: string | null): CalendarView {
  if (stored === "agenda" || stored === "day" || stored === "three" || stored === "month") return stored;
  if (stored === "week" || stored === "workweek") return "three";
  return "agenda";
}

export type DesktopView = "day" | "workweek" | "week" | "month" | "list";

/**
 * The desktop view shown: the stored one (phone names mapped, anything else
 * the month), narrowed by the window: at most 639 px the week views show as a
 * day, at most 899.98 px the week shows as the work week unless the user
 * picked the week in this visit.
 */
export function desktopView(stored: string | null, width: number, pickedWeek: boolean): DesktopView {
  const mapped = stored === "agenda" ? "list" : stored === "three" ? "day" : stored;
  const view: DesktopView = mapped === "day" || mapped === "workweek" || mapped === "week" || mapped === "month" || mapped === "list" ? mapped : "month";
  if (width <= 639 && (view === "week" || view === "workweek")) return "day";
  if (width <= 899.98 && view === "week" && !pickedWeek) return "workweek";
  return view;
}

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

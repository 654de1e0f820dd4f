// Pure rules of the app shell: the rail's items, the title's unread prefix,
// the drag reference of a mail, and the narrow-window test.

import { useEffect, useState } from "react";
import { orderByRail } from "../lib/prefs";
import type { RouteView } from "./bootstrap";

export const RAIL_ITEMS: readonly RouteView[] = ["mail", "calendar", "contacts", "tasks", "archive", "files", "admin"];
export const RAIL_PATHS: Record<RouteView, string> = {
  mail: "/mail",
  calendar: "/calendar",
  contacts: "/contacts",
  tasks: "/tasks",
  archive: "/archive",
  files: "/files",
  admin: "/admin",
};
export const BOTTOM_BAR_ITEMS = 4;
export const NARROW_QUERY = "(max-width: 767.98px)";
export const MAIL_REF_TYPE = "application/x-quelmar-mail-ref";

export type RailLayout = { shown: RouteView[]; more: RouteView[] };

/** The rail's items in the user's order; hidden ones (never mail) go to "more". */
export function railLayout(local: boolean, railOrder: readonly string[], railHidden: readonly string[]): RailLayout {
  const items = local ? RAIL_ITEMS.filter((k) => k === "mail") : RAIL_ITEMS;
  const ordered = orderByRail(items, railOrder);
  const hidden = (k: RouteView) => k !== "mail" && railHidden.includes(k);
  return { shown: ordered.filter((k) => !hidden(k)), more: ordered.filter(hidden) };
}

/** The bottom bar keeps the first four shown items; the drawer gets the rest. */
export function bottomBarLayout(layout: RailLayout): { bar: RouteView[]; drawer: RouteView[] } {
  return { bar: layout.shown.slice(0, BOTTOM_BAR_ITEMS), drawer: [...layout.shown.slice(BOTTOM_BAR_ITEMS), ...layout.more] };
}

export const countText = (n: number) => (n > 99 ? "99+" : String(n));

/** The document title with the unread count in front ("(5) …"), or without any at 0. */
export function titleWithCount(title: string, count: number): string {
  const bare = title.replace(/^\(\d+\+?\) /, "");
  return count > 0 ? `(${countText(count)}) ${bare}` : bare;
}

/** A count from an event, answer or cache: a whole number ≥ 0; anything but a number counts as 0. */
export function countOf(value: unknown): number {
  return typeof value === "number" && Number.isFinite(value) && value > 0 ? Math.floor(value) : 0;
}

export type MailRef = { id: string; subject: string; own: boolean };

export function parseMailRef(text: string): MailRef | null {
  try {
    const v = JSON.parse(text) as Record<string, unknown>;
    if (typeof v?.id !== "string") return null;
    return { id: v.id, subject: typeof v.subject === "string" ? v.subject : "", own: v.own === true };
  } catch {
    return null;
  }
}

/** Where a mail dropped on the calendar or tasks item leads. */
export function dropTarget(item: "calendar" | "tasks", ref: MailRef): string {
  const query = new URLSearchParams({ neu: "1", titel: ref.subject });
  if (item === "tasks" && ref.own) query.set("mail", ref.id);
  return `${RAIL_PATHS[item]}?${query.toString().replace(/\+/g, "%20")}`;
}

/** True while the window is phone-wide. */
export function useNarrow(): boolean {
  const query = () => (typeof window.matchMedia === "function" ? window.matchMedia(NARROW_QUERY) : null);
  const [narrow, setNarrow] = useState(() => query()?.matches ?? false);
  useEffect(() => {
    const list = query();
    if (!list) return;
    const update = () => setNarrow(list.matches);
    update();
    list.addEventListener("change", update);
    return () => list.removeEventListener("change", update);
  }, []);
  return narrow;
}

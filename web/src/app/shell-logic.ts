// The app shell's rules, free of the page: the rail's items, the title's
// unread prefix, the drag reference of a mail and the user's display name
// among the identities.

import { countText } from "../lib/counts";
import type { RouteView } from "../lib/model";
import { orderByRail } from "../lib/prefs";
import { RAIL_ITEMS, RAIL_PATHS } from "../lib/routes";
import { displayName } from "../lib/texts/format";
import type { MailRef } from "../lib/mail-ref";

export const BOTTOM_BAR_ITEMS = 4;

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

/** The document title with the unread count in front ("(5) …"), or without any at 0. */
export function titleWithCount(title: string, count: number): string {
  const bare = title.replace(/^\(\d+\+?\) /, "");
  return count > 0 ? `(${countText(count)}) ${bare}` : bare;
}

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

/**
 * The name the shell shows for `user`: the identity with the user's address,
 * else the first one; `own` tells whether it was the user's own.
 */
export function identityName(ids: readonly unknown[], user: string): { shown: string | undefined; own: boolean } {
  const list = ids.filter((i): i is { email?: unknown; name?: unknown } => i !== null && typeof i === "object");
  const own = list.find((i) => typeof i.email === "string" && i.email.toLowerCase() === user.toLowerCase());
  const chosen = own ?? list[0];
  const shown = chosen && typeof chosen.email === "string" ? displayName({ email: chosen.email, name: typeof chosen.name === "string" ? chosen.name : null }) : undefined;
  return { shown, own: own !== undefined };
}


export type FrameKey = { key: string; ctrlKey: boolean; metaKey: boolean; altKey: boolean; inField: boolean };

/**
 * What a key press means to the frame: Ctrl/Cmd+K, and "/" outside fields,
 * go to the search; "?" outside fields opens the shortcut overview.
 */
export function frameKeyAction(press: FrameKey): "search" | "shortcuts" | null {
  const mod = press.ctrlKey || press.metaKey;
  if (mod && !press.altKey && press.key.toLowerCase() === "k") return "search";
  if (mod || press.altKey || press.inField) return null;
  if (press.key === "/") return "search";
  if (press.key === "?") return "shortcuts";
  return null;
}

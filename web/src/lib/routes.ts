// The main views and their paths: one rule says which view a path shows, for
// the screen choice and for the marks of the rail and the bottom bar alike.

import type { RouteView } from "./model";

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

/** The exact paths of the main views. */
export const routeTable: Record<string, RouteView> = Object.fromEntries(RAIL_ITEMS.map((view) => [RAIL_PATHS[view], view]));

/** The view a path shows: the exact path's view; anything else shows the mail view. */
export function viewOfPath(path: string): RouteView {
  return Object.hasOwn(routeTable, path) ? routeTable[path] : "mail";
}

/** The path is the mail view's. */
export function isOnMailPath(path: string = window.location.pathname): boolean {
  return path === "/mail" || path.startsWith("/mail/");
}

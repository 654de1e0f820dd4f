// The settings dialog's tabs: the fixed table of groups and tabs, and which of
// them a device, the account mode and a search text leave visible.

import { settingsTexts } from "./texts";

export const SETTINGS_GROUPS = [
  { group: "account", tabs: ["accounts", "devices"] },
  { group: "mail", tabs: ["general", "senders", "vacation", "signature", "rules", "categories", "snippets", "quick"] },
  { group: "calendar", tabs: ["calendar"] },
  { group: "notifications", tabs: ["notifications"] },
  { group: "security", tabs: ["security", "crypto"] },
  { group: "view", tabs: ["appearance", "rail", "keys", "app"] },
] as const;

export type SettingsGroup = (typeof SETTINGS_GROUPS)[number]["group"];
export type SettingsTab = (typeof SETTINGS_GROUPS)[number]["tabs"][number];

const ALL_TABS: readonly string[] = SETTINGS_GROUPS.flatMap((g) => g.tabs);

/** A tab's title in the page's language. */
export function tabTitle(tab: SettingsTab): string {
  return settingsTexts().tabs[tab];
}

/** Tabs a phone (a touch device or a window at most 639 px wide) does not offer. */
export const PHONE_HIDDEN: readonly SettingsTab[] = ["keys", "rail", "rules", "categories"];
/** Tabs that need the server account, left out in device-only mode. */
export const LOCAL_HIDDEN: readonly SettingsTab[] = ["devices", "senders", "vacation", "rules", "calendar"];

export const DEFAULT_TAB: SettingsTab = "general";

export function isSettingsTab(value: unknown): value is SettingsTab {
  return typeof value === "string" && ALL_TABS.includes(value);
}

/** The tab an opening request names; anything unknown opens the default. */
export function requestedTab(detail: unknown): SettingsTab {
  return isSettingsTab(detail) ? detail : DEFAULT_TAB;
}

export type TabFilter = {
  phone: boolean;
  local: boolean;
  /** The search text ("" shows every tab). */
  search: string;
  /** The catalog texts a tab is found by besides its title. */
  words: (tab: SettingsTab) => readonly string[];
};

export type VisibleGroup = { group: SettingsGroup; title: string; tabs: SettingsTab[] };

function matches(tab: SettingsTab, needle: string, words: TabFilter["words"]): boolean {
  if (needle === "") return true;
  return [tabTitle(tab), ...words(tab)].some((text) => text.toLowerCase().includes(needle));
}

/** The groups with their visible tabs, in table order; groups left empty are left out. */
export function visibleGroups(filter: TabFilter): VisibleGroup[] {
  const needle = filter.search.trim().toLowerCase();
  const out: VisibleGroup[] = [];
  for (const { group, tabs } of SETTINGS_GROUPS) {
    const title = settingsTexts().groups[group];
    const shown = tabs.filter(
      (tab) => !(filter.phone && PHONE_HIDDEN.includes(tab)) && !(filter.local && LOCAL_HIDDEN.includes(tab)) && matches(tab, needle, filter.words),
    );
    if (shown.length > 0) out.push({ group, title, tabs: shown });
  }
  return out;
}

/**
 * The tab to show while searching: the current one while it stays visible or
 * while a panel holds unsaved changes, else the first visible tab (none when
 * nothing matches).
 */
export function tabWhileSearching(current: SettingsTab, groups: readonly VisibleGroup[], dirty: boolean): SettingsTab | null {
  const visible = groups.flatMap((g) => g.tabs);
  if (dirty || visible.includes(current)) return current;
  return visible[0] ?? null;
}

/** The texts a tab is found by besides its title; the swipe texts only on touch screens. */
export function tabWords(touch: boolean): (tab: SettingsTab) => readonly string[] {
  return (tab) => {
    const t = settingsTexts();
    if (tab !== "general") return t.words[tab];
    return [...t.words.general, t.freebusy.text, ...(touch ? [t.general.swipeLeft, t.general.swipeRight] : [])];
  };
}

/** Tabs whose opening request shows the narrow layout's list instead: "general" always, on a phone also these. */
const LIST_ON_PHONE: readonly SettingsTab[] = ["keys", "rail"];

/** Whether the narrow layout opens on the list of groups for a request of `tab`. */
export function opensOnList(tab: SettingsTab, phone: boolean): boolean {
  return tab === DEFAULT_TAB || (phone && LIST_ON_PHONE.includes(tab));
}

/** Tabs whose form the phone saves with a bar at the panel's end instead of the footer. */
const SAVE_BAR_TABS: readonly SettingsTab[] = ["accounts", "vacation"];

export function usesSaveBar(tab: SettingsTab | null, phone: boolean): boolean {
  return phone && tab !== null && SAVE_BAR_TABS.includes(tab);
}

export type ListGroup = VisibleGroup & {
  /** The group's heading; null when its only tab carries the group's own title. */
  heading: string | null;
  /** The privacy row follows the group's tabs. */
  privacy: boolean;
};

/** The narrow layout's list: the visible groups with their headings and the privacy row under security. */
export function listGroups(groups: readonly VisibleGroup[]): ListGroup[] {
  return groups.map((g) => ({
    ...g,
    heading: g.tabs.length === 1 && tabTitle(g.tabs[0]) === g.title ? null : g.title,
    privacy: g.group === "security",
  }));
}

export type RowFacts = { vacationOn: boolean; theme: "light" | "dark" | "system" };

/** The current value a tab's row shows in the list, when it has one. */
export function rowValue(tab: SettingsTab, facts: RowFacts): string | null {
  const t = settingsTexts();
  if (tab === "vacation") return facts.vacationOn ? t.dialog.on : t.dialog.off;
  if (tab === "appearance") return t.themes[facts.theme];
  return null;
}

/**
 * Where a key moves the focus in a list of `count` tabs from position `from`:
 * the arrow keys to the neighbour (wrapping at the ends), Home and End to the
 * first and last; null for any other key.
 */
export function tabKeyTarget(key: string, from: number, count: number): number | null {
  if (count === 0) return null;
  if (key === "ArrowDown" || key === "ArrowRight") return (from + 1) % count;
  if (key === "ArrowUp" || key === "ArrowLeft") return (from - 1 + count) % count;
  if (key === "Home") return 0;
  if (key === "End") return count - 1;
  return null;
}

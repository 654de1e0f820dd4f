// The settings dialog's tabs: the fixed table of groups and tabs, and which of
// them a device, the account mode and a search text leave visible.

import { FREEBUSY_TEXT } from "./security-logic";

export const SETTINGS_GROUPS = [
  { group: "account", title: "Konten", tabs: ["accounts", "devices"] },
  { group: "mail", title: "Mail", tabs: ["general", "senders", "vacation", "signature", "rules", "categories", "snippets", "quick"] },
  { group: "calendar", title: "Kalender", tabs: ["calendar"] },
  { group: "notifications", title: "Mitteilungen", tabs: ["notifications"] },
  { group: "security", title: "Sicherheit und Datenschutz", tabs: ["security", "crypto"] },
  { group: "view", title: "Darstellung und Gerät", tabs: ["appearance", "rail", "keys", "app"] },
] as const;

export type SettingsGroup = (typeof SETTINGS_GROUPS)[number]["group"];
export type SettingsTab = (typeof SETTINGS_GROUPS)[number]["tabs"][number];

export const TAB_TITLES: Record<SettingsTab, string> = {
  accounts: "Konten",
  devices: "Geräte",
  general: "Lesen und Schreiben",
  senders: "Absender",
  vacation: "Automatische Antworten",
  signature: "Signaturen",
  rules: "Regeln",
  categories: "Kategorien",
  snippets: "Textbausteine",
  quick: "Schnellaktionen",
  calendar: "Kalender",
  notifications: "Mitteilungen",
  security: "Anmeldung",
  crypto: "Verschlüsselung",
  appearance: "Darstellung",
  rail: "Leiste",
  keys: "Tastaturkürzel",
  app: "Diese App",
};

/** Tabs a phone (a touch device or a window at most 639 px wide) does not offer. */
export const PHONE_HIDDEN: readonly SettingsTab[] = ["keys", "rail", "rules", "categories"];
/** Tabs that need the server account, left out in device-only mode. */
export const LOCAL_HIDDEN: readonly SettingsTab[] = ["devices", "senders", "vacation", "rules", "calendar"];

export const DEFAULT_TAB: SettingsTab = "general";

export function isSettingsTab(value: unknown): value is SettingsTab {
  return typeof value === "string" && Object.hasOwn(TAB_TITLES, value);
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
  return [TAB_TITLES[tab], ...words(tab)].some((text) => text.toLowerCase().includes(needle));
}

/** The groups with their visible tabs, in table order; groups left empty are left out. */
export function visibleGroups(filter: TabFilter): VisibleGroup[] {
  const needle = filter.search.trim().toLowerCase();
  const out: VisibleGroup[] = [];
  for (const { group, title, tabs } of SETTINGS_GROUPS) {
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

const SWIPE_WORDS = ["Wischen nach links", "Wischen nach rechts"];

const TAB_WORDS: Record<SettingsTab, readonly string[]> = {
  accounts: ["Anzeigename", "E-Mail", "Konto hinzufügen", "Postfach importieren", "Postfach exportieren", "Foto"],
  devices: ["Geräte mit der App", "Meine Geräte", "Mailprogramm einrichten", "iPhone", "Android", "Thunderbird", "Servereinstellungen"],
  general: ["Senden rückgängig", "Reihenfolge in der Unterhaltung", "Unterhaltungen zusammenfassen", "Externe Bilder", "Lesebestätigungen beantworten", "Frei/Gebucht teilen", FREEBUSY_TEXT],
  senders: ["Vertraute Absender", "Blockierte Absender", "Junk"],
  vacation: ["Automatische Antworten senden", "Nur in diesem Zeitraum", "Betreff", "Antwort innerhalb der Firma", "Nach außen antworten", "Einladungen im Zeitraum ablehnen"],
  signature: ["Signatur", "Neue Nachrichten", "Antworten und Weiterleitungen", "Meine Angaben"],
  rules: ["Regel hinzufügen", "Bedingung", "Verschieben nach", "Weiterleiten an", "Keine weiteren Regeln"],
  categories: ["Die Zuordnung liegt an der Mail und gilt überall.", "Verträge", "Angebote", "Rechnungen", "Kunden", "Intern", "Privat", "Dringend", "Wartet", "Projekte", "Einkauf", "Technik", "Sonstiges"],
  snippets: ["Häufige Sätze mit einem Klick einfügen.", "Textbaustein hinzufügen"],
  quick: ["Mehrere Schritte mit einem Klick erledigen.", "Schnellaktion hinzufügen"],
  calendar: ["Gilt auf allen Ihren Geräten.", "Arbeitstage", "Arbeitszeit", "Online-Besprechung", "Erinnerung", "Feiertage"],
  notifications: ["Gilt nur für dieses Gerät.", "Erinnerungen auch als Mitteilung am Bildschirm", "Mitteilung bei neuer Mail", "Ruhige Zeiten"],
  security: ["Kennwort ändern", "Zwei-Faktor-Anmeldung", "App-Kennwörter", "Datenschutz"],
  crypto: ["Zertifikat", "Sealpost", "PGP-Schlüssel", "Vertraulichkeitsstufen"],
  appearance: ["Gilt auf diesem Gerät.", "Sprache", "Hell", "Dunkel", "System", "Dichte"],
  rail: ["in der Leiste zeigen", "Mail", "Kalender", "Kontakte", "Aufgaben"],
  keys: ["Tastenbelegung", "Standard", "Outlook", "Gmail", "Apple Mail"],
  app: ["Standard-Mailprogramm", "Beim Schließen im Hintergrund weiterlaufen", "Beim Anmelden am Rechner starten", "Nach Updates suchen", "Aus anderem Programm übernehmen"],
};

/** The texts a tab is found by besides its title; the swipe texts only on touch screens. */
export function tabWords(touch: boolean): (tab: SettingsTab) => readonly string[] {
  return (tab) => (tab === "general" && touch ? [...TAB_WORDS.general, ...SWIPE_WORDS] : TAB_WORDS[tab]);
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
    heading: g.tabs.length === 1 && TAB_TITLES[g.tabs[0]] === g.title ? null : g.title,
    privacy: g.group === "security",
  }));
}

export const THEME_TITLES: Record<"light" | "dark" | "system", string> = { light: "Hell", dark: "Dunkel", system: "System" };

export type RowFacts = { vacationOn: boolean; theme: keyof typeof THEME_TITLES };

/** The current value a tab's row shows in the list, when it has one. */
export function rowValue(tab: SettingsTab, facts: RowFacts): string | null {
  if (tab === "vacation") return facts.vacationOn ? "An" : "Aus";
  if (tab === "appearance") return THEME_TITLES[facts.theme];
  return null;
}

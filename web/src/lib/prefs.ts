// The user's view preferences: a part shared by everybody on this device and
// a part per signed-in user, which is also copied to the user's server. Every
// read validates every field, so stored garbage never reaches a view.

import { useEffect, useState } from "react";
import { workspaceOp, workspaceOpRetry } from "./api";
import { emit, listen } from "./events";
import { isDesktopShell } from "./bridge";
import { knownAccounts } from "./known-accounts";
import { LOCAL, readLocal, writeLocal } from "./storage-keys";
import { isMailAddress } from "./texts/format";

export const CATEGORY_COLOURS = [
  "purple", "green", "blue", "orange", "teal", "pink",
  "red", "yellow", "indigo", "lime", "brown", "gray",
] as const;
export type CategoryColour = (typeof CATEGORY_COLOURS)[number];

export const GERMAN_STATES = [
  "BW", "BY", "BE", "BB", "HB", "HH", "HE", "MV", "NI", "NW", "RP", "SL", "SN", "ST", "SH", "TH",
] as const;

export type SortOrder = "newest" | "oldest" | "sender" | "subject" | "size" | "flagged";
export type SwipeAction = "none" | "archive" | "delete" | "read" | "flag" | "snooze";
export type SavedSearch = { name: string; q: string };
export type Snippet = { id: string; name: string; text: string };
export type QuickAction = { id: string; name: string; steps: string[] };

export type Prefs = {
  sort: SortOrder;
  threadOrder: "newest" | "oldest";
  undoSend: 0 | 5 | 10 | 30;
  trustedSenders: string[];
  categoryNames: Partial<Record<CategoryColour, string>>;
  categoriesOn: CategoryColour[];
  conversations: boolean;
  workDays: number[];
  workStart: number;
  workEnd: number;
  meetProvider: "none" | "jitsi" | "teams" | "zoom";
  meetLink: string;
  quietHours: boolean;
  quietFrom: number;
  quietTo: number;
  replySignature: string;
  companySignature: { auto: boolean; replies: boolean; lang: string };
  railOrder: string[];
  railHidden: string[];
  savedSearches: SavedSearch[];
  snippets: Snippet[];
  quickActions: QuickAction[];
  swipeLeft: SwipeAction;
  swipeRight: SwipeAction;
  theme: "light" | "dark" | "system";
  density: "comfortable" | "compact";
  extImages: "ask" | "known" | "never";
  receipts: "ask" | "always" | "never";
  keymap: "standard" | "outlook" | "gmail" | "apple";
  notifyMail: boolean;
  notifyMailChosen: boolean;
  reminder: 0 | 5 | 15 | 30 | 60;
  holidays: string;
  taskLists: string[];
};

/** The fields kept per user and copied to the server. */
export const USER_FIELDS = [
  "threadOrder", "undoSend", "trustedSenders", "categoryNames", "categoriesOn", "conversations",
  "workDays", "workStart", "workEnd", "meetProvider", "meetLink", "replySignature", "railOrder",
  "railHidden", "savedSearches", "snippets", "quickActions", "extImages", "receipts", "reminder",
  "holidays", "taskLists",
] as const satisfies readonly (keyof Prefs)[];
const USER_FIELD_SET = new Set<string>(USER_FIELDS);


// ---------------------------------------------------------------------------
// Validation: each reader takes any stored value and gives a valid one.

type Raw = Record<string, unknown>;

const oneOf =
  <T>(values: readonly T[], fallback: T) =>
  (v: unknown): T =>
    values.includes(v as T) ? (v as T) : fallback;
const onlyFalse = (v: unknown) => v !== false;
const onlyTrue = (v: unknown) => v === true;
const text = (v: unknown, max: number) => (typeof v === "string" ? v.slice(0, max) : "");
const texts = (v: unknown) => (Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : []);
const hour = (fallback: number) => (v: unknown) =>
  typeof v === "number" && Number.isInteger(v) && v >= 0 && v <= 24 ? v : fallback;
const isColour = (v: unknown): v is CategoryColour => CATEGORY_COLOURS.includes(v as CategoryColour);
const isRecord = (v: unknown): v is Raw => v !== null && typeof v === "object" && !Array.isArray(v);

function workDays(v: unknown): number[] {
  const days = Array.isArray(v)
    ? [...new Set(v.filter((d): d is number => typeof d === "number" && Number.isInteger(d) && d >= 0 && d <= 6))]
    : [];
  return days.length > 0 ? days.sort((a, b) => a - b) : [1, 2, 3, 4, 5];
}

function meetLink(v: unknown): string {
  if (typeof v !== "string") return "";
  const link = v.trim().slice(0, 500);
  return /^https:\/\/[^\s<>"]+$/.test(link) ? link : "";
}

function categoryNames(v: unknown): Partial<Record<CategoryColour, string>> {
  const out: Partial<Record<CategoryColour, string>> = {};
  if (!isRecord(v)) return out;
  for (const [k, name] of Object.entries(v)) {
    if (isColour(k) && typeof name === "string" && name.trim() !== "") out[k] = name.slice(0, 30);
  }
  return out;
}

function categoriesOn(v: unknown): CategoryColour[] {
  const list = Array.isArray(v) ? [...new Set(v.filter(isColour))] : [];
  return list.length > 0 ? list : CATEGORY_COLOURS.slice(0, 6);
}

function companySignature(v: unknown): Prefs["companySignature"] {
  const r = isRecord(v) ? v : {};
  return {
    auto: onlyFalse(r.auto),
    replies: onlyFalse(r.replies),
    lang: typeof r.lang === "string" && /^[a-z]{2}$/.test(r.lang) ? r.lang : "",
  };
}

function savedSearches(v: unknown): SavedSearch[] {
  if (!Array.isArray(v)) return [];
  return v
    .filter((e): e is Raw => isRecord(e) && typeof e.name === "string" && typeof e.q === "string" && e.q.trim() !== "")
    .slice(0, 50)
    .map((e) => ({ name: text(e.name, 200), q: text(e.q, 200) }));
}

function snippets(v: unknown): Snippet[] {
  if (!Array.isArray(v)) return [];
  return v
    .filter((e): e is Raw => isRecord(e) && typeof e.id === "string" && typeof e.name === "string" && typeof e.text === "string")
    .slice(0, 100)
    .map((e) => ({ id: text(e.id, 40), name: text(e.name, 200), text: text(e.text, 4000) }));
}

/** A quick action step: read, flag, archive, a category or a forward address. */
export function isQuickStep(step: unknown): step is string {
  if (typeof step !== "string") return false;
  if (step === "read" || step === "flag" || step === "archive") return true;
  if (step.startsWith("category:")) return isColour(step.slice("category:".length));
  if (step.startsWith("forward:")) return isMailAddress(step.slice("forward:".length));
  return false;
}

function quickActions(v: unknown): QuickAction[] {
  if (!Array.isArray(v)) return [];
  return v
    .filter((e): e is Raw => isRecord(e) && typeof e.id === "string" && typeof e.name === "string" && Array.isArray(e.steps))
    .map((e) => ({ id: text(e.id, 40), name: text(e.name, 200), steps: (e.steps as unknown[]).filter(isQuickStep) }))
    .filter((e) => e.steps.length > 0)
    .slice(0, 30);
}

const SWIPES: readonly SwipeAction[] = ["none", "archive", "delete", "read", "flag", "snooze"];

const READERS: { [K in keyof Prefs]: (v: unknown) => Prefs[K] } = {
  sort: oneOf<SortOrder>(["newest", "oldest", "sender", "subject", "size", "flagged"], "newest"),
  threadOrder: (v) => (v === "oldest" ? "oldest" : "newest"),
  undoSend: oneOf([0, 5, 10, 30] as const, 5),
  trustedSenders: texts,
  categoryNames,
  categoriesOn,
  conversations: onlyFalse,
  workDays,
  workStart: hour(8),
  workEnd: hour(17),
  meetProvider: oneOf(["none", "jitsi", "teams", "zoom"] as const, "none"),
  meetLink,
  quietHours: onlyTrue,
  quietFrom: (v) => hour(20)(v) % 24,
  quietTo: (v) => hour(7)(v) % 24,
  replySignature: (v) => text(v, 4000),
  companySignature,
  railOrder: texts,
  railHidden: texts,
  savedSearches,
  snippets,
  quickActions,
  swipeLeft: oneOf(SWIPES, "archive"),
  swipeRight: oneOf(SWIPES, "read"),
  theme: oneOf(["light", "dark", "system"] as const, "system"),
  density: oneOf(["comfortable", "compact"] as const, "comfortable"),
  extImages: oneOf(["ask", "known", "never"] as const, "ask"),
  receipts: oneOf(["ask", "always", "never"] as const, "ask"),
  keymap: oneOf(["standard", "outlook", "gmail", "apple"] as const, "standard"),
  notifyMail: onlyTrue,
  notifyMailChosen: onlyTrue,
  reminder: oneOf([0, 5, 15, 30, 60] as const, 15),
  holidays: oneOf(["none", "all", ...GERMAN_STATES], "all"),
  taskLists: (v) => texts(v).slice(0, 50),
};

/** A complete, valid set of preferences from any stored object. */
export function validatePrefs(raw: unknown): Prefs {
  const r = isRecord(raw) ? raw : {};
  const out = {} as Record<string, unknown>;
  for (const key of Object.keys(READERS) as (keyof Prefs)[]) out[key] = READERS[key](r[key]);
  return out as Prefs;
}

export const DEFAULT_PREFS: Prefs = validatePrefs({});

// ---------------------------------------------------------------------------
// Storage

let currentUser = "";

function normaliseUser(user: string): string {
  return user.trim().toLowerCase();
}

function parseObject(value: string | null): Raw {
  if (value === null) return {};
  try {
    const parsed: unknown = JSON.parse(value);
    return isRecord(parsed) ? parsed : {};
  } catch {
    return {};
  }
}

function pickUserFields(source: Raw): Raw {
  const out: Raw = {};
  for (const key of USER_FIELDS) if (key in source) out[key] = source[key];
  return out;
}

function withoutUserFields(source: Raw): Raw {
  const out: Raw = {};
  for (const [k, v] of Object.entries(source)) if (!USER_FIELD_SET.has(k)) out[k] = v;
  return out;
}

/** Moves per-user fields that an older page left in the shared key. */
function migrate(user: string): void {
  const shared = parseObject(readLocal(LOCAL.prefs));
  const found = pickUserFields(shared);
  const oldDirty = readLocal(LOCAL.oldPrefsDirty) === "1";
  if (Object.keys(found).length === 0 && !oldDirty) return;
  const known = knownAccounts();
  if (Object.keys(found).length > 0 && known.length === 1 && known[0].user === user && readLocal(LOCAL.userPrefs(user)) === null) {
    writeLocal(LOCAL.userPrefs(user), JSON.stringify(found));
    if (oldDirty) writeLocal(LOCAL.prefsDirty(user), "1");
  }
  writeLocal(LOCAL.prefs, JSON.stringify(withoutUserFields(shared)));
  writeLocal(LOCAL.oldPrefsDirty, null);
}

/** Makes `user` the one whose per-user preferences are read and written. */
export function setPrefsUser(user: string): void {
  const next = normaliseUser(user);
  if (next === currentUser) return;
  currentUser = next;
  migrate(next);
}

export function prefsUser(): string {
  return currentUser;
}

function rawPrefs(): Raw {
  const shared = withoutUserFields(parseObject(readLocal(LOCAL.prefs)));
  const own = pickUserFields(parseObject(readLocal(LOCAL.userPrefs(currentUser))));
  return { ...shared, ...own };
}

export function readPrefs(): Prefs {
  try {
    return validatePrefs(rawPrefs());
  } catch {
    return DEFAULT_PREFS;
  }
}

function userPart(prefs: Prefs): Raw {
  return pickUserFields(prefs as unknown as Raw);
}

export function writePrefs(patch: Partial<Prefs>): Prefs {
  const merged = validatePrefs({ ...readPrefs(), ...patch });
  writeLocal(LOCAL.prefs, JSON.stringify(withoutUserFields(merged as unknown as Raw)));
  writeLocal(LOCAL.userPrefs(currentUser), JSON.stringify(userPart(merged)));
  emit("qm:mail-prefs-changed");
  return merged;
}

export function usePrefs(): Prefs {
  const [prefs, setPrefs] = useState(readPrefs);
  useEffect(() => {
    const update = () => setPrefs(readPrefs());
    const stopPrefs = listen("qm:mail-prefs-changed", update);
    window.addEventListener("storage", update);
    update();
    return () => {
      stopPrefs();
      window.removeEventListener("storage", update);
    };
  }, []);
  return prefs;
}

export function forgetPrefs(user: string): void {
  const u = normaliseUser(user);
  writeLocal(LOCAL.userPrefs(u), null);
  writeLocal(LOCAL.prefsDirty(u), null);
}

// ---------------------------------------------------------------------------
// Copy to the server

const SYNC_DELAY_MS = 1_500;
let syncRunning = false;

/** Starts copying the per-user preferences to the server; gives the stop function. */
export function startPrefsSync(): () => void {
  const user = currentUser;
  if (syncRunning || !user) return () => undefined;
  syncRunning = true;
  let stopped = false;
  let ready = false;
  let lastSent: string | null = null;
  let timer: ReturnType<typeof setTimeout> | undefined;

  const dirtyKey = LOCAL.prefsDirty(user);
  const current = () => JSON.stringify(userPart(readPrefs()));

  const send = async () => {
    timer = undefined;
    const now = current();
    if (now === lastSent) {
      writeLocal(dirtyKey, null);
      return;
    }
    lastSent = now;
    try {
      await workspaceOp("prefs.set", { prefs: JSON.parse(now) as Raw });
      if (current() === now) writeLocal(dirtyKey, null);
    } catch {
      // the mark stays: the next change or the next start sends again
    }
  };

  const onChange = () => {
    if (!ready || stopped || current() === lastSent) return;
    writeLocal(dirtyKey, "1");
    clearTimeout(timer);
    timer = setTimeout(() => void send(), SYNC_DELAY_MS);
  };

  const onPageHide = () => {
    if (timer !== undefined && readLocal(dirtyKey) === "1") {
      clearTimeout(timer);
      void send();
    }
  };

  const stopPrefs = listen("qm:mail-prefs-changed", onChange);
  window.addEventListener("pagehide", onPageHide);

  workspaceOpRetry<{ prefs?: unknown }>("prefs.get").then(
    (answer) => {
      if (stopped) return;
      let due = false;
      if (readLocal(dirtyKey) === "1") due = true;
      else if (isRecord(answer?.prefs)) {
        const taken = pickUserFields(answer.prefs);
        // Not ready yet: this write takes over the server's state and is no change to send.
        const merged = writePrefs(taken as Partial<Prefs>);
        lastSent = JSON.stringify(userPart(merged));
      } else due = true;
      ready = true;
      if (due) void send();
    },
    () => undefined, // never ready on this page; the dirty mark keeps changes for the next start
  );

  return () => {
    stopped = true;
    ready = false;
    syncRunning = false;
    stopPrefs();
    window.removeEventListener("pagehide", onPageHide);
    clearTimeout(timer);
  };
}

// ---------------------------------------------------------------------------
// Derived functions

/** Whether quiet hours are on at the given time; [from, to) wraps over midnight. */
export function isQuietNow(now: Date = new Date(), prefs: Prefs = readPrefs()): boolean {
  if (!prefs.quietHours || prefs.quietFrom === prefs.quietTo) return false;
  const h = now.getHours();
  return prefs.quietFrom < prefs.quietTo
    ? h >= prefs.quietFrom && h < prefs.quietTo
    : h >= prefs.quietFrom || h < prefs.quietTo;
}

export function isTrustedSender(address: string, prefs: Prefs = readPrefs()): boolean {
  return prefs.extImages !== "never" && prefs.trustedSenders.includes(address.toLowerCase());
}

export function trustSender(address: string): void {
  const lower = address.toLowerCase();
  const prefs = readPrefs();
  if (!prefs.trustedSenders.includes(lower)) writePrefs({ trustedSenders: [...prefs.trustedSenders, lower] });
}

/** Keys named in `railOrder` first, in that order; the others after, as given. */
export function orderByRail<T extends string>(keys: readonly T[], railOrder: readonly string[]): T[] {
  const named = railOrder.filter((k): k is T => keys.includes(k as T));
  const unique = [...new Set(named)];
  return [...unique, ...keys.filter((k) => !unique.includes(k))];
}

/** Whether new mail raises a desktop notification; the desktop does until the user chooses. */
export async function useNotifyMail(prefs: Prefs): Promise<boolean> {
  if (prefs.notifyMailChosen) return prefs.notifyMail;
  return prefs.notifyMail || (await isDesktopShell());
}

export type SortComparator = { property: string; isAscending: boolean; keyword?: string };

/** The JMAP sort list for a sort order. */
export function sortComparators(sort: string): SortComparator[] {
  const newestFirst = { property: "receivedAt", isAscending: false };
  switch (sort) {
    case "oldest":
      return [{ property: "receivedAt", isAscending: true }];
    case "sender":
      return [{ property: "from", isAscending: true }, newestFirst];
    case "subject":
      return [{ property: "subject", isAscending: true }, newestFirst];
    case "size":
      return [{ property: "size", isAscending: false }, newestFirst];
    case "flagged":
      return [{ property: "hasKeyword", keyword: "$flagged", isAscending: false }, newestFirst];
    default:
      return [newestFirst];
  }
}

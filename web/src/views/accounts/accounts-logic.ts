// The accounts page's rules: its reading of the native session list (entries
// in their order, the summary of the current server, the fallback without a
// native answer) and what the native answers to its operations lead to.

import type { KnownAccount } from "../../lib/known-accounts";
import type { Catalog } from "../../lib/texts/de";

type LoginTexts = Catalog["login"];

export type AccountEntry = {
  user: string;
  name?: string;
  signedIn: boolean;
  active: boolean;
  server: string;
  host: string;
  waiting: number;
};

export type SessionList = {
  accounts: AccountEntry[];
  current: string;
  offline: boolean;
  managed: boolean;
  switchWithOutbox: boolean;
};

export type Summary = { active: string | null; others: string[]; max: number };

/** Signed-in accounts one server allows unless it says otherwise. */
const MAX_ACCOUNTS = 4;

export const EMPTY_SUMMARY: Summary = { active: null, others: [], max: MAX_ACCOUNTS };

const text = (v: unknown): string => (typeof v === "string" ? v : "");
const lower = (s: string) => s.trim().toLowerCase();

/** Reads the answer of "session/list"; null without a usable answer. */
export function readSessionList(answer: unknown): SessionList | null {
  if (answer === null || typeof answer !== "object") return null;
  const a = answer as Record<string, unknown>;
  if (!Array.isArray(a.accounts)) return null;
  const accounts: AccountEntry[] = [];
  for (const item of a.accounts) {
    if (item === null || typeof item !== "object") continue;
    const e = item as Record<string, unknown>;
    const user = text(e.user);
    if (user === "") continue;
    accounts.push({
      user,
      signedIn: e.signedIn === true,
      active: e.active === true,
      server: text(e.server),
      host: text(e.host),
      waiting: typeof e.waiting === "number" && e.waiting > 0 ? e.waiting : 0,
    });
  }
  return {
    accounts,
    current: text(a.current),
    offline: a.offline === true,
    managed: a.managed === true,
    switchWithOutbox: a.switchWithOutbox === true,
  };
}

function signedOutKnown(k: KnownAccount): AccountEntry {
  return { user: k.user, name: k.name, signedIn: false, active: false, server: "", host: "", waiting: 0 };
}

/**
 * Entries of the native list with names from the known list, plus (unless the
 * server is fixed by policy) known accounts the native side does not list;
 * ordered: active, other signed-in, signed-out native, added known ones.
 */
export function buildEntries(list: SessionList, known: KnownAccount[]): AccountEntry[] {
  const names = new Map(known.map((k) => [k.user, k.name]));
  const native = list.accounts.map((e) => {
    const name = names.get(lower(e.user));
    return name ? { ...e, name } : { ...e };
  });
  const listed = new Set(native.map((e) => lower(e.user)));
  const added = list.managed ? [] : known.filter((k) => !listed.has(k.user)).map(signedOutKnown);
  return [
    ...native.filter((e) => e.active),
    ...native.filter((e) => !e.active && e.signedIn),
    ...native.filter((e) => !e.active && !e.signedIn),
    ...added,
  ];
}

/** The signed-in users of the current server: the active one and the others. */
export function summaryOf(entries: AccountEntry[], current: string): Summary {
  const here = entries.filter((e) => e.signedIn && e.server === current);
  const active = here.find((e) => e.active)?.user ?? null;
  return { active, others: here.filter((e) => !e.active).map((e) => e.user), max: MAX_ACCOUNTS };
}

/** Reads the server's "/api/session/accounts" answer; anything unusable gives no users. */
export function readSessionAccounts(answer: unknown): Summary {
  const a = (answer !== null && typeof answer === "object" ? answer : {}) as Record<string, unknown>;
  const others = Array.isArray(a.others) ? a.others.filter((o): o is string => typeof o === "string" && o !== "") : [];
  const max = typeof a.max === "number" && a.max > 0 ? a.max : MAX_ACCOUNTS;
  return { active: typeof a.active === "string" && a.active !== "" ? a.active : null, others, max };
}

/** Entries without a native list: the signed-in users (active first), then the known ones signed out. */
export function fallbackEntries(summary: Summary, known: KnownAccount[]): AccountEntry[] {
  const users: string[] = [];
  for (const u of [...(summary.active ? [summary.active] : []), ...summary.others]) {
    if (!users.some((x) => lower(x) === lower(u))) users.push(u);
  }
  const names = new Map(known.map((k) => [k.user, k.name]));
  const signedIn = users.map((user, i) => ({
    user,
    name: names.get(lower(user)),
    signedIn: true,
    active: i === 0 && summary.active !== null,
    server: "",
    host: "",
    waiting: 0,
  }));
  const inList = new Set(users.map(lower));
  return [...signedIn, ...known.filter((k) => !inList.has(k.user)).map(signedOutKnown)];
}

/** Full: the active user counts 1, plus the others, reaching the maximum. */
export function isFull(summary: Summary): boolean {
  return (summary.active ? 1 : 0) + summary.others.length >= summary.max;
}

/** The mail domain of an address, lower case; empty without one. */
export function mailDomain(address: string): string {
  const at = address.lastIndexOf("@");
  return at < 0 ? "" : address.slice(at + 1).trim().toLowerCase();
}

/** A signed-in entry with a server whose user shares the address's domain: the active one first. */
export function sameDomainEntry(entries: AccountEntry[], address: string): AccountEntry | undefined {
  const domain = mailDomain(address);
  if (!domain) return undefined;
  const fits = entries.filter((e) => e.signedIn && e.server !== "" && mailDomain(e.user) === domain);
  return fits.find((e) => e.active) ?? fits[0];
}

/** What an answer of "session/add" leads to: an error text, or the server's sign-in page. */
export function addOutcome(t: LoginTexts, status: unknown): { error: string } | { signIn: true } {
  switch (status) {
    case "full":
      return { error: t.errors.too_many_accounts };
    case "servers":
      return { error: t.tooManyServers };
    case "managed":
      return { error: t.managedServer };
    default:
      return { signIn: true };
  }
}

/** What an answer of "session/activate" leads to: switched, an error text, or signing in anew. */
export function activateOutcome(t: LoginTexts, status: unknown): { switched: true } | { error: string } | { add: true } {
  switch (status) {
    case "ok":
      return { switched: true };
    case "outbox":
      return { error: t.outboxFirst };
    case "managed":
      return { error: t.managedServer };
    case "unreachable":
      return { error: t.errors.unavailable };
    default:
      return { add: true };
  }
}

/** Why an entry may not be signed out now (null: it may). */
export function signOutRefusal(t: LoginTexts, entry: AccountEntry, waitingHere: number): string | null {
  if (entry.active && waitingHere > 0) return t.outboxFirst;
  if (!entry.active && entry.waiting > 0) return t.waitingSignOut;
  return null;
}

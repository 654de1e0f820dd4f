// The short list of accounts this device has seen, for names and for
// accounts the native side no longer lists.

import { LOCAL, readLocalJson, writeLocal } from "./storage-keys";

export type KnownAccount = { user: string; name?: string };

export const KNOWN_MAX = 8;

function clean(entry: unknown): KnownAccount | null {
  const e = entry as Record<string, unknown> | null;
  if (!e || typeof e !== "object" || typeof e.user !== "string") return null;
  const user = e.user.trim().toLowerCase();
  if (!user.includes("@")) return null;
  const name = typeof e.name === "string" ? e.name.trim().slice(0, 200) : "";
  return name ? { user, name } : { user };
}

export function knownAccounts(): KnownAccount[] {
  const raw = readLocalJson(LOCAL.knownAccounts);
  const out: KnownAccount[] = [];
  for (const entry of Array.isArray(raw) ? raw : []) {
    const e = clean(entry);
    if (e && !out.some((o) => o.user === e.user)) out.push(e);
    if (out.length === KNOWN_MAX) break;
  }
  return out;
}

/** Puts the user first; an earlier name stays when none is given. */
export function rememberAccount(user: string, name?: string): void {
  const entry = clean({ user, name });
  if (!entry) return;
  const list = knownAccounts();
  const earlier = list.find((e) => e.user === entry.user);
  if (!entry.name && earlier?.name) entry.name = earlier.name;
  writeLocal(LOCAL.knownAccounts, JSON.stringify([entry, ...list.filter((e) => e.user !== entry.user)].slice(0, KNOWN_MAX)));
}

export function forgetKnownAccount(user: string): void {
  const u = user.trim().toLowerCase();
  writeLocal(LOCAL.knownAccounts, JSON.stringify(knownAccounts().filter((e) => e.user !== u)));
}

// The short list of accounts this device has seen, kept by the page for
// names and for accounts the native side no longer lists.

import { LOCAL, readLocal, writeLocal } from "../../lib/storage-keys";

export type KnownAccount = { user: string; name?: string };

export const MAX_KNOWN = 8;
const MAX_NAME = 200;

function normalise(user: string): string {
  return user.trim().toLowerCase();
}

/** The known accounts, newest first; a bad value reads as empty, bad entries and duplicates are skipped. */
export function knownAccounts(): KnownAccount[] {
  let raw: unknown;
  try {
    raw = JSON.parse(readLocal(LOCAL.knownAccounts) ?? "[]");
  } catch {
    return [];
  }
  if (!Array.isArray(raw)) return [];
  const out: KnownAccount[] = [];
  const seen = new Set<string>();
  for (const item of raw) {
    if (out.length >= MAX_KNOWN) break;
    if (item === null || typeof item !== "object") continue;
    const { user, name } = item as { user?: unknown; name?: unknown };
    if (typeof user !== "string") continue;
    const u = normalise(user);
    if (!u.includes("@") || seen.has(u)) continue;
    seen.add(u);
    const n = typeof name === "string" ? name.trim().slice(0, MAX_NAME) : "";
    out.push(n ? { user: u, name: n } : { user: u });
  }
  return out;
}

function store(list: KnownAccount[]): void {
  writeLocal(LOCAL.knownAccounts, JSON.stringify(list.slice(0, MAX_KNOWN)));
}

/** Puts a user first, keeping an earlier name when none is given; a text without "@" is ignored. */
export function rememberAccount(user: string, name?: string): void {
  const u = normalise(user);
  if (!u.includes("@")) return;
  const list = knownAccounts();
  const earlier = list.find((k) => k.user === u);
  const given = name?.trim().slice(0, MAX_NAME) ?? "";
  const kept = given || earlier?.name || "";
  const entry: KnownAccount = kept ? { user: u, name: kept } : { user: u };
  store([entry, ...list.filter((k) => k.user !== u)]);
}

export function forgetKnownAccount(user: string): void {
  const u = normalise(user);
  const list = knownAccounts();
  if (list.some((k) => k.user === u)) store(list.filter((k) => k.user !== u));
}

// Addresses offered while typing a person: the address book (score 100) and
// the directory (score 50), optionally the sent mailbox (score 1 each),
// merged by address and kept for five minutes.

import { queryAndGet } from "./api";

export type AddressSuggestion = { email: string; name: string; score: number };

export const SUGGESTIONS_TTL_MS = 300_000;

let cache: { at: number; list: Promise<AddressSuggestion[]> } | null = null;

type Card = { name?: { full?: unknown; components?: { value?: unknown }[] }; emails?: Record<string, { address?: unknown }> };

function cardName(card: Card): string {
  const full = typeof card.name?.full === "string" ? card.name.full.trim() : "";
  if (full) return full;
  return (card.name?.components ?? [])
    .map((c) => (typeof c?.value === "string" ? c.value.trim() : ""))
    .filter((v) => v !== "")
    .join(" ");
}

async function contactEntries(): Promise<{ email: string; name: string; score: number }[]> {
  const cards = (await queryAndGet("ContactCard", { limit: 500 }, ["name", "emails"])) as Card[];
  const out: { email: string; name: string; score: number }[] = [];
  for (const card of cards) {
    const name = cardName(card);
    for (const entry of Object.values(card.emails ?? {})) {
      if (typeof entry?.address === "string") out.push({ email: entry.address, name, score: 100 });
    }
  }
  return out;
}

async function directoryEntries(): Promise<{ email: string; name: string; score: number }[]> {
  const response = await fetch("/api/directory");
  if (!response.ok) return [];
  const answer = (await response.json()) as { people?: { email?: unknown; name?: unknown }[] };
  return (Array.isArray(answer.people) ? answer.people : [])
    .filter((p) => typeof p?.email === "string")
    .map((p) => ({ email: p.email as string, name: typeof p.name === "string" ? p.name : "", score: 50 }));
}

/** Merges entries by trimmed, lower-cased address, adding scores and keeping the first name. */
export function mergeSuggestions(entries: { email: string; name: string; score: number }[]): AddressSuggestion[] {
  const byAddress = new Map<string, AddressSuggestion>();
  for (const entry of entries) {
    const email = entry.email.trim().toLowerCase();
    if (!email.includes("@")) continue;
    const name = entry.name.trim().toLowerCase() === email ? "" : entry.name.trim();
    const known = byAddress.get(email);
    if (known) {
      known.score += entry.score;
      if (!known.name && name) known.name = name;
    } else byAddress.set(email, { email, name, score: entry.score });
  }
  return [...byAddress.values()];
}

/** The address book and directory entries, loaded at most every five minutes. */
export function addressSuggestions(now = Date.now()): Promise<AddressSuggestion[]> {
  if (!cache || now - cache.at > SUGGESTIONS_TTL_MS) {
    const list = Promise.all([contactEntries().catch(() => []), directoryEntries().catch(() => [])]).then(([a, b]) => mergeSuggestions([...a, ...b]));
    cache = { at: now, list };
  }
  return cache.list;
}

export function forgetAddressSuggestions(): void {
  cache = null;
}

function startsWord(text: string, query: string): boolean {
  return text.split(/\s+/).some((w) => w.startsWith(query));
}

/** Entries matching `query`, highest score first, then by name or address. */
export function matchSuggestions(list: readonly AddressSuggestion[], query: string, limit: number, exclude: readonly string[] = []): AddressSuggestion[] {
  const q = query.trim().toLowerCase();
  if (q === "") return [];
  const skip = new Set(exclude.map((e) => e.trim().toLowerCase()));
  return list
    .filter((s) => {
      if (skip.has(s.email)) return false;
      const local = s.email.split("@")[0];
      const name = s.name.toLowerCase();
      return s.email.startsWith(q) || local.split(/[._-]/).some((p) => p.startsWith(q)) || name.startsWith(q) || startsWord(name, q);
    })
    .sort((a, b) => b.score - a.score || (a.name || a.email).localeCompare(b.name || b.email))
    .slice(0, limit);
}

// Addresses offered while typing a person: the address book (score 100),
// the directory (score 50) and, for the composer, the addresses of the newest
// 200 sent mails (score 1 each),
// merged by address and kept for five minutes.

import { queryAndGet } from "./api";

export type AddressSuggestion = { email: string; name: string; score: number };

export const SUGGESTIONS_TTL_MS = 300_000;

let cache: { at: number; list: Promise<AddressSuggestion[]>; sent: string } | null = null;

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

type SentMail = { to?: unknown; cc?: unknown; bcc?: unknown };

/** Every To, Cc and Bcc address of sent mails, one point each. */
export function sentMailEntries(mails: readonly SentMail[]): { email: string; name: string; score: number }[] {
  const out: { email: string; name: string; score: number }[] = [];
  for (const mail of mails) {
    for (const list of [mail.to, mail.cc, mail.bcc]) {
      if (!Array.isArray(list)) continue;
      for (const a of list as { name?: unknown; email?: unknown }[]) {
        if (typeof a?.email === "string") out.push({ email: a.email, name: typeof a.name === "string" ? a.name : "", score: 1 });
      }
    }
  }
  return out;
}

async function sentEntries(sentMailboxId: string): Promise<{ email: string; name: string; score: number }[]> {
  const mails = await queryAndGet(
    "Email",
    { filter: { inMailbox: sentMailboxId }, sort: [{ property: "receivedAt", isAscending: false }], limit: 200 },
    ["to", "cc", "bcc"],
  );
  return sentMailEntries(mails);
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

/**
 * The address book and directory entries, and with a sent mailbox the
 * addresses of its newest 200 mails, loaded at most every five minutes.
 */
export function addressSuggestions(now = Date.now(), sentMailboxId: string | null = null): Promise<AddressSuggestion[]> {
  const key = sentMailboxId ?? "";
  if (!cache || now - cache.at > SUGGESTIONS_TTL_MS || cache.sent !== key) {
    const list = Promise.all([
      contactEntries().catch(() => []),
      directoryEntries().catch(() => []),
      sentMailboxId ? sentEntries(sentMailboxId).catch(() => []) : Promise.resolve([]),
    ]).then(([a, b, c]) => mergeSuggestions([...a, ...b, ...c]));
    cache = { at: now, list, sent: key };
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

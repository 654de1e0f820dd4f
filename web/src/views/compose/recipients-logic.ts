// Recipients typed or pasted into an address field. No DOM.

import type { Address } from "./reply-logic";

/** Entries split at commas, semicolons and line breaks outside double quotes. */
function splitEntries(text: string): string[] {
  const out: string[] = [];
  let current = "";
  let quoted = false;
  for (const c of text) {
    if (c === '"') quoted = !quoted;
    if (!quoted && (c === "," || c === ";" || c === "\n" || c === "\r")) {
      out.push(current);
      current = "";
    } else current += c;
  }
  out.push(current);
  return out;
}

/**
 * Splits at commas, semicolons and line breaks; "Name <address>" gives name
 * and address (surrounding double quotes removed); entries without "@" are dropped.
 */
export function parseRecipients(text: string): Address[] {
  const out: Address[] = [];
  for (const raw of splitEntries(text)) {
    const entry = raw.trim();
    if (entry === "") continue;
    const angle = /^(.*?)<([^<>]*)>\s*$/.exec(entry);
    const email = (angle ? angle[2] : entry).trim();
    if (!email.includes("@") || /\s/.test(email)) continue;
    const name = angle ? angle[1].trim().replace(/^"(.*)"$/, "$1").trim() : "";
    out.push({ name: name === "" ? null : name, email });
  }
  return out;
}

/** Adds addresses not yet in the list (compared case-insensitively). */
export function addRecipients(list: readonly Address[], added: readonly Address[]): Address[] {
  const seen = new Set(list.map((a) => a.email.toLowerCase()));
  const out = [...list];
  for (const a of added) {
    if (seen.has(a.email.toLowerCase())) continue;
    seen.add(a.email.toLowerCase());
    out.push(a);
  }
  return out;
}

type Entry = { email: string; name: string };

/** The address book picker: entries not in the field whose address or name contains the search, by name or address. */
export function pickerEntries<T extends Entry>(list: readonly T[], inField: readonly Address[], search: string): T[] {
  const q = search.trim().toLowerCase();
  const taken = new Set(inField.map((a) => a.email.trim().toLowerCase()));
  return list
    .filter((e) => !taken.has(e.email.toLowerCase()) && (q === "" || e.email.toLowerCase().includes(q) || e.name.toLowerCase().includes(q)))
    .sort((a, b) => (a.name || a.email).localeCompare(b.name || b.email, "de"));
}

/** What mentioning a person writes into the body (in bold): "@" and the name, else the address. */
export function mentionText(person: Entry): string {
  return `@${person.name.trim() || person.email}`;
}

/** To after mentioning people: each added unless already To, Cc or Bcc. */
export function mentionRecipients(to: readonly Address[], others: readonly Address[], people: readonly Entry[]): Address[] {
  const known = new Set(others.map((a) => a.email.toLowerCase()));
  return addRecipients(
    to,
    people.filter((p) => !known.has(p.email.toLowerCase())).map((p) => ({ name: p.name || null, email: p.email })),
  );
}

// Duplicate cards: individual cards that share an e-mail address, grouped
// transitively, and the merge of one group into its first card.

import { jmapCall, jmapErrorText, type JmapCallTriple } from "../../lib/api";
import { cardAddresses, cardFromForm, formFromCard, isGroup, type Card, type ContactForm } from "./card-logic";
import { setError, type Send } from "./io-logic";
import type { ContactsTexts } from "./texts";

/** Groups of two or more individual cards joined by shared addresses (ignoring case), in card order. */
export function duplicateGroups<T extends Card>(cards: readonly T[]): T[][] {
  const people = cards.filter((c) => !isGroup(c));
  const parent = people.map((_, i) => i);
  const root = (i: number): number => {
    while (parent[i] !== i) {
      parent[i] = parent[parent[i]];
      i = parent[i];
    }
    return i;
  };
  const owner = new Map<string, number>();
  people.forEach((card, i) => {
    for (const address of cardAddresses(card)) {
      const key = address.toLowerCase();
      const seen = owner.get(key);
      if (seen === undefined) owner.set(key, i);
      else {
        const [a, b] = [root(seen), root(i)];
        if (a !== b) parent[Math.max(a, b)] = Math.min(a, b);
      }
    }
  });
  const groups = new Map<number, T[]>();
  people.forEach((card, i) => {
    const r = root(i);
    groups.set(r, [...(groups.get(r) ?? []), card]);
  });
  return [...groups.values()].filter((g) => g.length > 1);
}

const FILLED: (keyof ContactForm)[] = ["given", "surname", "full", "organization", "department", "jobTitle", "street", "postcode", "city", "country", "website", "birthday"];

/** The first card's form with what the others add. */
export function mergedForm(cards: readonly Card[]): ContactForm {
  const [first, ...others] = cards.map(formFromCard);
  const form: ContactForm = { ...first, emails: [...first.emails], phones: [...first.phones] };
  for (const other of others) {
    for (const e of other.emails) {
      if (!form.emails.some((x) => x.value.trim().toLowerCase() === e.value.trim().toLowerCase())) form.emails.push(e);
    }
    for (const p of other.phones) {
      if (!form.phones.some((x) => x.value === p.value)) form.phones.push(p);
    }
    for (const key of FILLED) {
      if (!(form[key] as string).trim() && (other[key] as string).trim()) (form as Record<string, unknown>)[key] = other[key];
    }
    const note = other.note.trim();
    if (note && !form.note.includes(note)) form.note = form.note.trim() ? `${form.note}\n${note}` : note;
  }
  form.emails = form.emails.filter((e) => e.value.trim() !== "");
  form.phones = form.phones.filter((p) => p.value.trim() !== "");
  return form;
}

/** The one call that updates the first card with the merged form and destroys the others. */
export function mergeCall(cards: readonly Card[]): JmapCallTriple {
  const [first, ...others] = cards;
  return [
    "ContactCard/set",
    { update: { [String(first.id)]: cardFromForm(mergedForm(cards), first) }, destroy: others.map((c) => String(c.id)) },
    "u",
  ];
}

/** Merges one group; gives null on success, else the error text. */
export async function mergeGroup(cards: readonly Card[], texts: ContactsTexts, send: Send = jmapCall): Promise<string | null> {
  try {
    const refused = setError(await send([mergeCall(cards)]));
    return refused ? jmapErrorText(refused, texts.io.mergeFailed) : null;
  } catch (error) {
    return error instanceof Error && error.message ? error.message : texts.io.mergeFailed;
  }
}

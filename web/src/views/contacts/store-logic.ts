// The contacts view's server side: the load batch, saving a card and
// changing a group's members.

import { jmapCall, jmapErrorText, pagedBatches, type JmapCallTriple, type JmapResults } from "../../lib/api";
import { fillPlaceholders } from "../../lib/texts/texts";
import { cardFromForm, memberPatch, membersWith, newCard, saveRefusal, type Card, type ContactForm } from "./card-logic";
import { setError, type Send } from "./io-logic";
import type { ContactsTexts } from "./texts";

export const LOAD_CALLS: JmapCallTriple[] = [
  ["AddressBook/get", { properties: ["id", "name", "isDefault"] }, "b"],
  ["ContactCard/query", {}, "q"],
  ["ContactCard/get", { "#ids": { resultOf: "q", name: "ContactCard/query", path: "/ids" } }, "g"],
];

/** The calls for the next page of cards, from `position` on. */
export function pageCalls(position: number): JmapCallTriple[] {
  return [
    ["ContactCard/query", { position }, "q"],
    ["ContactCard/get", { "#ids": { resultOf: "q", name: "ContactCard/query", path: "/ids" } }, "g"],
  ];
}

function objects(value: unknown): Record<string, unknown>[] {
  return Array.isArray(value) ? value.filter((e): e is Record<string, unknown> => typeof e === "object" && e !== null) : [];
}

/** The cards and the default address book (the one marked default, else the first) of a load reply. */
export function readStore(results: JmapResults): { cards: Card[]; bookId: string | null } {
  const books = objects(results.get("b")?.args.list);
  const book = books.find((b) => b.isDefault === true) ?? books[0];
  return { cards: objects(results.get("g")?.args.list) as Card[], bookId: typeof book?.id === "string" ? book.id : null };
}

/**
 * Loads the address book: the load batch, then further pages from the
 * position reached while the server's answer leaves more cards (a server may
 * cap each answer, and sends a total only when asked).
 */
export async function loadStore(send: Send = jmapCall): Promise<{ cards: Card[]; bookId: string | null }> {
  const [first, ...rest] = await pagedBatches(send, LOAD_CALLS, pageCalls);
  const store = readStore(first);
  for (const results of rest) store.cards.push(...readStore(results).cards);
  return store;
}

/** Why the form cannot be saved, as its text; null when it can. */
export function refusalText(form: ContactForm, texts: ContactsTexts): string | null {
  const refusal = saveRefusal(form);
  if (!refusal) return null;
  return refusal.kind === "nameOrEmail" ? texts.errors.nameOrEmail : fillPlaceholders(texts.invalidAddress, { address: refusal.address });
}

/** The call that saves the form: an update of the stored card, else a new card under "neu". */
export function saveCall(form: ContactForm, stored: Card | null, bookId: string): JmapCallTriple {
  if (stored?.id) return ["ContactCard/set", { update: { [stored.id]: cardFromForm(form, stored) } }, "u"];
  return ["ContactCard/set", { create: { neu: newCard(form, bookId) } }, "s"];
}

function failure(error: unknown, fallback: string): string {
  return error instanceof Error && error.message ? error.message : fallback;
}

/** Saves a form: the saved card's id, or the text to show. */
export async function saveContact(
  form: ContactForm,
  stored: Card | null,
  bookId: string,
  texts: ContactsTexts,
  send: Send = jmapCall,
): Promise<{ id: string } | { error: string }> {
  const refused = refusalText(form, texts);
  if (refused) return { error: refused };
  try {
    const results = await send([saveCall(form, stored, bookId)]);
    const error = setError(results);
    if (error) return { error: jmapErrorText(error, texts.saveFailed) };
    if (stored?.id) return { id: stored.id };
    const created = (results.get("s")?.args.created as Record<string, { id?: unknown }> | undefined)?.neu;
    return typeof created?.id === "string" ? { id: created.id } : { error: texts.saveFailed };
  } catch (error) {
    return { error: failure(error, texts.saveFailed) };
  }
}

/** Writes one call of `ContactCard/set` (a group's creation, rename or a deletion); null on success, else the text. */
export async function writeCards(call: JmapCallTriple, fallback: string, send: Send = jmapCall): Promise<string | null> {
  try {
    const error = setError(await send([call]));
    return error ? jmapErrorText(error, fallback) : null;
  } catch (error) {
    return failure(error, fallback);
  }
}

/**
 * Adds a card to a group or removes it: the member patch first, and when the
 * server does not take it, the whole members map. Only cards with a uid can
 * be members. Null on success, else the text to show.
 */
export async function changeMember(group: Card, card: Card, add: boolean, texts: ContactsTexts, send: Send = jmapCall): Promise<string | null> {
  const uid = card.uid;
  if (!uid || !group.id) return texts.saveFailed;
  const update = (patch: Record<string, unknown>): JmapCallTriple => ["ContactCard/set", { update: { [String(group.id)]: patch } }, "u"];
  try {
    if (!setError(await send([update(memberPatch(uid, add))]))) return null;
    const error = setError(await send([update(membersWith(group, uid, add))]));
    return error ? jmapErrorText(error, texts.saveFailed) : null;
  } catch (error) {
    return failure(error, texts.saveFailed);
  }
}

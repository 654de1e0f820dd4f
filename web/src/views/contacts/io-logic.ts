// Import and export of the address book: records of a file become new cards
// (records sharing an address with a stored card are skipped), sent in
// batches of 50; the export writes every individual card as a vCard.

import { jmapCall, jmapErrorText, offerDownload, type JmapCallTriple, type JmapResults } from "../../lib/api";
import { fillPlaceholders } from "../../lib/texts/texts";
import { cardAddresses, displayName, emptyForm, formFromCard, isGroup, newCard, type Card, type ContactForm } from "./card-logic";
import { writeVcard, type SimpleContact } from "./exchange-logic";
import type { ContactsTexts } from "./texts";

export type Send = (calls: JmapCallTriple[]) => Promise<JmapResults>;

export const IMPORT_BATCH = 50;

/** The exchange record of a card. */
export function simpleFromCard(card: Card, noName: string): SimpleContact {
  const form = formFromCard(card);
  return {
    name: displayName(card, noName) === noName ? "" : displayName(card, noName),
    given: form.given.trim(),
    surname: form.surname.trim(),
    emails: cardAddresses(card).map((a) => a.toLowerCase()),
    phones: form.phones.map((p) => p.value.trim()).filter((p) => p),
    org: form.organization.trim(),
    title: form.jobTitle.trim(),
    note: form.note,
  };
}

/** The export file of all individual cards. */
export function exportFile(cards: readonly Card[], noName: string): string {
  return writeVcard(cards.filter((c) => !isGroup(c)).map((c) => simpleFromCard(c, noName)));
}

/**
 * Offers the export file under `name` as the vCard text it is
 * ("text/vcard;charset=utf-8"; the page wrote it itself).
 */
export function offerExport(cards: readonly Card[], noName: string, name: string): void {
  offerDownload(new Blob([exportFile(cards, noName)], { type: "text/vcard;charset=utf-8" }), name, undefined, true);
}

/** The editor's form for an imported record: all addresses and phones as "work". */
export function formFromRecord(record: SimpleContact): ContactForm {
  const form = emptyForm();
  form.given = record.given;
  form.surname = record.surname;
  form.full = !record.given && !record.surname ? record.name : "";
  form.organization = record.org;
  form.jobTitle = record.title;
  form.emails = record.emails.map((value) => ({ kind: "work", value }));
  form.phones = record.phones.map((value) => ({ kind: "work", value }));
  form.note = record.note;
  return form;
}

/** The records to create (none shares an address with a stored individual card) and the number skipped. */
export function importPlan(records: readonly SimpleContact[], stored: readonly Card[]): { fresh: SimpleContact[]; skipped: number } {
  const known = new Set<string>();
  for (const card of stored) {
    if (isGroup(card)) continue;
    for (const address of cardAddresses(card)) known.add(address.toLowerCase());
  }
  const fresh = records.filter((r) => !r.emails.some((a) => known.has(a.toLowerCase())));
  return { fresh, skipped: records.length - fresh.length };
}

/** One `ContactCard/set` per 50 new cards, keyed "k0" … "k49". */
export function importBatches(records: readonly SimpleContact[], bookId: string): JmapCallTriple[][] {
  const batches: JmapCallTriple[][] = [];
  for (let at = 0; at < records.length; at += IMPORT_BATCH) {
    const create: Record<string, Card> = {};
    records.slice(at, at + IMPORT_BATCH).forEach((r, i) => {
      create[`k${i}`] = newCard(formFromRecord(r), bookId);
    });
    batches.push([["ContactCard/set", { create }, "s"]]);
  }
  return batches;
}

export type ImportOutcome =
  | { kind: "empty"; text: string }
  | { kind: "done"; created: number; skipped: number; text: string }
  | { kind: "failed"; created: number; text: string };

function firstSetError(results: JmapResults, member: "notCreated" | "notUpdated" | "notDestroyed"): Record<string, unknown> | null {
  for (const result of results.values()) {
    const map = result.args[member];
    if (map && typeof map === "object") {
      const first = Object.values(map as Record<string, unknown>)[0];
      if (first !== undefined) return (first ?? {}) as Record<string, unknown>;
    }
  }
  return null;
}

/** The first refused entry of a set reply, or null when all went through. */
export function setError(results: JmapResults): Record<string, unknown> | null {
  return firstSetError(results, "notCreated") ?? firstSetError(results, "notUpdated") ?? firstSetError(results, "notDestroyed");
}

function createdCount(results: JmapResults): number {
  const created = results.get("s")?.args.created;
  return created && typeof created === "object" ? Object.keys(created).length : 0;
}

/**
 * Imports the records: batch after batch; the first refused card stops the
 * import, the batches sent before it stay.
 */
export async function importRecords(
  records: readonly SimpleContact[],
  stored: readonly Card[],
  bookId: string,
  texts: ContactsTexts,
  send: Send = jmapCall,
): Promise<ImportOutcome> {
  if (records.length === 0) return { kind: "empty", text: texts.io.importEmpty };
  const { fresh, skipped } = importPlan(records, stored);
  let created = 0;
  for (const batch of importBatches(fresh, bookId)) {
    let results: JmapResults;
    try {
      results = await send(batch);
    } catch (error) {
      return { kind: "failed", created, text: error instanceof Error && error.message ? error.message : texts.io.importFailed };
    }
    const refused = firstSetError(results, "notCreated");
    if (refused) return { kind: "failed", created: created + createdCount(results), text: jmapErrorText(refused, texts.io.importFailed) };
    created += Object.keys((batch[0][1] as { create: object }).create).length;
  }
  return { kind: "done", created, skipped, text: fillPlaceholders(texts.io.imported, { n: created, skipped }) };
}

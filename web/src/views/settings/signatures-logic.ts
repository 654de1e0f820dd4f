// The personal signature editor apart from the page: edits of the set, the
// selection after them, the problem texts, and the company signature's
// language and fields.

import { MAX_ITEMS, MAX_NAME, uniqueName, type SignatureProblem, type SignatureStore } from "../compose/signature-logic";
import { fillPlaceholders } from "../../lib/texts/texts";
import { settingsTexts } from "./texts";

export const MAX_FIELD_VALUE = 500;

/** The text of a problem of the set, in the page's language. */
export function problemText(problem: SignatureProblem): string {
  return settingsTexts().signature.problems[problem];
}

/** The set differs from the saved one by its JSON text. */
export function setDirty(set: SignatureStore, savedJson: string): boolean {
  return JSON.stringify(set) !== savedJson;
}

/** The item shown first: the default for new mails, else the first, else none. */
export function firstSelection(set: SignatureStore): string | null {
  return set.items.find((i) => i.id === set.defaultNew)?.id ?? set.items[0]?.id ?? null;
}

/** The selection kept when its item still exists, else the first selection. */
export function keptSelection(set: SignatureStore, selected: string | null): string | null {
  return set.items.some((i) => i.id === selected) ? selected : firstSelection(set);
}

/**
 * A new item appended (null at 20 items): "Signatur" made unique, or a copy
 * of `from` named "{name} (Kopie)" with its HTML. The first item of a set
 * becomes the default for new mails and replies.
 */
export function withNewItem(set: SignatureStore, id: string, now: string, from?: { name: string; html: string }): SignatureStore | null {
  if (set.items.length >= MAX_ITEMS) return null;
  const t = settingsTexts().signature;
  const base = from ? fillPlaceholders(t.copyName, { name: from.name }) : t.newName;
  const item = { id, name: uniqueName(set, base).slice(0, MAX_NAME), html: from ? from.html : "<p></p>", updatedAt: now };
  const first = set.items.length === 0;
  return {
    ...set,
    items: [...set.items, item],
    defaultNew: first ? id : set.defaultNew,
    defaultReply: first ? id : set.defaultReply,
  };
}

/** The item's name or HTML changed, with a new `updatedAt`. */
export function withItemChange(set: SignatureStore, id: string, patch: { name?: string; html?: string }, now: string): SignatureStore {
  return { ...set, items: set.items.map((i) => (i.id === id ? { ...i, ...patch, updatedAt: now } : i)) };
}

/** The item taken out, with the defaults that named it cleared and the first remaining item selected. */
export function withoutItem(set: SignatureStore, id: string): { set: SignatureStore; selected: string | null } {
  const items = set.items.filter((i) => i.id !== id);
  return {
    set: { ...set, items, defaultNew: set.defaultNew === id ? null : set.defaultNew, defaultReply: set.defaultReply === id ? null : set.defaultReply },
    selected: items[0]?.id ?? null,
  };
}

/** The language of the company signature: the chosen one, else the page's when offered, else German. */
export function signatureLanguage(chosen: string, pageLang: string): string {
  if (chosen) return chosen;
  return ["de", "en", "es"].includes(pageLang) ? pageLang : "de";
}

export type SignatureField = { id: string; label: string; required: boolean; description: string; value: string };

const str = (v: unknown): string => (typeof v === "string" ? v : "");

/** The user's signature fields from `disclaimer.fields`; anything without an id is left out. */
export function parseFields(answer: unknown): { fields: SignatureField[]; editable: boolean } {
  const a = answer !== null && typeof answer === "object" ? (answer as { fields?: unknown; editable?: unknown }) : {};
  const list = Array.isArray(a.fields) ? a.fields : [];
  const fields = list
    .filter((f): f is Record<string, unknown> => f !== null && typeof f === "object" && typeof (f as { id?: unknown }).id === "string" && (f as { id: string }).id !== "")
    .map((f) => ({ id: f.id as string, label: str(f.label), required: f.required === true, description: str(f.description), value: str(f.value).slice(0, MAX_FIELD_VALUE) }));
  return { fields, editable: a.editable === true };
}

/** "Speichern" of the fields: editable, at least one field, every required one filled. */
export function fieldsSavable(fields: readonly SignatureField[], values: Readonly<Record<string, string>>, editable: boolean): boolean {
  return editable && fields.length > 0 && fields.every((f) => !f.required || (values[f.id] ?? "").trim() !== "");
}

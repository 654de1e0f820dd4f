// What the import from other mail programs stores, apart from the page: the
// categories it takes into the preferences (colours mapped onto the palette)
// and the filter rules it turns into the server's rule form, with the folders
// they move to.

import { CATEGORY_COLOURS, type CategoryColour, type Prefs } from "../../lib/prefs";
import { MAX_CATEGORY_NAME } from "../mail/categories-logic";
import { pluralText } from "../../lib/texts/texts";
import { MAX_ITEMS, MAX_NAME, uniqueName, validate, type SignatureStore } from "../compose/signature-logic";
import type { RuleAction, RuleCondition, ServerRule } from "./rules-logic";
import { settingsTexts } from "./texts";

/** Microsoft's colour names "preset0" … "preset24", in order. */
const PRESETS: readonly CategoryColour[] = [
  "red", "orange", "brown", "yellow", "green", "teal", "lime", "blue", "purple", "pink",
  "gray", "gray", "gray", "gray", "gray",
  "red", "orange", "brown", "yellow", "green", "teal", "lime", "indigo", "purple", "pink",
];

const HUES: readonly [CategoryColour, number][] = [
  ["red", 0], ["orange", 30], ["brown", 40], ["yellow", 55], ["lime", 90], ["green", 130],
  ["teal", 180], ["blue", 215], ["indigo", 245], ["purple", 285], ["pink", 330],
];

/** The palette id a program's colour maps to: a preset by the table, #rrggbb by its hue, else grey. */
export function colourCategory(colour: string): CategoryColour {
  const preset = /^preset(\d{1,2})$/.exec(colour);
  if (preset) return PRESETS[Number(preset[1])] ?? "gray";
  const hex = /^#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i.exec(colour);
  if (!hex) return "gray";
  const [r, g, b] = hex.slice(1).map((h) => parseInt(h, 16) / 255);
  const max = Math.max(r, g, b);
  const min = Math.min(r, g, b);
  const range = max - min;
  if (range < 0.08) return "gray";
  let hue = max === r ? ((g - b) / range) % 6 : max === g ? (b - r) / range + 2 : (r - g) / range + 4;
  hue = (hue * 60 + 360) % 360;
  let best: CategoryColour = "gray";
  let bestDistance = Infinity;
  for (const [id, h] of HUES) {
    const d = Math.abs(hue - h);
    const distance = Math.min(d, 360 - d);
    if (distance < bestDistance) [best, bestDistance] = [id, distance];
  }
  return best;
}

export type ImportedCategory = { name: string; color: string };
type CategoryPrefs = Pick<Prefs, "categoriesOn" | "categoryNames">;

/**
 * The preferences after taking categories in. Each gets its colour's id
 * unless that id already has an own name (stored or given earlier in this
 * import), else the first palette id without one; when none is left the
 * rest is skipped. Blank names and names already in use (ignoring case) are
 * skipped.
 */
export function importCategories(prefs: CategoryPrefs, categories: readonly ImportedCategory[]): CategoryPrefs & { added: number } {
  const names: Partial<Record<CategoryColour, string>> = { ...prefs.categoryNames };
  const on = [...prefs.categoriesOn];
  const taken = (id: CategoryColour) => (names[id] ?? "").trim() !== "";
  let added = 0;
  for (const category of categories) {
    const name = category.name.trim().slice(0, MAX_CATEGORY_NAME);
    if (name === "") continue;
    if (Object.values(names).some((n) => n?.toLowerCase() === name.toLowerCase())) continue;
    const mapped = colourCategory(category.color);
    const id = taken(mapped) ? CATEGORY_COLOURS.find((c) => !taken(c)) : mapped;
    if (id === undefined) break;
    names[id] = name;
    if (!on.includes(id)) on.push(id);
    added++;
  }
  return { categoriesOn: on, categoryNames: names, added };
}

export type ImportedRule = {
  name: string;
  enabled: boolean;
  match: "all" | "any";
  conditions: RuleCondition[];
  actions: ({ type: string; folderName?: string; to?: string })[];
  partial?: boolean;
};

type NamedMailbox = { id: string; name: string };

const findBox = (mailboxes: readonly NamedMailbox[], name: string) => mailboxes.find((m) => m.name.toLowerCase() === name.toLowerCase());

/**
 * The folders the rules move to that no mailbox is named like (ignoring
 * case), each once, to be created at the top level. A blank name is never
 * one: a mailbox without a name cannot be made.
 */
export function foldersToCreate(rules: readonly ImportedRule[], mailboxes: readonly NamedMailbox[]): string[] {
  const out: string[] = [];
  for (const rule of rules) {
    for (const action of rule.actions) {
      const name = action.folderName?.trim() ?? "";
      if (name === "" || findBox(mailboxes, name) || out.some((n) => n.toLowerCase() === name.toLowerCase())) continue;
      out.push(name);
    }
  }
  return out;
}

/** The one `Mailbox/set` call that creates them (creation keys "n" and the position). */
export function createFoldersCall(names: readonly string[]): ["Mailbox/set", Record<string, unknown>, string] {
  return ["Mailbox/set", { create: Object.fromEntries(names.map((name, i) => [`n${i}`, { name, parentId: null }])) }, "c"];
}

export const MAX_IMPORTED_RULE_NAME = 200;

/**
 * The rules in the server's form: ids "import-<ms>-<position>", names cut to
 * 200 characters, a move by folder name pointed at that mailbox (dropped when
 * none is named so). A rule left without any action is skipped: the server
 * refuses such a rule and with it the whole list.
 */
export function convertRules(rules: readonly ImportedRule[], mailboxes: readonly NamedMailbox[], nowMs: number): ServerRule[] {
  const out: ServerRule[] = [];
  rules.forEach((rule, position) => {
    const actions: RuleAction[] = [];
    for (const action of rule.actions) {
      if (action.folderName !== undefined) {
        const box = action.folderName.trim() === "" ? undefined : findBox(mailboxes, action.folderName.trim());
        if (box) actions.push({ type: "move", folder: box.id });
      } else {
        actions.push(action as RuleAction);
      }
    }
    if (actions.length === 0) return;
    out.push({
      id: `import-${nowMs}-${position}`,
      name: rule.name.slice(0, MAX_IMPORTED_RULE_NAME),
      enabled: rule.enabled,
      match: rule.match,
      conditions: rule.conditions,
      actions,
    });
  });
  return out;
}

export type ImportedSignature = { name: string; html: string };
export type ImportSource = {
  app: string;
  signatures: ImportedSignature[];
  rules: ImportedRule[];
  categories: ImportedCategory[];
};

export const APP_NAMES: Record<string, string> = { outlook: "Outlook", thunderbird: "Thunderbird", apple: "Apple Mail", microsoft: "Microsoft 365" };

const list = (value: unknown): unknown[] => (Array.isArray(value) ? value : []);
const isRecord = (value: unknown): value is Record<string, unknown> => typeof value === "object" && value !== null && !Array.isArray(value);

/** A source as the native side answers it; members that are not lists count as empty. */
export function readSource(value: unknown): ImportSource | null {
  if (!isRecord(value) || typeof value.app !== "string") return null;
  return {
    app: value.app,
    signatures: list(value.signatures).filter((s): s is ImportedSignature => isRecord(s) && typeof s.name === "string" && typeof s.html === "string"),
    rules: list(value.rules).filter((r): r is ImportedRule => isRecord(r) && typeof r.name === "string" && Array.isArray(r.conditions) && Array.isArray(r.actions)),
    categories: list(value.categories).filter((c): c is ImportedCategory => isRecord(c) && typeof c.name === "string" && typeof c.color === "string"),
  };
}

export function readSources(answer: unknown): ImportSource[] {
  return isRecord(answer) ? list(answer.sources).map(readSource).filter((s): s is ImportSource => s !== null) : [];
}

export type EntryKind = "signature" | "rule" | "category";

/** The mark of one found entry: its kind, its source's and its own position. */
export const entryKey = (kind: EntryKind, source: number, entry: number): string => `${kind}:${source}:${entry}`;

/** The marks of everything `source` (at `position`) found: all start selected. */
export function sourceKeys(source: ImportSource, position: number): string[] {
  return [
    ...source.signatures.map((_, i) => entryKey("signature", position, i)),
    ...source.rules.map((_, i) => entryKey("rule", position, i)),
    ...source.categories.map((_, i) => entryKey("category", position, i)),
  ];
}

/** Whether there is nothing to take: signatures only count where personal ones are allowed. */
export function foundNothing(sources: readonly ImportSource[], withSignatures: boolean): boolean {
  return sources.every((s) => (withSignatures ? s.signatures.length : 0) + s.rules.length + s.categories.length === 0);
}

/** The selected entries of all sources, in source order. */
export function pickedEntries(sources: readonly ImportSource[], selected: ReadonlySet<string>, withSignatures: boolean) {
  const pick = <T>(kind: EntryKind, of: (s: ImportSource) => T[]) =>
    sources.flatMap((source, p) => of(source).filter((_, i) => selected.has(entryKey(kind, p, i))));
  return {
    signatures: withSignatures ? pick("signature", (s) => s.signatures) : [],
    rules: pick("rule", (s) => s.rules),
    categories: pick("category", (s) => s.categories),
  };
}

/** The text after a successful import, with the skipped signatures and rules and the dropped images when there are any. */
export function importDoneText(skipped: number, dropped: number, rulesSkipped = 0): string {
  const t = settingsTexts().import;
  const parts = [t.done];
  if (skipped > 0) parts.push(pluralText(skipped, t.signaturesSkipped));
  if (dropped > 0) parts.push(pluralText(dropped, t.imagesDropped));
  if (rulesSkipped > 0) parts.push(pluralText(rulesSkipped, t.rulesDropped));
  return parts.join(" ");
}

/**
 * The set with one imported signature added (HTML already made safe), or
 * null when it is skipped: the set is full or would not pass the check.
 */
export function withImportedSignature(set: SignatureStore, name: string, html: string, id: string, now: string): SignatureStore | null {
  if (set.items.length >= MAX_ITEMS) return null;
  const own = name.trim() || settingsTexts().signature.newName;
  const next: SignatureStore = { ...set, items: [...set.items, { id, name: uniqueName(set, own).slice(0, MAX_NAME), html, updatedAt: now }] };
  return validate(next) === null ? next : null;
}

/** The defaults for new mails and replies set to `first` where they were empty. */
export function withImportDefaults(set: SignatureStore, first: string): SignatureStore {
  return { ...set, defaultNew: set.defaultNew ?? first, defaultReply: set.defaultReply ?? first };
}

// Mail categories: a keyword "qm-cat-" + colour on the mail, the names and
// colours of the palette, the tick state of the assign dialog and the new
// category offered there.

import { CATEGORY_COLOURS, type CategoryColour, type Prefs } from "../../lib/prefs";
import { LANGUAGES } from "../../lib/texts/texts";
import { MAIL_TEXTS, mailTexts, type MailTexts } from "./texts";

export const CATEGORY_PREFIX = "qm-cat-";
export const MAX_CATEGORY_NAME = 30;

/** The built-in name of a category colour in the page's language. */
export function defaultCategoryName(colour: CategoryColour, t: MailTexts = mailTexts()): string {
  return t.defaultCategories[colour];
}

export const CATEGORY_CSS: Record<CategoryColour, string> = {
  purple: "oklch(0.58 0.16 300)",
  green: "oklch(0.6 0.14 150)",
  blue: "oklch(0.58 0.14 230)",
  orange: "oklch(0.66 0.15 55)",
  teal: "oklch(0.6 0.1 195)",
  pink: "oklch(0.62 0.17 350)",
  red: "oklch(0.58 0.19 27)",
  yellow: "oklch(0.78 0.15 90)",
  indigo: "oklch(0.5 0.15 275)",
  lime: "oklch(0.72 0.17 125)",
  brown: "oklch(0.5 0.07 60)",
  gray: "oklch(0.6 0.01 265)",
};

export function categoryKeyword(colour: CategoryColour): string {
  return CATEGORY_PREFIX + colour;
}

/**
 * A category's shown name: the user's own, else the built-in one. A stored
 * name that is a built-in name of that colour in any language (as seeded or
 * kept from another language) shows in the page's language.
 */
export function categoryName(colour: CategoryColour, names: Prefs["categoryNames"], t: MailTexts = mailTexts()): string {
  const own = names[colour];
  if (own === undefined || LANGUAGES.some((l) => MAIL_TEXTS[l].defaultCategories[colour] === own)) return defaultCategoryName(colour, t);
  return own;
}

/** The categories a mail carries, in palette order. */
export function mailCategories(keywords: Readonly<Record<string, boolean>> | undefined): CategoryColour[] {
  return CATEGORY_COLOURS.filter((c) => keywords?.[categoryKeyword(c)] === true);
}

type Keyworded = { keywords?: Readonly<Record<string, boolean>> };

/** The tick of a category in the assign dialog: carried by all, some or none of the mails. */
export function categoryState(mails: readonly Keyworded[], colour: CategoryColour): "all" | "some" | "none" {
  const carrying = mails.filter((m) => m.keywords?.[categoryKeyword(colour)] === true).length;
  if (mails.length > 0 && carrying === mails.length) return "all";
  return carrying > 0 ? "some" : "none";
}

/** A click on a category sets it on all mails when any lacks it, else takes it off all. */
export function categoryToggleOn(mails: readonly Keyworded[], colour: CategoryColour): boolean {
  return categoryState(mails, colour) !== "all";
}

/** The colours not yet in use, in palette order. */
export function freeColours(on: readonly CategoryColour[]): CategoryColour[] {
  return CATEGORY_COLOURS.filter((c) => !on.includes(c));
}

/** The preferences after adding a category; null when the name is blank or the colour is taken. */
export function addCategory(prefs: Pick<Prefs, "categoriesOn" | "categoryNames">, name: string, colour: CategoryColour): Pick<Prefs, "categoriesOn" | "categoryNames"> | null {
  const trimmed = name.trim().slice(0, MAX_CATEGORY_NAME);
  if (trimmed === "" || prefs.categoriesOn.includes(colour)) return null;
  return { categoriesOn: [...prefs.categoriesOn, colour], categoryNames: { ...prefs.categoryNames, [colour]: trimmed } };
}

/** The ids in use without `colour`; null when it is the last one (at least one category always stays). */
export function removeCategory(on: readonly CategoryColour[], colour: CategoryColour): CategoryColour[] | null {
  const rest = on.filter((c) => c !== colour);
  return rest.length === 0 || rest.length === on.length ? null : rest;
}

/** The own names after renaming: cut to 30 characters; a blank name falls back to the default one. */
export function renameCategory(names: Prefs["categoryNames"], colour: CategoryColour, name: string): Prefs["categoryNames"] {
  const next = { ...names };
  if (name.trim() === "") delete next[colour];
  else next[colour] = name.slice(0, MAX_CATEGORY_NAME);
  return next;
}

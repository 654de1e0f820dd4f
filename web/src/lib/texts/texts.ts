// Languages, the language choice, placeholders and plurals, and the rewrite
// that puts a tenant's brand name in place of the product's name.

import { LOCAL, readLocal, writeLocal } from "../storage-keys";
import { de, type Catalog } from "./de";
import { en } from "./en";
import { nl } from "./nl";

export type Language = "de" | "en" | "nl";
export const LANGUAGES: readonly Language[] = ["de", "en", "nl"];
export const DEFAULT_LANGUAGE: Language = "de";

export const CATALOGS: Record<Language, Catalog> = { de, en, nl };
export const LOCALE_TAGS: Record<Language, string> = { de: "de-DE", en: "en-GB", nl: "nl-NL" };
/** Names shown in the language choice, each in its own language. */
export const LANGUAGE_NAMES: Record<Language, string> = { de: "Deutsch", en: "English", nl: "Nederlands" };

export type PluralText = { one: string; other: string };

function isLanguage(value: unknown): value is Language {
  return value === "de" || value === "en" || value === "nl";
}

/**
 * Picks the page language from the stored choice and the browser's language
 * text (an Accept-Language style list such as "fr, nl;q=0.8, de;q=0.9").
 */
export function chooseLanguage(stored: string | null | undefined, browser: string): Language {
  if (isLanguage(stored)) return stored;
  const items: { lang: string; weight: number }[] = [];
  let hadItems = false;
  for (const raw of browser.split(",")) {
    if (raw.trim() === "") continue;
    hadItems = true;
    const [tag, ...params] = raw.split(";");
    const lang = tag.trim().split("-")[0].toLowerCase();
    let weight = 1;
    for (const param of params) {
      const p = param.trim();
      if (p.startsWith("q=")) {
        const n = Number(p.slice(2));
        weight = p.length > 2 && Number.isFinite(n) ? n : 0;
      }
    }
    if (!lang || lang === "*" || weight === 0) continue;
    items.push({ lang, weight });
  }
  // Array.prototype.sort is stable, so equal weights keep the browser's order.
  items.sort((a, b) => b.weight - a.weight);
  const found = items.find((item) => isLanguage(item.lang));
  if (found) return found.lang as Language;
  return hadItems ? "en" : "de";
}

/** The browser's language preferences as one text. */
function browserLanguages(): string {
  const nav = window.navigator;
  if (nav.languages && nav.languages.length > 0) return nav.languages.join(",");
  return nav.language ?? "";
}

/** The language the page starts with. */
export function pageLanguage(): Language {
  return chooseLanguage(readLocal(LOCAL.language), browserLanguages());
}

/** Keeps the chosen language and reloads the page in it. */
export function setLanguage(language: Language, reload: () => void = () => window.location.reload()): void {
  writeLocal(LOCAL.language, language);
  reload();
}

/** Replaces every {word} whose word is a key of `values`; other placeholders stay. */
export function fillPlaceholders(text: string, values: Record<string, string | number>): string {
  return text.replace(/\{([A-Za-z0-9_]+)\}/g, (whole, word: string) =>
    Object.prototype.hasOwnProperty.call(values, word) ? String(values[word]) : whole,
  );
}

/** The `one` text for exactly 1, else `other`, with {n} filled in. */
export function pluralText(n: number, plural: PluralText): string {
  return fillPlaceholders(n === 1 ? plural.one : plural.other, { n });
}

/** A text holding "singular|plural"; the first part for 1 or when there is no second. */
export function pipePlural(text: string, n: number): string {
  const at = text.indexOf("|");
  const chosen = at < 0 || n === 1 ? (at < 0 ? text : text.slice(0, at)) : text.slice(at + 1);
  return fillPlaceholders(chosen, { n });
}

const BRAND_REPLACEMENTS: [string, string][] = [
  ["in der App Quelmar Mail", "in der App"],
  ["in the Quelmar Mail app", "in the app"],
  ["in de app Quelmar Mail", "in de app"],
  ["Quelmar-Konto", "Firmenkonto"],
  ["Quelmar account", "company account"],
  ["Quelmar-account", "bedrijfsaccount"],
  ["Quelmar-Portal", "Portal"],
  ["Quelmar portal", "portal"],
  ["Quelmar-portaal", "portaal"],
  ["Quelmar-Produkt", "Produkt"],
  ["Quelmar products", "products"],
  ["Quelmar-product", "product"],
];

/** The example server addresses of the sign-in hints, one per language. */
const EXAMPLE_SERVER = /\bquelmar\.(firma\.de|company\.com|bedrijf\.nl)\b/g;

/** Rewrites one text for a tenant whose brand replaces the product's name. */
export function brandText(text: string, brand: string): string {
  if (!/quelmar/i.test(text) || text.startsWith("http:") || text.startsWith("https:")) return text;
  let out = text;
  for (const [from, to] of BRAND_REPLACEMENTS) out = out.split(from).join(to);
  out = out.replace(EXAMPLE_SERVER, "mail.$1");
  return out.split("Quelmar Mail").join(brand).split("Quelmar").join(brand);
}

/** Walks a catalog (texts, lists, objects) and rewrites every text for the brand. */
export function brandCatalog<T>(value: T, brand: string): T {
  if (typeof value === "string") return brandText(value, brand) as T;
  if (Array.isArray(value)) return value.map((v) => brandCatalog(v, brand)) as T;
  if (value !== null && typeof value === "object") {
    const out: Record<string, unknown> = {};
    for (const [k, v] of Object.entries(value)) out[k] = brandCatalog(v, brand);
    return out as T;
  }
  return value;
}

/** The catalog in use outside components; set by the texts provider. */
export let texts: Catalog = de;
/** The locale tag that goes with `texts`. */
export let textLocale: string = LOCALE_TAGS.de;

const built = new Map<string, Catalog>();

/** The catalog for a language and brand; each pair is built once. */
export function catalogFor(language: Language, brand?: string): Catalog {
  if (!brand) return CATALOGS[language];
  const key = `${language}\n${brand}`;
  let catalog = built.get(key);
  if (!catalog) {
    catalog = brandCatalog(CATALOGS[language], brand);
    built.set(key, catalog);
  }
  return catalog;
}

/** Makes a catalog the one `texts` gives outside components. */
export function setTextsState(language: Language, catalog: Catalog): void {
  texts = catalog;
  textLocale = LOCALE_TAGS[language];
}

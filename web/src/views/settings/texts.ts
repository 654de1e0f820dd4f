// Texts of the settings dialog, kept with its chunk so the first script stays
// small. The English and Dutch catalogs carry the same keys and placeholders.

import { brandNameOf, tenantBrandName, useBranding } from "../../lib/contexts";
import { useTexts } from "../../lib/texts/provider";
import { brandCatalog, LANGUAGES, LOCALE_TAGS, textLocale, type Language } from "../../lib/texts/texts";
import { de } from "./texts-de";
import { en } from "./texts-en";
import { nl } from "./texts-nl";

export type SettingsTexts = typeof de;

export const SETTINGS_TEXTS: Record<Language, SettingsTexts> = { de, en, nl };

const branded = new Map<string, SettingsTexts>();

/** The texts of a language, with a tenant's brand name in place of the product's name when given; each pair built once. */
export function brandedSettingsTexts(language: Language, brand: string | undefined): SettingsTexts {
  if (!brand) return SETTINGS_TEXTS[language];
  const key = `${language}\n${brand}`;
  let texts = branded.get(key);
  if (!texts) {
    texts = brandCatalog(SETTINGS_TEXTS[language], brand);
    branded.set(key, texts);
  }
  return texts;
}

/** The settings texts in the page's language, outside components too. */
export function settingsTexts(): SettingsTexts {
  return brandedSettingsTexts(LANGUAGES.find((l) => LOCALE_TAGS[l] === textLocale) ?? "de", tenantBrandName);
}

/** The settings texts in the page's language, for components. */
export function useSettingsTexts(): SettingsTexts {
  return brandedSettingsTexts(useTexts().locale, brandNameOf(useBranding()));
}

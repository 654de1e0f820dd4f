// Texts of the settings dialog, kept with its chunk so the first script stays
// small. The English and Dutch catalogs carry the same keys and placeholders.

import { useTexts } from "../../lib/texts/provider";
import { LANGUAGES, LOCALE_TAGS, textLocale, type Language } from "../../lib/texts/texts";
import { de } from "./texts-de";
import { en } from "./texts-en";
import { nl } from "./texts-nl";

export type SettingsTexts = typeof de;

export const SETTINGS_TEXTS: Record<Language, SettingsTexts> = { de, en, nl };

/** The settings texts in the page's language, outside components too. */
export function settingsTexts(): SettingsTexts {
  return SETTINGS_TEXTS[LANGUAGES.find((l) => LOCALE_TAGS[l] === textLocale) ?? "de"];
}

/** The settings texts in the page's language, for components. */
export function useSettingsTexts(): SettingsTexts {
  return SETTINGS_TEXTS[useTexts().locale];
}

import { createContext, useContext, useMemo, type ReactNode } from "react";
import { de, type Catalog } from "./de";
import { catalogFor, LOCALE_TAGS, setTextsState, type Language } from "./texts";

export type TextsContextValue = { locale: Language; m: Catalog; intl: string };

const TextsContext = createContext<TextsContextValue>({ locale: "de", m: de, intl: LOCALE_TAGS.de });

/** The texts of the current language (and brand) for components. */
export function useTexts(): TextsContextValue {
  return useContext(TextsContext);
}

/**
 * Provides the catalog of `locale`, rewritten for `brand` when one is given,
 * and makes it the catalog that `texts` gives outside components.
 */
export function TextsProvider({ locale, brand, children }: { locale: Language; brand?: string; children: ReactNode }) {
  const value = useMemo(
    () => ({ locale, m: catalogFor(locale, brand), intl: LOCALE_TAGS[locale] }),
    [locale, brand],
  );
  setTextsState(locale, value.m);
  return <TextsContext.Provider value={value}>{children}</TextsContext.Provider>;
}

// Every catalog of the page, the shared one and each view's own texts module,
// carries the same keys in German, English and Dutch, and each text the same
// placeholders in every language.

import { describe, expect, it } from "vitest";
import { CATALOGS, LANGUAGES, type Language } from "../lib/texts/texts";

type Catalogs = Record<Language, unknown>;

/** Each text's path with its placeholder words; lists element by element. */
function leaves(value: unknown, path: string, out: Map<string, string>): Map<string, string> {
  if (typeof value === "string") {
    const words = [...value.matchAll(/\{([A-Za-z0-9_]+)\}/g)].map((m) => m[1]);
    out.set(path, [...new Set(words)].sort().join(","));
  } else if (Array.isArray(value)) {
    value.forEach((v, i) => leaves(v, `${path}[${i}]`, out));
  } else if (value !== null && typeof value === "object") {
    for (const [k, v] of Object.entries(value)) leaves(v, path ? `${path}.${k}` : k, out);
  } else {
    out.set(path, `<${typeof value}>`);
  }
  return out;
}

/** An export made of exactly one catalog per language. */
function isCatalogs(value: unknown): value is Catalogs {
  if (value === null || typeof value !== "object") return false;
  const keys = Object.keys(value).sort();
  return keys.join(",") === [...LANGUAGES].sort().join(",") && LANGUAGES.every((l) => typeof (value as Catalogs)[l] === "object");
}

/** What is wrong between the languages of one catalog: missing keys and differing placeholders. */
function catalogFaults(catalogs: Catalogs): string[] {
  const byLanguage = LANGUAGES.map((language) => ({ language, leaves: leaves(catalogs[language], "", new Map()) }));
  const paths = new Set(byLanguage.flatMap((l) => [...l.leaves.keys()]));
  const faults: string[] = [];
  for (const path of [...paths].sort()) {
    const seen = byLanguage.map((l) => ({ language: l.language, words: l.leaves.get(path) }));
    for (const s of seen) if (s.words === undefined) faults.push(`${s.language} lacks ${path}`);
    const present = seen.filter((s) => s.words !== undefined);
    if (new Set(present.map((s) => s.words)).size > 1) faults.push(`${path}: ${present.map((s) => `${s.language} {${s.words}}`).join(" ")}`);
  }
  return faults;
}

// Every view keeps its own texts in a module named texts.ts or ending in -texts.ts.
const modules = import.meta.glob<Record<string, unknown>>(["./**/texts.ts", "./**/*-texts.ts"], { eager: true });
const found: [string, Catalogs][] = [["lib/texts CATALOGS", CATALOGS]];
for (const [file, exports] of Object.entries(modules)) {
  for (const [name, value] of Object.entries(exports)) if (isCatalogs(value)) found.push([`${file} ${name}`, value]);
}

describe("catalogs of the page", () => {
  it("include the shared catalog and the views' own ones", () => {
    const names = found.map(([name]) => name);
    expect(names).toContain("./mail/texts.ts MAIL_TEXTS");
    expect(names).toContain("./settings/texts.ts SETTINGS_TEXTS");
  });

  it.each(found)("%s: every language has every key with the same placeholders", (_name, catalogs) => {
    expect(catalogFaults(catalogs)).toEqual([]);
  });

  it.each([
    [{ de: { a: "x {n}", b: "y" }, en: { a: "x {n}" }, nl: { a: "x {n}", b: "y" } }, ["en lacks b"]],
    [{ de: { a: "x {n}" }, en: { a: "x {count}" }, nl: { a: "x {n}" } }, ["a: de {n} en {count} nl {n}"]],
    [{ de: { l: ["a", "b"] }, en: { l: ["a"] }, nl: { l: ["a", "b"], extra: "z" } }, ["de lacks extra", "en lacks extra", "en lacks l[1]"]],
    [{ de: { a: "{x} {y}" }, en: { a: "{y} {x} {x}" }, nl: { a: "{x}{y}" } }, []],
  ])("finds the faults of %j", (catalogs, faults) => {
    expect(catalogFaults(catalogs)).toEqual(faults);
  });
});

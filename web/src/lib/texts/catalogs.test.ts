// The three catalogs must carry the same keys, and each text the same
// placeholders, in every language.

import { describe, expect, it } from "vitest";
import { CATALOGS, LANGUAGES } from "./texts";

type Leaf = { path: string; placeholders: string };

function leaves(value: unknown, path: string, out: Leaf[]): Leaf[] {
  if (typeof value === "string") {
    const words = [...value.matchAll(/\{([A-Za-z0-9_]+)\}/g)].map((m) => m[1]);
    out.push({ path, placeholders: [...new Set(words)].sort().join(",") });
  } else if (Array.isArray(value)) {
    value.forEach((v, i) => leaves(v, `${path}[${i}]`, out));
  } else if (value !== null && typeof value === "object") {
    for (const [k, v] of Object.entries(value)) leaves(v, path ? `${path}.${k}` : k, out);
  } else {
    out.push({ path, placeholders: `<${typeof value}>` });
  }
  return out;
}

const german = leaves(CATALOGS.de, "", []);

describe.each(LANGUAGES.filter((l) => l !== "de"))("catalog %s", (language) => {
  const other = leaves(CATALOGS[language], "", []);

  it("has exactly the German keys", () => {
    expect(other.map((l) => l.path).sort()).toEqual(german.map((l) => l.path).sort());
  });

  it("uses the same placeholders in every text", () => {
    const byPath = new Map(other.map((l) => [l.path, l.placeholders]));
    const differing = german.filter((l) => byPath.get(l.path) !== l.placeholders).map((l) => l.path);
    expect(differing).toEqual([]);
  });
});

it("has only texts, no empty ones, and plural objects with {n} in both forms", () => {
  for (const language of LANGUAGES) {
    const all = leaves(CATALOGS[language], "", []);
    expect(all.filter((l) => l.placeholders.startsWith("<")).map((l) => l.path)).toEqual([]);
    const walk = (value: unknown, path: string): void => {
      if (typeof value === "string") {
        expect(value.trim(), `${language}:${path}`).not.toBe("");
        return;
      }
      if (value === null || typeof value !== "object") return;
      const keys = Object.keys(value);
      if (keys.includes("one") || keys.includes("other")) {
        expect(keys.sort(), `${language}:${path}`).toEqual(["one", "other"]);
        const plural = value as { one: string; other: string };
        expect(plural.one, `${language}:${path}`).toContain("{n}");
        expect(plural.other, `${language}:${path}`).toContain("{n}");
      }
      for (const [k, v] of Object.entries(value)) walk(v, `${path}.${k}`);
    };
    walk(CATALOGS[language], "");
  }
});

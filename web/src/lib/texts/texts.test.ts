import { describe, expect, it } from "vitest";
import { displayName, formatAddressList, formatListDate, formatSize, isMailAddress, parseAddressList } from "./format";
import { brandCatalog, brandText, catalogFor, chooseLanguage, fillPlaceholders, pipePlural, pluralText, setLanguage } from "./texts";
import { LOCAL } from "../storage-keys";

describe("chooseLanguage", () => {
  it.each([
    ["nl", "de-DE", "nl"],
    ["fr", "fr, nl;q=0.8, de;q=0.9", "de"],
    [null, "fr-FR,es", "en"],
    [null, "", "de"],
    [null, "nl;q=0", "en"],
    [null, "*, en-US;q=0.5", "en"],
    [null, "de;q=abc, nl;q=0.2", "nl"],
    [null, "en-GB, de", "en"],
    [null, "DE-at", "de"],
  ])("stored %s with browser %j gives %s", (stored, browser, expected) => {
    expect(chooseLanguage(stored, browser)).toBe(expected);
  });

  it("keeps a choice in local storage and reloads", () => {
    let reloaded = 0;
    setLanguage("en", () => reloaded++);
    expect(localStorage.getItem(LOCAL.language)).toBe("en");
    expect(chooseLanguage(localStorage.getItem(LOCAL.language), "de")).toBe("en");
    expect(reloaded).toBe(1);
  });
});

describe("placeholders and plurals", () => {
  it("fills known words and leaves unknown ones with their braces", () => {
    expect(fillPlaceholders("{n} von {total} für {name}", { n: 3, name: "Anna" })).toBe("3 von {total} für Anna");
  });

  it.each([
    [0, "0 Mails"],
    [1, "1 Mail"],
    [2, "2 Mails"],
  ])("pluralText for %i", (n, text) => {
    expect(pluralText(n, { one: "{n} Mail", other: "{n} Mails" })).toBe(text);
  });

  it.each([
    ["{n} Mail wartet|{n} Mails warten", 1, "1 Mail wartet"],
    ["{n} Mail wartet|{n} Mails warten", 4, "4 Mails warten"],
    ["{n} Mails", 4, "4 Mails"],
  ])("pipePlural %j for %i", (text, n, out) => {
    expect(pipePlural(text, n)).toBe(out);
  });
});

describe("brand rewrite", () => {
  it.each([
    ["Melden Sie sich in der App Quelmar Mail an", "Melden Sie sich in der App an"],
    ["Ihr Quelmar-Konto im Quelmar-Portal", "Ihr Firmenkonto im Portal"],
    ["Open it in the Quelmar Mail app", "Open it in the app"],
    ["Willkommen bei Quelmar Mail und Quelmar", "Willkommen bei Acme Post und Acme Post"],
    ["z. B. quelmar.firma.de", "z. B. mail.firma.de"],
    ["https://quelmar.example/hilfe", "https://quelmar.example/hilfe"],
    ["Ohne Produktnamen", "Ohne Produktnamen"],
  ])("%j → %j", (text, out) => {
    expect(brandText(text, "Acme Post")).toBe(out);
  });

  it("walks texts, lists and objects and leaves other values", () => {
    expect(brandCatalog({ a: ["Quelmar", { b: "Quelmar Mail" }], n: 3 }, "X")).toEqual({ a: ["X", { b: "X" }], n: 3 });
  });

  it("builds each branded catalog once and leaves the plain one untouched", () => {
    const branded = catalogFor("de", "Acme");
    expect(branded.meta.title).toBe("Acme");
    expect(catalogFor("de", "Acme")).toBe(branded);
    expect(catalogFor("de").meta.title).toBe("Quelmar Mail");
  });
});

describe("formatting", () => {
  it.each([
    [500, "en-GB", "500 B"],
    [1536, "en-GB", "2 KB"],
    [1_048_576, "en-GB", "1.0 MB"],
    [1_048_576, "de-DE", "1,0 MB"],
    [3.5 * 1024 ** 3, "de-DE", "3,5 GB"],
    [15 * 1024 ** 3, "en-GB", "15 GB"],
  ])("formatSize(%d) in %s is %s", (bytes, locale, text) => {
    expect(formatSize(bytes, locale)).toBe(text);
  });

  it("shows time today, day and month this year, the full date before", () => {
    const now = new Date(2025, 5, 15, 18, 0);
    expect(formatListDate(new Date(2025, 5, 15, 9, 5), now, "de-DE")).toBe("09:05");
    expect(formatListDate(new Date(2025, 0, 3, 9, 5), now, "de-DE")).toMatch(/^03\. Jan/);
    expect(formatListDate(new Date(2024, 11, 24), now, "de-DE")).toBe("24.12.2024");
  });

  it("parses typed recipient lists", () => {
    expect(parseAddressList(' "Anna Beispiel" <anna@example.org>; bob@example.org,\n<c@example.org>,, ')).toEqual([
      { name: "Anna Beispiel", email: "anna@example.org" },
      { email: "bob@example.org" },
      { email: "c@example.org" },
    ]);
    expect(formatAddressList([{ name: "Anna", email: "a@x.de" }, { name: "", email: "b@x.de" }])).toBe("Anna, b@x.de");
    expect(formatAddressList(undefined)).toBe("");
  });

  it.each([
    [{ name: " Anna ", email: "a@x.de" }, "Anna"],
    [{ name: "A@X.DE", email: "a@x.de" }, undefined],
    [{ name: "", email: "a@x.de" }, undefined],
  ])("displayName(%j)", (address, name) => {
    expect(displayName(address)).toBe(name);
  });

  it.each([
    ["anna@example.org", true],
    ["a@b.c", true],
    ["anna@example", false],
    ["anna@.org", false],
    ["anna@example.", false],
    ["@example.org", false],
    ["an na@example.org", false],
    ["a@b@example.org", false],
  ])("isMailAddress(%j) is %s", (text, ok) => {
    expect(isMailAddress(text)).toBe(ok);
  });
});

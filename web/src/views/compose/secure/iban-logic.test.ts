import { describe, expect, it } from "vitest";
import { findIban, hasOutsideRecipient, passesMod97 } from "./iban-logic";

describe("IBAN scan", () => {
  it.each([
    ["groups of four", "Bitte überweisen an DE89 3704 0044 0532 0130 00, danke.", "DE89370400440532013000"],
    ["lower case, compact", "iban: de89370400440532013000", "DE89370400440532013000"],
    ["hyphens", "Konto GB82-WEST-1234-5698-7654-32 bitte", "GB82WEST12345698765432"],
    ["shortest country (Norway)", "NO93 8601 1117 947", "NO9386011117947"],
    ["wrong checksum", "DE88 3704 0044 0532 0130 00", null],
    ["a valid prefix inside a longer run", "DE89 3704 0044 0532 0130 00 1234 und mehr", "DE89370400440532013000"],
    ["a valid prefix before a word", "DE89 3704 0044 0532 0130 00 Betrag", "DE89370400440532013000"],
    ["inside a longer word", "XDE89370400440532013000", null],
    ["followed by letters without break", "DE89370400440532013000ABC", null],
    ["two blanks are no separator", "DE89  3704 0044 0532 0130 00", null],
    ["too short", "DE89 3704 0044", null],
    ["nothing", "Hallo, bis morgen.", null],
  ])("%s", (_name, text, expected) => {
    expect(findIban(text)).toBe(expected);
  });

  it("checks mod 97 only for 15 to 34 characters", () => {
    expect(passesMod97("DE89370400440532013000")).toBe(true);
    expect(passesMod97("DE8937040044")).toBe(false);
  });

  it.each([
    ["ich@firma.de", ["a@firma.de", "B@Firma.DE "], false],
    ["ich@firma.de", ["a@firma.de", "x@bank.de"], true],
    ["ich@firma.de", [], false],
  ] as const)("outside recipients of %s in %o: %s", (sender, recipients, expected) => {
    expect(hasOutsideRecipient(sender, recipients)).toBe(expected);
  });
});

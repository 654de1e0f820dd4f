import { describe, expect, it } from "vitest";
import { generatePassword, passwordProblems } from "../../../lib/passwords";
import { methodChoices, passwordChecklist, pdfModes, pdfPasswordRules, readPolicy } from "./chooser-logic";

const policy = (methods: Record<string, unknown>, signRule = "") => readPolicy({ methods, sign_rule: signRule });
const all = { smime: {}, pgp: {}, pdf_password: {}, portal: {} };
const can = (list: string[]) => Object.fromEntries(list.map((a) => [a, { can_encrypt: true }]));

describe("method chooser", () => {
  const recipients = ["a@kunde.de", "B@bank.de"];
  it("recommends S/MIME when every recipient has a certificate", () => {
    const choices = methodChoices(policy(all), { smime: { can_sign: true, recipients: can(["a@kunde.de", "b@bank.de"]) }, pgp: { recipients: can(["a@kunde.de"]) } }, recipients);
    expect(choices.map((c) => [c.method, c.enabled, c.recommended, c.reason])).toEqual([
      ["smime", true, true, "Alle Empfänger haben ein Zertifikat."],
      ["pgp", false, false, "Kein Schlüssel für: b@bank.de"],
      ["pdf_password", true, false, null],
      ["portal", true, false, null],
    ]);
  });

  it("disables certificate methods without an own one under onlysign and recommends the PDF", () => {
    const choices = methodChoices(policy(all, "onlysign"), { smime: { can_sign: false, recipients: can(recipients) }, pgp: { can_sign: false } }, recipients);
    expect(choices.map((c) => [c.method, c.enabled, c.recommended, c.reason])).toEqual([
      ["smime", false, false, "Für Sie liegt kein Zertifikat vor."],
      ["pgp", false, false, "Für Sie liegt kein PGP-Schlüssel vor."],
      ["pdf_password", true, true, "Funktioniert bei jedem Empfänger."],
      ["portal", true, false, null],
    ]);
  });

  it("offers only the policy's methods; the portal is recommended when it is the only one that works", () => {
    const choices = methodChoices(policy({ smime: {}, portal: {} }), {}, recipients);
    expect(choices.map((c) => [c.method, c.enabled, c.recommended, c.reason])).toEqual([
      ["smime", false, false, "Kein Zertifikat für: a@kunde.de, b@bank.de"],
      ["portal", true, true, "Funktioniert bei jedem Empfänger ohne Einrichtung."],
    ]);
  });

  it.each([
    [{ self_service: true, preshared: true }, undefined, ["self_service", "preshared"], "self_service"],
    [{ self_service: true, preshared: true }, "preshared", ["self_service", "preshared"], "preshared"],
    [{ self_service: false, preshared: true }, "self_service", ["preshared"], "preshared"],
  ] as const)("PDF modes of %o with %s", (pdf, current, modes, initial) => {
    expect(pdfModes(policy({ pdf_password: pdf }), current)).toEqual({ modes, initial });
  });
});

describe("PDF password", () => {
  const rules = pdfPasswordRules(policy({ pdf_password: { password_policy: { min_length: 12, require_uppercase: true, require_numbers: true } } }));
  it.each([
    ["kurz", [["Mindestens 12 Zeichen", false], ["Großbuchstabe (A–Z)", false], ["Zahl (0–9)", false]]],
    ["Langeskennwort", [["Mindestens 12 Zeichen", true], ["Großbuchstabe (A–Z)", true], ["Zahl (0–9)", false]]],
    ["Langeskennwort7", [["Mindestens 12 Zeichen", true], ["Großbuchstabe (A–Z)", true], ["Zahl (0–9)", true]]],
  ])("checklist of %s", (password, expected) => {
    expect(passwordChecklist(rules, passwordProblems(password, rules)).map((i) => [i.label, i.ok])).toEqual(expected);
  });

  it("generates passwords of max(16, min) characters with every class and no look-alikes", () => {
    const strict = { minLength: 20, upper: true, lower: true, number: true, special: true };
    for (let i = 0; i < 200; i++) {
      const p = generatePassword(i % 2 === 0 ? 20 : 4);
      expect(p.length).toBe(i % 2 === 0 ? 20 : 16);
      expect(passwordProblems(p, { ...strict, minLength: p.length })).toEqual([]);
      expect(p).not.toMatch(/[IOlo01]/);
    }
  });

  it("draws again values that would bias the choice", () => {
    // 0xffffffff lies above the last whole multiple of 24 and must not become "Q" (its remainder).
    let first = true;
    const p = generatePassword(16, () => (first ? ((first = false), 0xffffffff) : 0));
    expect(p).toHaveLength(16);
    expect(p).not.toContain("Q");
    expect([...p].sort().join("")).toBe([..."!2Aa" + "A".repeat(12)].sort().join(""));
  });
});

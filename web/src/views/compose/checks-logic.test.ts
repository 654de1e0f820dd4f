import { describe, expect, it } from "vitest";
import { firstFailingCheck, isPlainAddress, mentionsAttachment, type CheckInput } from "./checks-logic";
import { COMPOSE_TEXTS } from "./texts";

it.each([
  ["a@x.de", true],
  ["a.b+c@sub.x.de", true],
  ["a@x", false],
  ["a@.de", false],
  ["a@x.", false],
  ["a b@x.de", false],
  ["a@@x.de", false],
  ["@x.de", false],
  ["Anna <a@x.de>", false],
])("plain address %j: %s", (address, ok) => expect(isPlainAddress(address)).toBe(ok));

describe("attachment words", () => {
  it.each([
    ["Anbei die Rechnung.", true],
    ["Die Datei finden Sie im Anhang.", true],
    ["Die Datei finden Sie im\nAnhang.", true],
    ["Ich habe es angehängt", true],
    ["Anhängend der Plan", true],
    ["Beigefügt: Vertrag", true],
    ["Please see attached.", true],
    ["The ATTACHMENT is big", true],
    ["Zie bijgevoegd document", true],
    ["Zie in de bijlage", true],
    ["Wir sind anbeistehend", false],
    ["unattached", false],
    ["Anbeiß", false],
    ["attachments", false],
    ["Kein Hinweis hier", false],
    ["", false],
  ])("%j → %s", (text, found) => expect(mentionsAttachment(text)).toBe(found));
});

describe("checks in order", () => {
  const base: CheckInput = { to: ["a@x.de"], cc: [], bcc: [], subject: "Plan", bodyText: "Hallo", attachmentCount: 0, bigFileCount: 0 };
  it.each<[string, Partial<CheckInput>, string | null]>([
    ["no recipient comes first", { to: [], subject: "", bodyText: "anbei" }, "Bitte mindestens einen Empfänger angeben."],
    ["an invalid address before the subject", { cc: ["kein"], subject: "" }, "Ungültige Adresse: kein"],
    ["bcc counts as recipient", { to: [], bcc: ["b@x.de"] }, null],
    ["empty subject asks", { subject: "  " }, "Ohne Betreff senden"],
    ["confirmed subject then attachment", { subject: "", bodyText: "anbei", confirmed: new Set(["subject"]) }, "Anhang vergessen?"],
    ["an attachment silences the word", { bodyText: "anbei", attachmentCount: 1 }, null],
    ["a big file silences the word", { bodyText: "anbei", bigFileCount: 1 }, null],
    ["confirmed attachment passes", { bodyText: "anbei", confirmed: new Set(["attachment"]) }, null],
    ["all fine", {}, null],
  ])("%s", (_name, change, expected) => {
    const result = firstFailingCheck({ ...base, ...change });
    const shown = result === null ? null : result.kind === "error" ? result.text : result.title;
    expect(shown).toBe(expected);
  });

  it.each([
    ["en", { to: [] }, "Please enter at least one recipient."],
    ["en", { cc: ["kein"] }, "Invalid address: kein"],
    ["nl", { subject: "" }, "Verzenden zonder onderwerp"],
    // The words of every language count, whatever the page's language.
    ["nl", { bodyText: "Anbei der Plan" }, "Bijlage vergeten?"],
    ["en", { bodyText: "zie bijgevoegd" }, "Forgot the attachment?"],
  ] as const)("in %s: %j → %s", (language, change, expected) => {
    const result = firstFailingCheck({ ...base, ...change }, COMPOSE_TEXTS[language]);
    expect(result === null ? null : result.kind === "error" ? result.text : result.title).toBe(expected);
  });
});

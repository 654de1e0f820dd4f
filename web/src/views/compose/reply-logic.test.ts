import { describe, expect, it } from "vitest";
import { forwardSubject, parseMailto, quoteHeaderHtml, quoteRows, quoteText, replyRecipients, replySubject } from "./reply-logic";
import { COMPOSE_TEXTS } from "./texts";

describe("subjects", () => {
  it.each([
    ["Angebot", "Re: Angebot"],
    ["AW: Angebot", "AW: Angebot"],
    ["  re : Angebot", "  re : Angebot"],
    ["Antw:Angebot", "Antw:Angebot"],
    ["Fwd: Angebot", "Re: Fwd: Angebot"],
    ["Area: Nord", "Re: Area: Nord"],
    ["", "Re: "],
  ])("reply to %j is %j", (subject, expected) => expect(replySubject(subject)).toBe(expected));

  it.each([
    ["Angebot", "WG: Angebot"],
    ["Fwd: Angebot", "Fwd: Angebot"],
    ["FW:Angebot", "FW:Angebot"],
    ["doorst: Offerte", "doorst: Offerte"],
    ["wg : x", "wg : x"],
    ["AW: Angebot", "WG: AW: Angebot"],
  ])("forward of %j is %j", (subject, expected) => expect(forwardSubject(subject)).toBe(expected));
  it.each([
    ["en", "Offer", "Fwd: Offer"],
    ["nl", "Offerte", "Doorst: Offerte"],
    ["nl", "WG: Angebot", "WG: Angebot"],
  ] as const)("forward in %s of %j is %j", (language, subject, expected) => expect(forwardSubject(subject, COMPOSE_TEXTS[language])).toBe(expected));
});

describe("reply recipients", () => {
  const a = { name: "A", email: "a@x.de" };
  const b = { name: null, email: "b@x.de" };
  const c = { name: "C", email: "c@x.de" };
  const me = { name: "Ich", email: "Me@X.de" };
  it.each([
    ["reply goes to the sender", { from: [a], to: [me, b] }, false, [a], []],
    ["reply-to wins over from", { from: [a], replyTo: [c, { name: null, email: "C@x.de" }], to: [me] }, false, [c], []],
    ["reply all: to the sender, the rest in cc without me or to", { from: [a], to: [me, b, c], cc: [a] }, true, [a], [b, c]],
    ["reply all drops duplicates", { from: [a], to: [b], cc: [{ name: null, email: "B@x.de" }] }, true, [a], [b]],
  ])("%s", (_name, mail, all, to, cc) => {
    expect(replyRecipients(mail, all, "me@x.de")).toEqual({ to, cc });
  });
});

describe("quote", () => {
  const mail = { from: [{ name: "Anna Berg", email: "anna@x.de" }], to: [{ name: null, email: "me@x.de" }], cc: [], subject: "Plan <1>" };
  it("has rows without an empty Cc", () => {
    expect(quoteRows(mail, "Montag, 14. Dezember 2026 um 09:00")).toEqual([
      ["Von", "Anna Berg <anna@x.de>"],
      ["Gesendet", "Montag, 14. Dezember 2026 um 09:00"],
      ["An", "me@x.de"],
      ["Betreff", "Plan <1>"],
    ]);
  });
  it("names the rows in the language given", () => {
    expect(quoteRows(mail, "Monday", COMPOSE_TEXTS.en).map(([label]) => label)).toEqual(["From", "Sent", "To", "Subject"]);
    expect(quoteRows(mail, "maandag", COMPOSE_TEXTS.nl).map(([label]) => label)).toEqual(["Van", "Verzonden", "Aan", "Onderwerp"]);
  });
  it("writes HTML with escaped values and text lines", () => {
    const rows = quoteRows({ ...mail, cc: [{ name: null, email: "c@x.de" }] }, "gestern");
    expect(quoteHeaderHtml(rows)).toBe(
      "<b>Von:</b> Anna Berg &lt;anna@x.de&gt;<br><b>Gesendet:</b> gestern<br><b>An:</b> me@x.de<br><b>Cc:</b> c@x.de<br><b>Betreff:</b> Plan &lt;1&gt;",
    );
    expect(quoteText(rows, "Hallo")).toBe("Von: Anna Berg <anna@x.de>\nGesendet: gestern\nAn: me@x.de\nCc: c@x.de\nBetreff: Plan <1>\n\nHallo");
  });
});

describe("mailto", () => {
  it("reads the address, lists, subject and body", () => {
    expect(parseMailto("mailto:a%40x.de?cc=b@x.de,%20nope,%20c@x.de&subject=Hallo%0D%0AWelt&body=a%3Cb%3E%0Azwei")).toEqual({
      to: [{ name: null, email: "a@x.de" }],
      cc: [
        { name: null, email: "b@x.de" },
        { name: null, email: "c@x.de" },
      ],
      bcc: [],
      subject: "Hallo Welt",
      html: "a&lt;b&gt;<br>zwei",
    });
  });
  it.each([
    ["to", (n: number) => `mailto:?to=${Array.from({ length: n }, (_, i) => `p${i}@x.de`).join(",")}`, 60, (r: ReturnType<typeof parseMailto>) => r!.to.length, 50],
    ["subject", (n: number) => `mailto:a@x.de?subject=${"s".repeat(n)}`, 600, (r: ReturnType<typeof parseMailto>) => r!.subject.length, 500],
    ["body", (n: number) => `mailto:a@x.de?body=${"b".repeat(n)}`, 12_000, (r: ReturnType<typeof parseMailto>) => r!.html.length, 10_000],
  ])("caps %s", (_name, make, n, measure, cap) => {
    expect(measure(parseMailto(make(n)))).toBe(cap);
  });
  it("is null for other schemes", () => expect(parseMailto("https://x.de")).toBeNull());
});

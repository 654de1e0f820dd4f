import { describe, expect, it } from "vitest";
import { cleanId, foldLine, mailbox, plainAddress, receiptMessage, replyCalendar, replyMessage } from "./answer-mail";
import { ANSWER_TEXTS } from "./texts";

const env = { now: new Date(Date.UTC(2026, 11, 14, 9, 5, 7)), hex24: () => "0123456789abcdef01234567" };
const b64 = (text: string) => Buffer.from(text, "utf8").toString("base64");
const lines76 = (text: string) => (b64(text).match(/.{1,76}/g) ?? []).join("\r\n");

describe("read receipts", () => {
  const text = "Ihre Nachricht\n\n  An: Anna <anna@example.org>\n  Betreff: Grüße\n\nwurde am Montag gelesen.";
  const input = {
    identity: { name: 'Anna "A" Berg', email: "anna@example.org" },
    recipient: { name: "Jörg", email: "joerg@example.com" },
    subject: "Gelesen: Grüße\r\n",
    text,
    messageId: " <orig\r\n@x.example> ",
    reportingUa: "example.org; Quelmar Webmail",
    mailDomain: "example.org",
  };

  it("writes the report byte for byte", () => {
    expect(receiptMessage(input, env)).toBe(
      [
        'From: "Anna \\"A\\" Berg" <anna@example.org>',
        `To: =?UTF-8?B?${b64("Jörg")}?= <joerg@example.com>`,
        `Subject: =?UTF-8?B?${b64("Gelesen: Grüße")}?=`,
        "Date: Mon, 14 Dec 2026 09:05:07 +0000",
        "Message-ID: <0123456789abcdef01234567@example.org>",
        "In-Reply-To: <orig@x.example>",
        "References: <orig@x.example>",
        "MIME-Version: 1.0",
        'Content-Type: multipart/report; report-type=disposition-notification; boundary="=_qm_mdn_0123456789abcdef01234567"',
        "",
        "--=_qm_mdn_0123456789abcdef01234567",
        "Content-Type: text/plain; charset=utf-8",
        "Content-Transfer-Encoding: base64",
        "",
        lines76(text.replace(/\n/g, "\r\n")),
        "--=_qm_mdn_0123456789abcdef01234567",
        "Content-Type: message/disposition-notification",
        "",
        "Reporting-UA: example.org; Quelmar Webmail",
        "Final-Recipient: rfc822;anna@example.org",
        "Original-Message-ID: <orig@x.example>",
        "Disposition: manual-action/MDN-sent-manually; displayed",
        "",
        "--=_qm_mdn_0123456789abcdef01234567--",
        "",
      ].join("\r\n"),
    );
  });

  it("leaves out the ids of a mail without Message-ID and writes a plain subject as it is", () => {
    const message = receiptMessage({ ...input, messageId: null, subject: "Gelesen: Hallo" }, env)!;
    expect(message).toContain("\r\nSubject: Gelesen: Hallo\r\n");
    expect(message).not.toMatch(/In-Reply-To|References|Original-Message-ID/);
  });

  it.each([
    ["a header smuggled into the address", "x@example.com\r\nBcc: all@example.com"],
    ["a second address", "x@example.com, y@example.com"],
    ["a display form", "Eve <eve@example.com>"],
    ["no domain", "eve"],
  ])("sends nothing for %s", (_, email) => {
    expect(receiptMessage({ ...input, recipient: { email } }, env)).toBeNull();
  });

  it.each([
    [" a@b.example ", "a@b.example"],
    ["a@b.example>", null],
  ])("takes %j as %j", (text, address) => {
    expect(plainAddress(text)).toBe(address);
  });

  it("writes mailboxes without a name as the address alone", () => {
    expect(mailbox({ email: "a@b.example" })).toBe("<a@b.example>");
    expect(cleanId("<a\r\n@b>")).toBe("a@b");
  });
});

describe("replies to invitations", () => {
  it("folds at 75 octets, then 74 after the blank, never inside a character", () => {
    const line = `X:${"a".repeat(72)}ä${"b".repeat(80)}`;
    const folded = foldLine(line);
    const pieces = folded.split("\r\n ");
    expect(pieces.join("")).toBe(line);
    expect(pieces[0]).toBe(`X:${"a".repeat(72)}`);
    expect(pieces[1].startsWith("ä")).toBe(true);
    expect(pieces.map((p) => new TextEncoder().encode(p).length)).toEqual([74, 74, 8]);
    expect(foldLine("kurz")).toBe("kurz");
  });

  it("writes the calendar object byte for byte, a long name folded", () => {
    const name = "Anna Österreicher-Überlänge, Abteilung Vertrieb und Außendienst Süd";
    const calendar = replyCalendar(
      {
        uid: "u1\r\n@x",
        sequence: 3.7,
        recurrenceId: "2026-12-24T10:00:00\r\n",
        organizer: " MAILTO:Chef@Example.org ",
        title: "Treffen; Plan, neu\nzweite Zeile",
        me: { name, email: "anna@example.org" },
        answer: "tentative",
      },
      env,
    );
    const attendee = foldLine(`ATTENDEE;PARTSTAT=TENTATIVE;CN="${name}":mailto:anna@example.org`);
    expect(attendee).toContain("\r\n ");
    expect(calendar).toBe(
      [
        "BEGIN:VCALENDAR",
        "PRODID:-//Quelmar//Quelmar Webmail//DE",
        "VERSION:2.0",
        "METHOD:REPLY",
        "BEGIN:VEVENT",
        "UID:u1@x",
        "DTSTAMP:20261214T090507Z",
        "SEQUENCE:3",
        "RECURRENCE-ID:20261224T100000",
        "ORGANIZER:mailto:chef@example.org",
        attendee,
        "SUMMARY:Treffen\\; Plan\\, neu\\nzweite Zeile",
        "END:VEVENT",
        "END:VCALENDAR",
        "",
      ].join("\r\n"),
    );
  });

  it("writes the reply mail to the organiser with its text and calendar parts", () => {
    const input = { uid: "u1", organizer: "mailto:chef@example.org", title: "Treffen", me: { name: "Anna", email: "anna@example.org" }, answer: "accepted" as const, mailDomain: "example.org" };
    expect(replyMessage(input, env)).toBe(
      [
        'From: "Anna" <anna@example.org>',
        "To: <chef@example.org>",
        "Subject: Zugesagt: Treffen",
        "Date: Mon, 14 Dec 2026 09:05:07 +0000",
        "Message-ID: <0123456789abcdef01234567@example.org>",
        "MIME-Version: 1.0",
        'Content-Type: multipart/alternative; boundary="=_qm_itip_0123456789abcdef01234567"',
        "",
        "--=_qm_itip_0123456789abcdef01234567",
        "Content-Type: text/plain; charset=utf-8",
        "Content-Transfer-Encoding: base64",
        "",
        lines76("Anna hat die Einladung zu „Treffen“ angenommen."),
        "--=_qm_itip_0123456789abcdef01234567",
        "Content-Type: text/calendar; method=REPLY; charset=utf-8",
        "Content-Transfer-Encoding: base64",
        "",
        lines76(replyCalendar(input, env)),
        "--=_qm_itip_0123456789abcdef01234567--",
        "",
      ].join("\r\n"),
    );
    expect(replyMessage({ ...input, organizer: "" }, env)).toBeNull();
    const english = replyMessage(input, env, ANSWER_TEXTS.en)!;
    expect(english).toContain("Subject: Accepted: Treffen");
    expect(english).toContain(lines76("Anna has accepted the invitation to \u201cTreffen\u201d."));
  });
});

import { describe, expect, it } from "vitest";
import {
  defaultCalendarId,
  enterCalls,
  fileAttachments,
  fileMail,
  keepCalls,
  linkText,
  messageFacts,
  parseCalls,
  parsedEvent,
} from "./opened-logic";
import { OPENED_TEXTS } from "./texts";

describe("mail files", () => {
  it("asks the server for everything the pane shows but what only a mailbox knows", () => {
    const [[name, args]] = parseCalls("B1");
    expect(name).toBe("Email/parse");
    expect(args.blobIds).toEqual(["B1"]);
    for (const p of ["id", "threadId", "mailboxIds", "keywords", "receivedAt"]) expect(args.properties).not.toContain(p);
    expect(args.properties).toContain("subject");
  });

  it.each([
    ["a valid sent time", "2026-12-09T08:30:00Z", "2026-12-09T08:30:00.000Z"],
    ["no sent time", null, "2026-12-14T12:00:00.000Z"],
    ["a broken sent time", "gestern", "2026-12-14T12:00:00.000Z"],
  ])("is received at its sent time with %s", (_, sentAt, received) => {
    const mail = fileMail({ subject: "x", sentAt }, "B1", new Date("2026-12-14T12:00:00Z"));
    expect(mail).toMatchObject({ id: "datei:B1", threadId: "", mailboxIds: {}, keywords: { $seen: true }, blobId: "B1", receivedAt: received });
  });

  it("imports into the inbox seen and marked as a file", () => {
    expect(keepCalls("B2", "in")).toEqual([["Email/import", { emails: { i: { blobId: "B2", mailboxIds: { in: true }, keywords: { $seen: true, "qm-file": true } } } }, "i"]]);
  });

  it("names at most 300 characters of a link's address", () => {
    const url = `https://x.example/${"ä".repeat(400)}`;
    expect(linkText(url)).toBe(`Der Link stammt aus einer Datei und ist nicht geprüft. Er führt zu: ${Array.from(url).slice(0, 300).join("")}`);
  });
});

describe("mail files in a dialog", () => {
  it.each([
    ["all fields", { subject: " Angebot ", from: [{ name: "Anna", email: "anna@example.org" }], to: [{ email: "bert@example.org" }, { name: "Cem", email: "cem@example.org" }], cc: [{ name: "", email: "dora@example.org" }] },
      "Angebot", [["Von", "Anna"], ["An", "bert@example.org, Cem"], ["Cc", "dora@example.org"]]],
    ["no subject, no recipients", { subject: "  ", from: [{ email: "anna@example.org" }], to: [], cc: null }, "(Kein Betreff)", [["Von", "anna@example.org"]]],
    ["garbage", { subject: 7, from: "anna", to: [null, 3] }, "(Kein Betreff)", [["Von", ""]]],
  ])("shows %s", (_, message, title, rows) => {
    expect(messageFacts(message)).toEqual({ title, rows });
  });

  it.each([
    ["en", "(No subject)", ["From", "To", "Date"], "Attachment", "Open link?"],
    ["nl", "(Geen onderwerp)", ["Van", "Aan", "Datum"], "Bijlage", "Link openen?"],
  ] as const)("names the facts in %s", (language, title, labels, attachment, question) => {
    const t = OPENED_TEXTS[language];
    const facts = messageFacts({ from: [{ email: "a@x" }], to: [{ email: "b@x" }], date: "2026-12-09T08:30:00Z" }, t);
    expect([facts.title, facts.rows.map(([label]) => label)]).toEqual([title, labels]);
    expect(fileAttachments({ attachments: [{ base64: "eA==" }] }, t)[0].name).toBe(attachment);
    expect(t.linkQuestion).toBe(question);
    expect(linkText("https://x.example", t)).toContain("https://x.example");
  });

  it("adds the date when it can be read", () => {
    const facts = messageFacts({ date: "2026-12-09T08:30:00Z" });
    expect(facts.rows.map(([label]) => label)).toEqual(["Von", "Datum"]);
    expect(messageFacts({ date: "gestern" }).rows).toHaveLength(1);
  });

  it("offers only attachments that carry their bytes", () => {
    expect(fileAttachments({ attachments: [{ name: "a.pdf", type: "application/pdf", size: 3, base64: "YWJj" }, { name: "leer" }, { base64: "eA==" }] })).toEqual([
      { name: "a.pdf", type: "application/pdf", size: 3, base64: "YWJj" },
      { name: "Anhang", type: "application/octet-stream", size: 0, base64: "eA==" },
    ]);
  });
});

describe("calendar files", () => {
  it.each([
    ["a list per blob", { parsed: { B1: [{ uid: "u1", title: "T" }, { uid: "u2" }] } }, "u1"],
    ["one object per blob", { parsed: { B1: { uid: "u3" } } }, "u3"],
    ["an event without uid", { parsed: { B1: [{ title: "T" }] } }, null],
    ["nothing parsed", { parsed: {}, notParsable: ["B1"] }, null],
    ["no answer", undefined, null],
  ])("takes the first event of %s", (_, args, uid) => {
    expect(parsedEvent(args as Record<string, unknown> | undefined)?.uid ?? null).toBe(uid);
  });

  it.each([
    [[{ id: "a" }, { id: "b", isDefault: true }], "b"],
    [[{ id: "a" }, { id: "b" }], "a"],
    [[], null],
    [null, null],
  ])("enters into the default calendar, else the first (%j)", (list, id) => {
    expect(defaultCalendarId(list)).toBe(id);
  });

  it("enters the event without its method and id and sends no invitations", () => {
    expect(enterCalls({ "@type": "Event", uid: "u1", id: "x", method: "request", title: "T" }, "cal")).toEqual([
      ["CalendarEvent/set", { sendSchedulingMessages: false, create: { e: { "@type": "Event", uid: "u1", title: "T", calendarIds: { cal: true } } } }, "s"],
    ]);
  });
});

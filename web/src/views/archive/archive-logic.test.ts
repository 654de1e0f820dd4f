import { describe, expect, it } from "vitest";
import { WorkspaceError } from "../../lib/api";
import {
  accessProblem,
  contentErrorText,
  dispositionName,
  filterCount,
  mailHead,
  NO_FILTER,
  readCapabilities,
  readContent,
  readRow,
  readSearch,
  restoreErrorText,
  rowSubject,
  saveErrorText,
  searchArgs,
  senderText,
  unlockErrorText,
  unlockedDownloadErrorText,
} from "./archive-logic";
import { ARCHIVE_TEXTS } from "./texts";

const t = ARCHIVE_TEXTS.de;

describe("searchArgs", () => {
  it.each([
    ["nothing set", "  ", NO_FILTER, null, { limit: 50 }],
    ["trimmed query and sender", "  Vertrag ", { ...NO_FILTER, fromContains: " clara@ " }, null, { query: "Vertrag", fromContains: "clara@", limit: 50 }],
    [
      "every filter and a cursor",
      "x",
      { mailbox: "vertrieb@example.org", fromContains: "a", dateFrom: "2026-01-01", dateTo: "2026-01-31", hasAttachment: true },
      "c2",
      { query: "x", mailbox: "vertrieb@example.org", fromContains: "a", dateFrom: "2026-01-01", dateTo: "2026-01-31T23:59:59.999Z", hasAttachment: true, cursor: "c2", limit: 50 },
    ],
    ["attachment switch off is not sent", "", { ...NO_FILTER, hasAttachment: false, dateTo: "2026-02-28" }, null, { dateTo: "2026-02-28T23:59:59.999Z", limit: 50 }],
  ])("%s", (_, query, filter, cursor, expected) => {
    expect(searchArgs(query, filter, cursor)).toEqual(expected);
  });

  it("counts the filters that are set", () => {
    expect(filterCount(NO_FILTER)).toBe(0);
    expect(filterCount({ ...NO_FILTER, fromContains: "  " })).toBe(0);
    expect(filterCount({ mailbox: "a", fromContains: "b", dateFrom: "2026-01-01", dateTo: "", hasAttachment: true })).toBe(4);
  });
});

describe("dispositionName", () => {
  it.each([
    ["both forms: the UTF-8 one wins", `attachment; filename="Angebot.eml"; filename*=UTF-8''Angebot%20f%C3%BCr%20M%C3%BCller.eml`, "Angebot für Müller.eml"],
    ["UTF-8 form before the quoted one", `attachment; filename*=utf-8''%E2%82%AC.eml; filename="EUR.eml"`, "€.eml"],
    ["quoted form with an escaped quote", `attachment; filename="Der \\"Plan\\".eml"`, `Der "Plan".eml`],
    ["a broken percent form falls back to the quoted one", `attachment; filename*=UTF-8''%E2%82.eml; filename="ok.eml"`, "ok.eml"],
    ["neither form", "attachment", "message.eml"],
    ["no header", null, "message.eml"],
    ["a parameter that only ends in filename does not count", `attachment; xfilename="nein.eml"`, "message.eml"],
  ])("%s", (_, header, expected) => {
    expect(dispositionName(header)).toBe(expected);
  });
});

describe("rows", () => {
  const row = (fields: Record<string, unknown>) => readRow({ id: "r1", ...fields })!;
  const names = (a: string) => (a === "clara@example.org" ? "Clara Vogt" : undefined);

  it.each([
    ["a known address shows the contact's name", { from_address: "Clara@example.org", text_extraction_status: "done" }, "Clara Vogt"],
    ["an unknown address shows itself", { from_address: "x@example.org", text_extraction_status: "pending" }, "x@example.org"],
    ["no sender while processing", { from_address: "", text_extraction_status: "pending" }, "Wird verarbeitet"],
    ["no sender when done", { text_extraction_status: "done" }, "(Kein Absender)"],
    ["no sender when skipped", { text_extraction_status: "skipped" }, "(Kein Absender)"],
    ["no sender and no state", {}, "Absender unbekannt"],
  ])("%s", (_, fields, expected) => {
    expect(senderText(row(fields), names, t)).toBe(expected);
  });

  it("shows the no-subject text only when the archive has finished the mail", () => {
    expect(rowSubject(row({ text_extraction_status: "done" }), "(Kein Betreff)")).toBe("(Kein Betreff)");
    expect(rowSubject(row({ text_extraction_status: "pending" }), "(Kein Betreff)")).toBe("");
    expect(rowSubject(row({ subject: " Rechnung ", text_extraction_status: "pending" }), "(Kein Betreff)")).toBe("Rechnung");
  });

  it("reads a page of hits and drops rows without id", () => {
    const page = readSearch({ rows: [{ id: 7, attachments: [{}] }, { subject: "ohne id" }, { id: "b", attachments: null }], nextCursor: "", truncated: true });
    expect(page.rows.map((r) => [r.id, r.hasAttachments])).toEqual([["7", true], ["b", false]]);
    expect(page.nextCursor).toBeNull();
    expect(page.truncated).toBe(true);
  });
});

describe("capabilities", () => {
  it.each([
    [{ hasArchiveAccess: false }, null],
    [{ hasArchiveAccess: true, mailboxes: ["a", 3, ""], restore: { allowed: false, policyAllowed: true } }, { mailboxes: ["a"], restoreAllowed: false, saveAllowed: true }],
    [{ hasArchiveAccess: true, restore: { allowed: true } }, { mailboxes: [], restoreAllowed: true, saveAllowed: true }],
    [{ hasArchiveAccess: true }, { mailboxes: [], restoreAllowed: false, saveAllowed: false }],
  ])("%j", (answer, expected) => {
    expect(readCapabilities(answer)).toEqual(expected);
  });
});

describe("the open mail's head", () => {
  const format = (d: Date) => d.toISOString().slice(0, 10);
  it.each([
    ["headers as a list", [{ name: "Subject", value: "Aus dem Kopf" }, { name: "Date", value: "Tue, 03 Feb 2026 10:00:00 +0000" }], "", "", { subject: "Aus dem Kopf", line: "Clara · 2026-02-03" }],
    ["headers as a map", { subject: "Karte", date: "Wed, 04 Feb 2026 10:00:00 +0000" }, "", "", { subject: "Karte", line: "Clara · 2026-02-04" }],
    ["the row wins", { subject: "Kopf" }, "Zeile", "2026-03-01T08:00:00Z", { subject: "Zeile", line: "Clara · 2026-03-01" }],
    ["nothing known", {}, "", "", { subject: "(Kein Betreff)", line: "Clara" }],
  ])("%s", (_, headers, subject, sentAt, expected) => {
    const r = readRow({ id: "1", subject, sent_at: sentAt })!;
    expect(mailHead(r, readContent({ headers }), "Clara", format, "(Kein Betreff)")).toEqual(expected);
  });

  it("reads attachments with their inline content and PDF protection", () => {
    const mail = readContent({ attachments: [{ filename: "a.pdf", size: 3, contentType: "application/pdf", pdfProtected: true }, { contentBase64: "QQ==" }] });
    expect(mail.attachments).toEqual([
      { filename: "a.pdf", size: 3, contentType: "application/pdf", contentBase64: null, pdfProtected: true },
      { filename: "", size: 0, contentType: "application/octet-stream", contentBase64: "QQ==", pdfProtected: false },
    ]);
  });
});

describe("refusal texts", () => {
  const failure = (status: number, code: string) => new WorkspaceError(status, code);
  it.each([401, 403, 404])("status %i means no access", (status) => {
    expect(accessProblem(failure(status, "x"))).toBe("noAccess");
  });
  it.each([[failure(500, "x")], [failure(502, "x")], [new TypeError("offline")]])("anything else is passing: %s", (error) => {
    expect(accessProblem(error)).toBe("unavailable");
  });

  it.each([
    [contentErrorText, failure(413, "message_too_large"), "Diese Mail ist zu groß für die Anzeige hier."],
    [contentErrorText, failure(500, "boom"), "Die Mail konnte nicht geöffnet werden."],
    [restoreErrorText, failure(403, "restore_not_allowed"), "Das Zurückholen ist für dieses Postfach nicht erlaubt."],
    [restoreErrorText, failure(500, "x"), "Das Zurückholen ist fehlgeschlagen. Bitte versuchen Sie es erneut."],
    [unlockErrorText, failure(400, "wrong_password"), "Das Kennwort stimmt nicht."],
    [unlockErrorText, failure(429, "rate_limited"), "Zu viele Versuche. Bitte versuchen Sie es in einigen Minuten erneut."],
    [unlockErrorText, failure(400, "no_password_needed"), "Diese PDF lässt sich ohne Kennwort öffnen, es ist nichts zu tun."],
    [unlockErrorText, failure(400, "not_encrypted"), "Diese PDF lässt sich ohne Kennwort öffnen, es ist nichts zu tun."],
    [unlockErrorText, failure(413, "too_large"), "Die PDF ist zu groß für diesen Weg."],
    [unlockErrorText, failure(500, "x"), "Der Vorgang ist fehlgeschlagen. Bitte versuchen Sie es später erneut."],
    [unlockedDownloadErrorText, failure(413, "x"), "Die PDF ist zu groß für diesen Weg."],
    [unlockedDownloadErrorText, failure(500, "x"), "Der Vorgang ist fehlgeschlagen. Bitte versuchen Sie es später erneut."],
  ])("%o %o", (read, error, expected) => {
    expect(read(error, t)).toBe(expected);
  });

  it.each([[403, "Das Speichern als Datei ist für dieses Postfach nicht erlaubt."], [500, "Die Datei konnte nicht geladen werden."], [0, "Die Datei konnte nicht geladen werden."]])(
    "saving as a file answered %i",
    (status, expected) => expect(saveErrorText(status, t)).toBe(expected),
  );
});

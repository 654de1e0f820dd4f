import { describe, expect, it } from "vitest";
import { webAddress } from "../../../lib/api";
import {
  archiveCopies,
  archivedText,
  archiveLink,
  archiveNowText,
  checkMenu,
  classChips,
  heldActions,
  heldItems,
  heldResult,
  linkHosts,
  replyElsewhere,
  reportData,
  reportOutcome,
  reportReasons,
  reportRows,
  senderHints,
  senderListText,
  shownHosts,
  verdictBox,
  verdictOf,
  type Analysis,
  type HeldItem,
  type ReportReason,
} from "./check-logic";
import { CHECK_TEXTS } from "./texts";

const known = (threatClasses: string[], more: Partial<Analysis> = {}): Analysis => ({ known: true, quarantined: false, threatClasses, ...more });

describe("verdict", () => {
  it.each<[string, Analysis | null, string, string[]]>([
    ["failed load", null, "unknown", []],
    ["not known", { known: false, threatClasses: ["phishing"] }, "unknown", []],
    ["held", known(["malware"], { quarantined: true }), "held", ["Schadsoftware"]],
    ["advertising of any case", known(["Bulk", "newsletter"]), "spam", []],
    ["graymail inside a longer word", known(["GRAYMAIL-low", "spam"]), "spam", []],
    ["phishing beside spam", known(["phishing", "spam"]), "bad", ["Phishing", "Spam"]],
    ["unnamed class by its word", known(["weird", "policy"]), "bad", ["weird", "Regel"]],
    ["no classes", known([]), "clean", []],
    ["classes not a list", { known: true, threatClasses: "spam" }, "clean", []],
    ["at most four chips", known(["fraud", "phishing", "malware", "risky_content", "spoofing", "hijacked"]), "bad", ["Betrugsverdacht", "Phishing", "Schadsoftware", "Riskanter Inhalt"]],
  ])("%s", (_name, analysis, verdict, chips) => {
    expect(verdictOf(analysis)).toBe(verdict);
    expect(classChips(analysis)).toEqual(chips);
  });
});

describe("link hosts", () => {
  it.each<[string, string | null, string, string[]]>([
    ["quoted hrefs, lower-cased, www dropped, distinct", `<a href="https://WWW.Bank.example/a">x</a><a href='http://bank.example/b'>y</a><a href="mailto:x@y.example">m</a><a href="javascript:alert(1)">j</a>`, "https://text.example", ["bank.example"]],
    ["unquoted href counts as an href but gives no host", `<a href=https://naked.example>x</a>`, "https://text.example", []],
    ["no href at all: the text's addresses", "<p>Hallo</p>", "Siehe https://www.Shop.example/angebot und http://other.example.", ["shop.example", "other.example"]],
    ["no HTML: the text", null, "https://eins.example/ https://eins.example/b", ["eins.example"]],
    ["nothing", null, "kein Link", []],
  ])("%s", (_name, html, text, hosts) => {
    expect(linkHosts(html, text)).toEqual(hosts);
  });

  it("shows four hosts and names the rest", () => {
    const hosts = linkHosts(`<div>${["a", "b", "c", "d", "e", "f", "g"].map((h) => `<a href="https://${h}.example/x">x</a>`).join("")}</div>`, "");
    expect(hosts).toHaveLength(7);
    expect(shownHosts(hosts)).toEqual({ shown: ["a.example", "b.example", "c.example", "d.example"], more: "und 3 weitere" });
    expect(shownHosts(hosts.slice(0, 4)).more).toBeNull();
    expect(shownHosts(hosts, CHECK_TEXTS.en).more).toBe("and 3 more");
    expect(shownHosts(hosts, CHECK_TEXTS.nl).more).toBe("en 3 andere");
  });
});

describe("sender hints", () => {
  it.each<[string, { name?: string | null; email: string } | undefined, { email: string }[] | null, string[], string[]]>([
    ["reply to the same address", { name: "Bank", email: "info@bank.example" }, [{ email: "INFO@bank.example" }], [], []],
    ["reply to another address of the same domain", { email: "info@bank.example" }, [{ email: "hilfe@Bank.example" }], [], ["hilfe@Bank.example"]],
    ["reply to another domain", { email: "info@bank.example" }, [{ email: "x@elsewhere.example" }], [CHECK_TEXTS.de.hintReplyElsewhere], ["x@elsewhere.example"]],
    ["display name with another domain", { name: "service@bank.example", email: "x@evil.example" }, null, [CHECK_TEXTS.de.hintNameMismatch], []],
    ["display name with the own domain", { name: "Service (service@Evil.example)", email: "x@evil.example" }, null, [], []],
    ["display name without @", { name: "Bank", email: "x@evil.example" }, null, [], []],
    ["no sender", undefined, null, [], []],
  ])("%s", (_name, from, replyTo, hints, reply) => {
    expect(senderHints(from, replyTo)).toEqual(hints);
    expect(replyElsewhere(from, replyTo)).toEqual(reply);
  });
});

describe("scan report", () => {
  const region = (code: string) => `Land ${code}`;
  it("names each present entry", () => {
    expect(
      reportRows({ dmarc: "pass", tls: false, sourceCountry: "de", signatureVerified: true, decrypted: true, sanitized: true, sandbox: "pending", eInvoice: "xrechnung", score: 3.5 }, region),
    ).toEqual([
      { label: "Absender bestätigt", value: "ja" },
      { label: "Übertragung verschlüsselt", value: "nein" },
      { label: "Herkunft des Servers", value: "Land DE" },
      { label: "Digitale Signatur", value: "geprüft und gültig" },
      { label: "Verschlüsselung", value: "von Brenlock entschlüsselt" },
      { label: "Anhänge", value: "aktive Inhalte wurden entfernt" },
      { label: "Anhänge im Test", value: "Prüfung läuft" },
      { label: "E-Rechnung", value: "XRECHNUNG" },
      { label: "Risikowert", value: "3.5" },
    ]);
  });
  it.each<[string, unknown, { label: string; value: string }[]]>([
    ["failed check, tls not a boolean", { dmarc: "fail", tls: "yes", sandbox: "malicious" }, [{ label: "Absender bestätigt", value: "nein, die Prüfung ist fehlgeschlagen" }, { label: "Anhänge im Test", value: "gefährlich" }]],
    ["unknown check", { dmarc: "none", sandbox: "clean", signatureVerified: false }, [{ label: "Absender bestätigt", value: "nicht prüfbar" }, { label: "Anhänge im Test", value: "unauffällig" }]],
    ["no report", undefined, []],
  ])("%s", (_name, report, rows) => {
    expect(reportRows(report, region)).toEqual(rows);
  });
});

describe("sender lists", () => {
  it.each<["trust" | "block", unknown, string, boolean]>([
    ["trust", "success", "Weitere Mails dieses Absenders werden zugestellt.", false],
    ["block", "alreadyExists", "Weitere Mails dieses Absenders werden abgewiesen.", false],
    ["block", "featureDisabled", "Absenderlisten verwaltet Ihre IT.", true],
    ["trust", "ownDomain", "Absender der eigenen Firma lassen sich nicht blockieren oder freigeben.", true],
    ["trust", "nope", "Der Vorgang ist fehlgeschlagen. Bitte versuchen Sie es gleich erneut.", true],
  ])("%s answered %s", (op, result, text, error) => {
    expect(senderListText(op, { result })).toEqual({ text, error });
  });
});

describe("report", () => {
  it("offers not_junk only in junk", () => {
    expect(reportReasons(false).map((r) => r.reason)).toEqual(["spam", "phishing", "unsure"]);
    expect(reportReasons(true).map((r) => r.reason)).toEqual(["spam", "phishing", "unsure", "not_junk"]);
  });
  it("sends the first Message-ID, the subject and the From address", () => {
    expect(reportData("spam", { messageId: ["a@x", "b@x"], subject: "Hi", from: [{ email: "s@x.example" }] })).toEqual({ reason: "spam", messageId: "a@x", subject: "Hi", sender: "s@x.example", host: "Quelmar Mail" });
    expect(reportData("unsure", {})).toEqual({ reason: "unsure", messageId: "", subject: "", sender: null, host: "Quelmar Mail" });
  });
  it.each<[string, unknown, ReportReason, boolean, string, string | null]>([
    ["simulation", { outcome: "simulation" }, "phishing", false, "Gut erkannt. Diese Mail war Teil einer Sicherheitsübung.", null],
    ["duplicate inside result", { result: { duplicate: true, move: "junk" } }, "spam", false, "Diese Mail haben Sie schon gemeldet. Danke.", "junk"],
    ["moved to the trash", { move: "deleted" }, "spam", false, "Danke, Ihre Meldung ist angekommen.", "trash"],
    ["not junk from junk", {}, "not_junk", true, "Danke, Ihre Meldung ist angekommen.", "inbox"],
    ["not junk elsewhere", {}, "not_junk", false, "Danke, Ihre Meldung ist angekommen.", null],
  ])("%s", (_name, answer, reason, inJunk, text, move) => {
    expect(reportOutcome(answer, reason, inJunk)).toEqual({ text, move });
  });
});

describe("held mails", () => {
  const item = (more: Partial<HeldItem>): HeldItem => ({ messageId: "m1", recipient: "anna@example.org", subject: "S", sender: "x@y", receivedAt: "", holdVerify: false, canRelease: false, requested: false, ...more });
  it("reads the list and drops entries without Message-ID", () => {
    expect(heldItems({ items: [{ messageId: "a", subject: "S", canRelease: true }, { subject: "no id" }, null] })).toEqual([
      { messageId: "a", recipient: "", subject: "S", sender: "", receivedAt: "", holdVerify: false, canRelease: true, requested: false },
    ]);
    expect(heldItems({})).toEqual([]);
  });
  it.each<[string, Partial<HeldItem>, string[]]>([
    ["releasable", { canRelease: true, requested: true }, ["preview", "release", "release_trust", "delete"]],
    ["requested", { requested: true }, ["preview", "delete"]],
    ["neither", {}, ["preview", "request", "delete"]],
  ])("actions: %s", (_name, more, ops) => {
    expect(heldActions(item(more))).toEqual(ops);
  });
  it.each<[string, unknown, unknown]>([
    ["preview of a web address", { type: "preview", url: "https://brenlock.example/v/1" }, { open: "https://brenlock.example/v/1" }],
    ["preview inside result", { result: { type: "preview", url: "http://brenlock.example/v/2" } }, { open: "http://brenlock.example/v/2" }],
    ["preview of a script address is not opened", { type: "preview", url: "javascript:alert(1)" }, { text: "Der Vorgang ist fehlgeschlagen. Bitte versuchen Sie es erneut.", error: true }],
    ["preview of a file address is not opened", { type: "preview", url: "file:///etc/passwd" }, { text: "Der Vorgang ist fehlgeschlagen. Bitte versuchen Sie es erneut.", error: true }],
    ["preview without address", { type: "preview" }, { text: "Der Vorgang ist fehlgeschlagen. Bitte versuchen Sie es erneut.", error: true }],
    ["released", { type: "released" }, { text: "Die Mail wird zugestellt.", error: false }],
    ["already", { result: { type: "already" } }, { text: "Die Mail wird zugestellt.", error: false }],
    ["requested", { type: "requested" }, { text: "Die Freigabe ist angefragt. Ihre IT wurde benachrichtigt.", error: false }],
    ["needs request", { type: "needs_request" }, { text: "Nur Ihre IT kann diese Mail freigeben.", error: true }],
    ["deleted", { type: "deleted" }, { text: "Gelöscht.", error: false }],
    ["anything else", { ok: true }, { text: "Der Vorgang ist fehlgeschlagen. Bitte versuchen Sie es erneut.", error: true }],
  ])("answer: %s", (_name, answer, expected) => {
    expect(heldResult(answer, webAddress)).toEqual(expected);
  });
});

describe("archive status", () => {
  it("reads copies and names them", () => {
    const copies = archiveCopies({ copies: [{ id: "c/1", retainUntil: "2036-01-31" }, { id: "" }, { id: "c2" }] });
    expect(copies).toEqual([{ id: "c/1", retainUntil: "2036-01-31" }, { id: "c2", retainUntil: null }]);
    expect(archivedText(copies[0], (iso) => `am ${iso}`)).toBe("Diese Mail liegt im Archiv, aufbewahrt bis am 2036-01-31.");
    expect(archivedText(copies[0], () => null)).toBe("Diese Mail liegt im Archiv.");
    expect(archivedText(copies[1], (iso) => iso)).toBe("Diese Mail liegt im Archiv.");
    expect(archiveLink(copies[0])).toBe("/archive?mail=c%2F1");
  });
  it.each<[string, { answer: unknown } | { code: string }, string, boolean]>([
    ["archived", { answer: { ok: true } }, "Die Mail liegt jetzt im Archiv.", false],
    ["disabled", { answer: { skipped: "disabled" } }, "Für Ihre Firma ist die Archivierung nicht aktiv.", true],
    ["private", { answer: { skipped: "tkg_private" } }, "Die Mail ist als privat gekennzeichnet und wird nicht archiviert.", true],
    ["quota", { answer: { skipped: "quota" } }, "Der Archivspeicher ist voll. Bitte wenden Sie sich an Ihre IT.", true],
    ["not in mailbox", { code: "not_in_mailbox" }, "Die Mail wurde im Postfach nicht eindeutig gefunden.", true],
    ["not unique", { code: "not_unique" }, "Die Mail wurde im Postfach nicht eindeutig gefunden.", true],
    ["other code", { code: "unavailable" }, "Die Mail konnte nicht archiviert werden.", true],
  ])("archive now: %s", (_name, outcome, text, error) => {
    expect(archiveNowText(outcome)).toEqual({ text, error });
  });
});

describe("menu", () => {
  it.each<[string, string[] | null | undefined, string[]]>([
    ["with Message-ID", ["a@x"], ["Melden", "Mail prüfen", "Revisionsarchiv prüfen"]],
    ["empty Message-ID", [""], ["Melden"]],
    ["without", null, ["Melden"]],
  ])("%s", (_name, messageId, labels) => {
    expect(checkMenu({ messageId }).map((e) => e.label)).toEqual(labels);
  });
});

describe("in the page's language", () => {
  it.each(["en", "nl"] as const)("%s: the verdict, report rows, notices and menu read the catalog", (language) => {
    const t = CHECK_TEXTS[language];
    expect(verdictBox("clean", t)).toEqual({ tone: "good", ...t.verdicts.clean });
    expect(classChips(known(["fraud", "weird"]), t)).toEqual([t.classes.fraud, "weird"]);
    expect(reportRows({ dmarc: "fail", sandbox: "clean" }, (c) => c, t)).toEqual([
      { label: t.report.dmarc, value: t.report.dmarcFail },
      { label: t.report.sandbox, value: t.sandbox.clean },
    ]);
    expect(senderHints({ name: "service@bank.example", email: "x@evil.example" }, [{ email: "x@elsewhere.example" }], t)).toEqual([t.hintReplyElsewhere, t.hintNameMismatch]);
    expect(senderListText("trust", { result: "success" }, t).text).toBe(t.senderList.trusted);
    expect(reportReasons(true, t).map((r) => r.label)).toEqual(Object.values(t.reasons));
    expect(reportOutcome({ outcome: "simulation" }, "spam", false, t).text).toBe(t.reported.simulation);
    expect(heldResult({ type: "deleted" }, webAddress, t)).toEqual({ text: t.heldResults.deleted, error: false });
    expect(archivedText({ id: "c", retainUntil: "x" }, () => "31.01.2036", t)).toBe(t.archive.archivedUntil.replace("{date}", "31.01.2036"));
    expect(archiveNowText({ code: "unavailable" }, t).text).toBe(t.archive.failed);
    expect(checkMenu({ messageId: ["a@x"] }, t).map((e) => e.label)).toEqual([t.menu.report, t.menu.analyse, t.menu.archive]);
    expect(JSON.stringify(t)).not.toMatch(/[äöüß]|Absender|Mail prüfen/);
  });
});

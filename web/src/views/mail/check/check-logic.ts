// The mail check of the own account: the verdict on one mail and what the
// dialog shows beside it (classes, link hosts, hints, the scan report), the
// report reasons and its outcome, the held mails' answers and the archive
// status texts. No DOM: the dialogs draw what these give.

import type { Address } from "../../../lib/texts/format";
import { fillPlaceholders } from "../../../lib/texts/texts";
import { checkTexts, type CheckTexts } from "./texts";

export type ScanReport = {
  dmarc?: unknown;
  tls?: unknown;
  sourceCountry?: unknown;
  signatureVerified?: unknown;
  decrypted?: unknown;
  sanitized?: unknown;
  sandbox?: unknown;
  eInvoice?: unknown;
  score?: unknown;
};

export type Analysis = { known?: unknown; quarantined?: unknown; threatClasses?: unknown; report?: unknown };

export type Verdict = "unknown" | "held" | "spam" | "bad" | "clean";
export type Tone = "none" | "warn" | "bad" | "good";

const TONES: Record<Verdict, Tone> = { bad: "bad", held: "warn", spam: "warn", clean: "good", unknown: "none" };

/** The verdict box: its tone, title and text. */
export function verdictBox(verdict: Verdict, t: CheckTexts = checkTexts()): { tone: Tone; title: string; text: string } {
  return { tone: TONES[verdict], ...t.verdicts[verdict] };
}

const ADVERTISING = ["spam", "bulk", "graymail", "newsletter"];

function threatClasses(analysis: Analysis | null): string[] {
  const list = analysis?.threatClasses;
  return Array.isArray(list) ? list.filter((c): c is string => typeof c === "string" && c.trim() !== "") : [];
}

/** The verdict of an analysis; a failed load (null) is "unknown". */
export function verdictOf(analysis: Analysis | null): Verdict {
  if (!analysis || analysis.known !== true) return "unknown";
  if (analysis.quarantined === true) return "held";
  const classes = threatClasses(analysis);
  if (classes.length === 0) return "clean";
  return classes.every((c) => ADVERTISING.some((word) => c.toLowerCase().includes(word))) ? "spam" : "bad";
}

export const MAX_CLASS_CHIPS = 4;

/** The chips of the verdict box: at most four class names, none for advertising or a mail without result. */
export function classChips(analysis: Analysis | null, t: CheckTexts = checkTexts()): string[] {
  const verdict = verdictOf(analysis);
  if (verdict === "spam" || verdict === "unknown") return [];
  return threatClasses(analysis)
    .slice(0, MAX_CLASS_CHIPS)
    .map((c) => (Object.hasOwn(t.classes, c.toLowerCase()) ? t.classes[c.toLowerCase() as keyof CheckTexts["classes"]] : c));
}

export const MAX_LINK_HOSTS = 4;

function webHost(address: string): string | null {
  try {
    const url = new URL(address.trim());
    if (url.protocol !== "http:" && url.protocol !== "https:") return null;
    const host = url.hostname.toLowerCase();
    return host.startsWith("www.") ? host.slice(4) : host;
  } catch {
    return null;
  }
}

/**
 * The distinct hosts the mail's links lead to: the quoted href values of the
 * HTML that are web addresses; only when the HTML has no href at all, the
 * web addresses written in the text.
 */
export function linkHosts(html: string | null, text: string): string[] {
  const hrefs = html ? [...html.matchAll(/\shref\s*=\s*(["'])(.*?)\1/gis)].map((m) => m[2]) : [];
  const hasHref = !!html && /\shref\s*=/i.test(html);
  const addresses = hasHref ? hrefs : [...text.matchAll(/https?:\/\/[^\s<>"']+/gi)].map((m) => m[0].replace(/[.,;:!?)]+$/, ""));
  const hosts: string[] = [];
  for (const address of addresses) {
    const host = webHost(address);
    if (host && !hosts.includes(host)) hosts.push(host);
  }
  return hosts;
}

/** The hosts shown (the first four) and how many more there are. */
export function shownHosts(hosts: readonly string[], t: CheckTexts = checkTexts()): { shown: string[]; more: string | null } {
  const rest = hosts.length - MAX_LINK_HOSTS;
  return { shown: hosts.slice(0, MAX_LINK_HOSTS), more: rest > 0 ? fillPlaceholders(t.moreHosts, { n: rest }) : null };
}

function domainOf(address: string | undefined): string {
  const at = address?.lastIndexOf("@") ?? -1;
  return at < 0 ? "" : address!.slice(at + 1).trim().toLowerCase();
}

/** The hints to watch out for: a reply to another domain, a display name that names another domain. */
export function senderHints(from: Address | undefined, replyTo: readonly Address[] | null | undefined, t: CheckTexts = checkTexts()): string[] {
  const hints: string[] = [];
  const own = domainOf(from?.email);
  const reply = replyTo?.[0]?.email;
  if (reply && domainOf(reply) !== own) hints.push(t.hintReplyElsewhere);
  const name = from?.name ?? "";
  const named = [...name.matchAll(/@([\p{L}\p{N}.-]+)/gu)].pop()?.[1]?.toLowerCase().replace(/\.+$/, "");
  if (from && named !== undefined && named !== own) hints.push(t.hintNameMismatch);
  return hints;
}

/** The Reply-To addresses to name when they differ from the From address, else none. */
export function replyElsewhere(from: Address | undefined, replyTo: readonly Address[] | null | undefined): string[] {
  const list = (replyTo ?? []).map((a) => a.email).filter((a) => a !== "");
  const sender = from?.email.toLowerCase() ?? "";
  return list.some((a) => a.toLowerCase() !== sender) ? list : [];
}

/** The rows of the scan report; `region` names a country code in the page's language. */
export function reportRows(report: unknown, region: (code: string) => string, t: CheckTexts = checkTexts()): { label: string; value: string }[] {
  if (!report || typeof report !== "object") return [];
  const r = report as ScanReport;
  const rows: { label: string; value: string }[] = [];
  const l = t.report;
  rows.push({ label: l.dmarc, value: r.dmarc === "pass" ? l.yes : r.dmarc === "fail" ? l.dmarcFail : l.notCheckable });
  if (typeof r.tls === "boolean") rows.push({ label: l.tls, value: r.tls ? l.yes : l.no });
  if (typeof r.sourceCountry === "string" && r.sourceCountry.trim() !== "") rows.push({ label: l.country, value: region(r.sourceCountry.trim().toUpperCase()) });
  if (r.signatureVerified === true) rows.push({ label: l.signature, value: l.signatureValid });
  if (r.decrypted === true) rows.push({ label: l.decrypted, value: l.decryptedValue });
  if (r.sanitized === true) rows.push({ label: l.sanitized, value: l.sanitizedValue });
  if (typeof r.sandbox === "string" && Object.hasOwn(t.sandbox, r.sandbox)) rows.push({ label: l.sandbox, value: t.sandbox[r.sandbox as keyof CheckTexts["sandbox"]] });
  if (typeof r.eInvoice === "string" && r.eInvoice.trim() !== "") rows.push({ label: l.eInvoice, value: r.eInvoice.trim().toUpperCase() });
  if (typeof r.score === "number" && Number.isFinite(r.score)) rows.push({ label: l.score, value: String(r.score) });
  return rows;
}

/** The answer of a sender-list change as a text and whether it is an error. */
export function senderListText(op: "trust" | "block", answer: { result?: unknown } | null, t: CheckTexts = checkTexts()): { text: string; error: boolean } {
  const result = answer?.result;
  if (result === "success" || result === "alreadyExists")
    return { text: op === "trust" ? t.senderList.trusted : t.senderList.blocked, error: false };
  if (result === "featureDisabled") return { text: t.senderList.disabled, error: true };
  if (result === "ownDomain") return { text: t.senderList.ownDomain, error: true };
  return { text: t.senderList.failed, error: true };
}

export type ReportReason = "spam" | "phishing" | "unsure" | "not_junk";

/** The reasons offered; "not_junk" only for a mail in junk. */
export function reportReasons(inJunk: boolean, t: CheckTexts = checkTexts()): { reason: ReportReason; label: string }[] {
  return [
    { reason: "spam", label: t.reasons.spam },
    { reason: "phishing", label: t.reasons.phishing },
    { reason: "unsure", label: t.reasons.unsure },
    ...(inJunk ? [{ reason: "not_junk" as const, label: t.reasons.not_junk }] : []),
  ];
}

/** The data of `report` for one mail. */
export function reportData(reason: ReportReason, mail: { messageId?: string[] | null; subject?: string | null; from?: Address[] | null }) {
  return { reason, messageId: mail.messageId?.[0] ?? "", subject: mail.subject ?? "", sender: mail.from?.[0]?.email ?? null, host: "Quelmar Mail" };
}

/** What follows a report: the notice and where the mail goes (a mailbox role), if anywhere. */
export function reportOutcome(answer: unknown, reason: ReportReason, inJunk: boolean, t: CheckTexts = checkTexts()): { text: string; move: "junk" | "trash" | "inbox" | null } {
  const a = answer && typeof answer === "object" ? (answer as Record<string, unknown>) : {};
  const r = a.result && typeof a.result === "object" ? (a.result as Record<string, unknown>) : a;
  const text =
    r.outcome === "simulation"
      ? t.reported.simulation
      : r.duplicate === true
        ? t.reported.duplicate
        : t.reported.received;
  const move = r.move === "junk" ? "junk" : r.move === "deleted" ? "trash" : reason === "not_junk" && inJunk ? "inbox" : null;
  return { text, move };
}

export type HeldItem = {
  messageId: string;
  recipient: string;
  subject: string;
  sender: string;
  receivedAt: string;
  holdVerify: boolean;
  canRelease: boolean;
  requested: boolean;
};

const text = (v: unknown) => (typeof v === "string" ? v : "");

/** The held mails of a `quarantine` list answer (entries without a Message-ID are left out). */
export function heldItems(answer: unknown): HeldItem[] {
  const items = answer && typeof answer === "object" ? (answer as { items?: unknown }).items : undefined;
  if (!Array.isArray(items)) return [];
  return items
    .filter((i): i is Record<string, unknown> => !!i && typeof i === "object")
    .map((i) => ({
      messageId: text(i.messageId),
      recipient: text(i.recipient),
      subject: text(i.subject),
      sender: text(i.sender),
      receivedAt: text(i.receivedAt),
      holdVerify: i.holdVerify === true,
      canRelease: i.canRelease === true,
      requested: i.requested === true,
    }))
    .filter((i) => i.messageId !== "");
}

export type HeldOp = "preview" | "release" | "release_trust" | "request" | "delete";

/** The actions of one held mail, in their order. */
export function heldActions(item: HeldItem): HeldOp[] {
  const middle: HeldOp[] = item.canRelease ? ["release", "release_trust"] : item.requested ? [] : ["request"];
  return ["preview", ...middle, "delete"];
}

/**
 * What an answer to a held mail's action means: a preview address to open
 * (only a web address, nothing else is opened) or a notice.
 */
export function heldResult(answer: unknown, webAddress: (v: unknown) => string | undefined, t: CheckTexts = checkTexts()): { open: string } | { text: string; error: boolean } {
  const a = answer && typeof answer === "object" ? (answer as Record<string, unknown>) : {};
  const r = a.result && typeof a.result === "object" ? (a.result as Record<string, unknown>) : a;
  switch (r.type) {
    case "preview": {
      const url = webAddress(r.url);
      return url ? { open: url } : { text: t.heldFailed, error: true };
    }
    case "released":
    case "already":
      return { text: t.heldResults.released, error: false };
    case "requested":
      return { text: t.heldResults.requested, error: false };
    case "needs_request":
      return { text: t.heldResults.needsRequest, error: true };
    case "deleted":
      return { text: t.heldResults.deleted, error: false };
    default:
      return { text: t.heldFailed, error: true };
  }
}

export type ArchiveCopy = { id: string; retainUntil: string | null };

/** The archived copies of an `archive.status` answer. */
export function archiveCopies(answer: unknown): ArchiveCopy[] {
  const copies = answer && typeof answer === "object" ? (answer as { copies?: unknown }).copies : undefined;
  if (!Array.isArray(copies)) return [];
  return copies
    .filter((c): c is Record<string, unknown> => !!c && typeof c === "object" && typeof c.id === "string" && c.id !== "")
    .map((c) => ({ id: c.id as string, retainUntil: typeof c.retainUntil === "string" && c.retainUntil !== "" ? c.retainUntil : null }));
}

/** The status line for an archived copy; `date` formats its retention date. */
export function archivedText(copy: ArchiveCopy, date: (iso: string) => string | null, t: CheckTexts = checkTexts()): string {
  const until = copy.retainUntil ? date(copy.retainUntil) : null;
  return until ? fillPlaceholders(t.archive.archivedUntil, { date: until }) : t.archive.archived;
}

/** The address of a copy in the archive view. */
export function archiveLink(copy: ArchiveCopy): string {
  return `/archive?mail=${encodeURIComponent(copy.id)}`;
}

/** The outcome of `archive.now`: its answer, or the failure's code. */
export function archiveNowText(outcome: { answer: unknown } | { code: string }, t: CheckTexts = checkTexts()): { text: string; error: boolean } {
  if ("code" in outcome) {
    const unclear = outcome.code === "not_in_mailbox" || outcome.code === "not_unique";
    return { text: unclear ? t.archive.unclear : t.archive.failed, error: true };
  }
  const skipped = outcome.answer && typeof outcome.answer === "object" ? (outcome.answer as { skipped?: unknown }).skipped : undefined;
  if (skipped === "disabled") return { text: t.archive.disabled, error: true };
  if (skipped === "tkg_private") return { text: t.archive.private, error: true };
  if (skipped === "quota") return { text: t.archive.quota, error: true };
  return { text: t.archive.done, error: false };
}

export type CheckKind = "analyse" | "report" | "archive";

/** The entries of the own account's mail menu: reporting always, the checks only for a mail with a Message-ID. */
export function checkMenu(mail: { messageId?: string[] | null }, t: CheckTexts = checkTexts()): { kind: CheckKind; label: string }[] {
  const withId = (mail.messageId?.[0] ?? "") !== "";
  return [
    { kind: "report", label: t.menu.report },
    ...(withId
      ? [
          { kind: "analyse" as const, label: t.menu.analyse },
          { kind: "archive" as const, label: t.menu.archive },
        ]
      : []),
  ];
}

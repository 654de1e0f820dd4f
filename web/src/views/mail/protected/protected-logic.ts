// Signed and encrypted mail as the page shows it: the native side opens the
// mail and answers a security view; this module reads that answer, derives
// the status line, the detail texts and the trust offer, and cleans the
// certificate issuer before it stands inside a sentence.

import { fillPlaceholders, textLocale } from "../../../lib/texts/texts";
import type { InlinePart } from "../../../mail-html";
import type { BodyPart } from "../list-engine";
import { protectedTexts, type ProtectedTexts } from "./texts";

/** The body types of a mail that only the native side can open. */
export const PROTECTED_TYPES = ["application/pkcs7-mime", "application/x-pkcs7-mime", "multipart/signed", "multipart/encrypted"] as const;

export type UntrustedReason = "expired" | "notYetValid" | "selfSigned" | "unknownIssuer";

/** The answer of the local command that opens a protected mail, read defensively. */
export type SecurityView = {
  error: string | null;
  encrypted: boolean;
  signed: boolean;
  signatureValid: boolean;
  signatureUntrusted: boolean;
  untrustedReason: UntrustedReason | null;
  certIssuer: string | null;
  certValidFrom: number | null;
  certValidTo: number | null;
  signatureRevoked: boolean;
  signatureDistrusted: boolean;
  signatureOutOfTime: boolean;
  signatureBroken: boolean;
  signatureUnknown: boolean;
  signerEmail: string | null;
  signerMismatch: boolean;
  html: string | null;
  text: string | null;
  inline: { cid: string; type: string; base64: string }[];
  attachments: { name: string; type: string; base64: string }[];
};

export type StatusKey = "broken" | "mismatch" | "distrusted" | "expired" | "untrusted" | "revoked" | "unknown" | "signed" | "encrypted";
export type Tone = "error" | "warn" | "neutral" | "ok";
/** The status line: its key and tone, and whether the encrypted mark with a lock comes first. */
export type Status = { key: StatusKey; tone: Tone; encrypted: boolean };

/** The code of a view made when the native side gave no answer at all. */
export const NO_ANSWER = "no_answer";

/** Whether the mail's body type is one the native side must open (any case). */
export function isProtected(structure: Pick<BodyPart, "type"> | null | undefined): boolean {
  const type = structure?.type?.trim().toLowerCase() ?? "";
  return (PROTECTED_TYPES as readonly string[]).includes(type);
}

const flag = (v: unknown) => v === true;
const textOr = (v: unknown) => (typeof v === "string" ? v : null);
const numberOr = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : null);
const REASONS: readonly string[] = ["expired", "notYetValid", "selfSigned", "unknownIssuer"];

function items<K extends string>(v: unknown, keys: readonly K[]): Record<K, string>[] {
  if (!Array.isArray(v)) return [];
  return v.filter(
    (item): item is Record<K, string> => item !== null && typeof item === "object" && keys.every((k) => typeof (item as Record<string, unknown>)[k] === "string"),
  );
}

/** The view in an answer of the native side; no answer is an error of its own. */
export function readView(answer: unknown): SecurityView {
  const a = answer !== null && typeof answer === "object" ? (answer as Record<string, unknown>) : { error: NO_ANSWER };
  const reason = textOr(a.untrustedReason);
  return {
    error: a.error === undefined || a.error === null ? null : String(a.error),
    encrypted: flag(a.encrypted),
    signed: flag(a.signed),
    signatureValid: flag(a.signatureValid),
    signatureUntrusted: flag(a.signatureUntrusted),
    untrustedReason: reason !== null && REASONS.includes(reason) ? (reason as UntrustedReason) : null,
    certIssuer: textOr(a.certIssuer),
    certValidFrom: numberOr(a.certValidFrom),
    certValidTo: numberOr(a.certValidTo),
    signatureRevoked: flag(a.signatureRevoked),
    signatureDistrusted: flag(a.signatureDistrusted),
    signatureOutOfTime: flag(a.signatureOutOfTime),
    signatureBroken: flag(a.signatureBroken),
    signatureUnknown: flag(a.signatureUnknown),
    signerEmail: textOr(a.signerEmail),
    signerMismatch: flag(a.signerMismatch),
    html: textOr(a.html),
    text: textOr(a.text),
    inline: items(a.inline, ["cid", "type", "base64"] as const),
    attachments: items(a.attachments, ["name", "type", "base64"] as const),
  };
}

/** The status line of a view without error; null when there is nothing to say. The first match wins. */
export function statusOf(view: SecurityView): Status | null {
  const pick = (): Omit<Status, "encrypted"> | null => {
    if (view.signatureBroken) return { key: "broken", tone: "error" };
    if (view.signerMismatch) return { key: "mismatch", tone: "warn" };
    if (view.signatureDistrusted) return { key: "distrusted", tone: "warn" };
    if (view.signatureUntrusted) {
      const late = view.untrustedReason === "expired" || view.untrustedReason === "notYetValid";
      return { key: late ? "expired" : "untrusted", tone: "warn" };
    }
    if (view.signatureRevoked) return { key: "revoked", tone: "neutral" };
    if (view.signatureUnknown) return { key: "unknown", tone: "neutral" };
    if (view.signatureValid) return { key: "signed", tone: "ok" };
    if (view.encrypted) return { key: "encrypted", tone: "ok" };
    return null;
  };
  const found = pick();
  return found ? { ...found, encrypted: view.encrypted && found.key !== "encrypted" } : null;
}

export function statusText(status: Status, view: SecurityView, t: ProtectedTexts = protectedTexts()): string {
  return fillPlaceholders(t.status[status.key], { email: view.signerEmail ?? "" });
}

export function errorText(code: string, t: ProtectedTexts = protectedTexts()): string {
  return Object.hasOwn(t.errors, code) ? t.errors[code as keyof ProtectedTexts["errors"]] : t.errorFallback;
}

/** A medium date of a seconds value, in the locale of the texts. */
export function mediumDate(seconds: number, locale: string = textLocale): string {
  return new Intl.DateTimeFormat(locale, { dateStyle: "medium" }).format(new Date(seconds * 1000));
}

// Quote marks besides the initial and final quotation punctuation: straight,
// fullwidth, low-9 and reversed double and single quotes, the CJK double
// prime quotation marks, the backtick and the acute accent.
const QUOTES = /[\p{Pi}\p{Pf}"'\uFF02\uFF07\u201A\u201B\u201E\u201F\u301D\u301E\u301F`\u00B4]/u;
const FORMAT = /\p{Cf}/u;
const BREAKING = /[\p{Cc}\u2028\u2029]/u;
export const ISSUER_MAX = 64;

/**
 * An issuer as it may stand inside a sentence: no format characters or quote
 * marks, controls and line breaks as blanks, white space runs as one blank,
 * at most 64 code points (else 63 and "…"), isolated so that right-to-left
 * text cannot reorder the sentence around it.
 */
export function cleanIssuer(issuer: string): string {
  let kept = "";
  for (const c of issuer) {
    if (FORMAT.test(c) || QUOTES.test(c)) continue;
    kept += BREAKING.test(c) ? " " : c;
  }
  let points = Array.from(kept.replace(/\s+/gu, " ").trim());
  if (points.length > ISSUER_MAX) points = [...Array.from(points.slice(0, ISSUER_MAX - 1).join("").trimEnd()), "…"];
  return `\u2068${points.join("")}\u2069`;
}

/** The explanation under the signature details, or null when the key has none. */
export function detailText(status: Status | null, view: SecurityView, date: (seconds: number) => string = mediumDate, t: ProtectedTexts = protectedTexts()): string | null {
  if (!status) return null;
  const DETAIL_TEXTS = t.detail;
  const email = view.signerEmail ?? "";
  const fill = (text: string, values: Record<string, string> = {}) =>
    text.replace(/\{(\w+)\}/g, (_, key: string) => (key === "email" ? email : (values[key] ?? "")));
  switch (status.key) {
    case "broken":
      return DETAIL_TEXTS.broken;
    case "mismatch":
      return view.signerEmail ? fill(DETAIL_TEXTS.mismatch) : DETAIL_TEXTS.mismatchNoAddress;
    case "distrusted":
      return fill(DETAIL_TEXTS.distrusted);
    case "revoked":
      return view.signerEmail ? fill(DETAIL_TEXTS.revoked) : DETAIL_TEXTS.revokedNoAddress;
    case "unknown":
      return DETAIL_TEXTS.unknown;
    case "untrusted":
    case "expired": {
      const reason = view.untrustedReason;
      if (reason === "expired" && view.certValidTo !== null) return fill(DETAIL_TEXTS.expired, { date: date(view.certValidTo) });
      if (reason === "notYetValid" && view.certValidFrom !== null) return fill(DETAIL_TEXTS.notYetValid, { date: date(view.certValidFrom) });
      if (reason === "selfSigned") return fill(DETAIL_TEXTS.selfSigned);
      const issuer = view.certIssuer === null ? "" : cleanIssuer(view.certIssuer);
      if (reason === "unknownIssuer" && issuer.length > 2) return fill(DETAIL_TEXTS.unknownIssuer, { issuer });
      return fill(DETAIL_TEXTS.untrusted);
    }
    default:
      return null;
  }
}

/** Trusting the certificate is offered for an untrusted signer still in its time, never for a message file. */
export function offersTrust(view: SecurityView, messageFile: boolean): boolean {
  return view.error === null && view.signatureUntrusted && !view.signatureOutOfTime && !messageFile;
}

/** The certificate's validity: start and end joined by " – ", or the one that is known. */
export function validityText(view: SecurityView, date: (seconds: number) => string = mediumDate): string | null {
  const ends = [view.certValidFrom, view.certValidTo].filter((v): v is number => v !== null).map(date);
  return ends.length > 0 ? ends.join(" – ") : null;
}

/** Whether the expandable details have anything to show. */
export function hasDetails(status: Status | null, view: SecurityView, messageFile: boolean, t: ProtectedTexts = protectedTexts()): boolean {
  return detailText(status, view, mediumDate, t) !== null || !!view.certIssuer || view.certValidTo !== null || offersTrust(view, messageFile);
}

/** The opened content for the mail frame; null while the mail's own body stays (an error). */
export function openedBody(view: SecurityView): { html: string | null; text: string; inline: InlinePart[] } | null {
  if (view.error !== null) return null;
  return {
    html: view.html,
    text: view.text ?? "",
    inline: view.inline.map((i) => ({ cid: i.cid, blobId: "", type: i.type, data: `data:${i.type};base64,${i.base64}` })),
  };
}

/** The scan header says the server could not look into the content ("none", trimmed); never for message files. */
export function notScanned(header: unknown, messageFile: boolean): boolean {
  return !messageFile && typeof header === "string" && header.trim() === "none";
}

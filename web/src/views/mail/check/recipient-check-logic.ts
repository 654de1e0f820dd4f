// The recipient check of the composer: the warnings of `bl.recipientCheck`
// as texts, their summary (nothing, a hint line, a question, a stop) and the
// request. No DOM.

import { fillPlaceholders } from "../../../lib/texts/texts";
import { checkTexts, type CheckTexts } from "./texts";

export type RecipientField = "to" | "cc" | "bcc";
export type CheckRecipient = { address: string; displayName: string | null; field: RecipientField };

type Warning = { kind?: unknown; level?: unknown; recipient?: unknown; detail?: unknown };

const plain = (v: unknown) => (typeof v === "string" || (typeof v === "number" && Number.isFinite(v)) ? String(v) : "");

/** The text of one warning, or null for a kind without a text. */
export function warningText(warning: Warning, t: CheckTexts = checkTexts()): string | null {
  const warnings: Record<string, string> = t.recipients.warnings;
  const template = typeof warning.kind === "string" && Object.prototype.hasOwnProperty.call(warnings, warning.kind) ? warnings[warning.kind] : null;
  if (template === null) return null;
  const detail = warning.detail && typeof warning.detail === "object" ? (warning.detail as Record<string, unknown>) : {};
  return template.replace(/\{([A-Za-z]+)\}/g, (_whole, name: string) =>
    name === "recipient" ? plain(warning.recipient) : Object.prototype.hasOwnProperty.call(detail, name) ? plain(detail[name]) : "",
  );
}

export type CheckSummary = {
  action: "none" | "hint" | "confirm" | "block";
  /** Distinct kinds of the warnings that are not hints. */
  kinds: string[];
  first: string;
  moreCount: number;
  /** Texts of the warnings that are not hints. */
  asking: string[];
};

export const NOTHING: CheckSummary = { action: "none", kinds: [], first: "", moreCount: 0, asking: [] };

/** The summary of a `bl.recipientCheck` answer (anything else, or nothing, is "none"). */
export function summarise(answer: unknown, t: CheckTexts = checkTexts()): CheckSummary {
  if (!answer || typeof answer !== "object") return NOTHING;
  const a = answer as { enabled?: unknown; action?: unknown; warnings?: unknown };
  if (a.enabled !== true || !Array.isArray(a.warnings)) return NOTHING;
  const shown = a.warnings
    .filter((w): w is Warning => !!w && typeof w === "object")
    .map((w) => ({ warning: w, text: warningText(w, t) }))
    .filter((w): w is { warning: Warning; text: string } => w.text !== null);
  if (shown.length === 0) return NOTHING;
  const asking = shown.filter((w) => w.warning.level !== "hint");
  const kinds = [...new Set(asking.map((w) => String(w.warning.kind)))];
  const action = asking.length === 0 ? "hint" : a.action === "block" ? "block" : "confirm";
  return { action, kinds, first: shown[0].text, moreCount: shown.length - 1, asking: asking.map((w) => w.text) };
}

/** The line shown while writing, or null when there is nothing to say. */
export function composeLine(summary: CheckSummary, t: CheckTexts = checkTexts()): string | null {
  if (summary.action === "none") return null;
  const more = summary.moreCount > 0 ? fillPlaceholders(t.recipients.more, { n: summary.moreCount }) : "";
  return fillPlaceholders(t.recipients.line, { first: summary.first }) + more;
}

/** What the check before sending asks for: nothing, a stop with its error, or a question. */
export function beforeSend(summary: CheckSummary, t: CheckTexts = checkTexts()): { kind: "go" } | { kind: "error"; text: string } | { kind: "confirm"; title: string; text: string; action: string } {
  if (summary.action === "block") return { kind: "error", text: [t.recipients.blocked, ...summary.asking].join(" ") };
  if (summary.action === "confirm") return { kind: "confirm", title: t.recipients.confirmTitle, text: summary.asking.join(" "), action: t.recipients.confirmAction };
  return { kind: "go" };
}

/** The recipients of the request, in field order. */
export function checkRecipients(fields: Record<RecipientField, readonly { email: string; name?: string | null }[]>): CheckRecipient[] {
  return (["to", "cc", "bcc"] as const).flatMap((field) => fields[field].map((a) => ({ address: a.email, displayName: a.name ?? null, field })));
}

export const SEND_CHECK_MS = 2_500;
export const COMPOSE_CHECK_MS = 600;

/** The answer of `ask`, or null when it fails or has not come within `ms`. */
export function raceAnswer<T>(ask: Promise<T>, ms: number): Promise<T | null> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const late = new Promise<null>((resolve) => {
    timer = setTimeout(() => resolve(null), ms);
  });
  return Promise.race([ask.catch(() => null), late]).finally(() => clearTimeout(timer));
}

// What a reply, a reply to all and a forward start from: subjects, recipients,
// the quote under the body and compose requests read from mailto links. No DOM.

import { escapeHtml } from "../../mail-html/text";
import { composeTexts, type ComposeTexts } from "./texts";

export type Address = { name: string | null; email: string };

const REPLY_PREFIX = /^\s*(?:re|aw|antw)\s*:/i;
const FORWARD_PREFIX = /^\s*(?:wg|fwd|fw|doorst)\s*:/i;

/** The subject of a reply: kept when it already carries a reply prefix, else "Re: " in front. */
export function replySubject(subject: string): string {
  return REPLY_PREFIX.test(subject) ? subject : `Re: ${subject}`;
}

/** The subject of a forward: kept when it already carries a forward prefix, else the language's prefix ("WG") and ": " in front. */
export function forwardSubject(subject: string, t: ComposeTexts = composeTexts()): string {
  return FORWARD_PREFIX.test(subject) ? subject : `${t.quote.forwardPrefix}: ${subject}`;
}

function distinct(list: readonly Address[], skip: ReadonlySet<string> = new Set()): Address[] {
  const seen = new Set(skip);
  const out: Address[] = [];
  for (const a of list) {
    const key = a.email.trim().toLowerCase();
    if (key === "" || seen.has(key)) continue;
    seen.add(key);
    out.push(a);
  }
  return out;
}

export type RepliedMail = { from?: Address[] | null; replyTo?: Address[] | null; to?: Address[] | null; cc?: Address[] | null };

/** To and Cc of a reply; for reply all Cc holds the other recipients without the own address and To. */
export function replyRecipients(mail: RepliedMail, all: boolean, ownAddress: string): { to: Address[]; cc: Address[] } {
  const to = distinct(mail.replyTo && mail.replyTo.length > 0 ? mail.replyTo : (mail.from ?? []));
  if (!all) return { to, cc: [] };
  const skip = new Set([ownAddress.trim().toLowerCase(), ...to.map((a) => a.email.trim().toLowerCase())]);
  return { to, cc: distinct([...(mail.to ?? []), ...(mail.cc ?? [])], skip) };
}

/** Each address as its name followed by the address in angle brackets, or the address alone. */
export function addressLine(list: readonly Address[] | null | undefined): string {
  return (list ?? []).map((a) => (a.name ? `${a.name} <${a.email}>` : a.email)).join(", ");
}

export type QuoteRow = [label: string, value: string];

/** The header rows of a quote; Cc only when present. `sent` is the date already in its long form. */
export function quoteRows(
  mail: { from?: Address[] | null; to?: Address[] | null; cc?: Address[] | null; subject?: string | null },
  sent: string,
  t: ComposeTexts = composeTexts(),
): QuoteRow[] {
  const q = t.quote;
  const rows: QuoteRow[] = [
    [q.from, addressLine(mail.from)],
    [q.sent, sent],
    [q.to, addressLine(mail.to)],
  ];
  if (mail.cc && mail.cc.length > 0) rows.push([q.cc, addressLine(mail.cc)]);
  rows.push([q.subject, mail.subject ?? ""]);
  return rows;
}

/** The quote's header as HTML: each row's label in bold, rows joined by line breaks. */
export function quoteHeaderHtml(rows: readonly QuoteRow[]): string {
  return rows.map(([label, value]) => `<b>${escapeHtml(label)}:</b> ${escapeHtml(value)}`).join("<br>");
}

/** The quote as text: one line per row, an empty line, then the mail's text. */
export function quoteText(rows: readonly QuoteRow[], body: string): string {
  return `${rows.map(([label, value]) => `${label}: ${value}`).join("\n")}\n\n${body}`;
}

const PLAIN_ADDRESS = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;
export const MAILTO_MAX_ADDRESSES = 50;
export const MAILTO_MAX_SUBJECT = 500;
export const MAILTO_MAX_BODY = 10_000;

export type MailtoRequest = { to: Address[]; cc: Address[]; bcc: Address[]; subject: string; html: string };

function decode(text: string): string {
  try {
    return decodeURIComponent(text.replace(/\+/g, "%20"));
  } catch {
    return text;
  }
}

function addressList(value: string): Address[] {
  return value
    .split(",")
    .map((v) => v.trim())
    .filter((v) => PLAIN_ADDRESS.test(v))
    .slice(0, MAILTO_MAX_ADDRESSES)
    .map((email) => ({ name: null, email }));
}

/** A compose request from a mailto link: lists capped at 50 plain addresses, subject at 500 characters, body at 10,000. */
export function parseMailto(href: string): MailtoRequest | null {
  if (!/^mailto:/i.test(href)) return null;
  const rest = href.slice(7);
  const q = rest.indexOf("?");
  const path = q < 0 ? rest : rest.slice(0, q);
  const params = new Map<string, string>();
  for (const pair of (q < 0 ? "" : rest.slice(q + 1)).split("&")) {
    if (pair === "") continue;
    const eq = pair.indexOf("=");
    const key = decode(eq < 0 ? pair : pair.slice(0, eq)).toLowerCase();
    if (!params.has(key)) params.set(key, decode(eq < 0 ? "" : pair.slice(eq + 1)));
  }
  const to = addressList([decode(path), params.get("to") ?? ""].filter((v) => v !== "").join(","));
  const subject = (params.get("subject") ?? "").replace(/\r\n|\r|\n/g, " ").slice(0, MAILTO_MAX_SUBJECT);
  const body = (params.get("body") ?? "").slice(0, MAILTO_MAX_BODY);
  return {
    to,
    cc: addressList(params.get("cc") ?? ""),
    bcc: addressList(params.get("bcc") ?? ""),
    subject,
    html: escapeHtml(body).replace(/\r\n|\r|\n/g, "<br>"),
  };
}

// The answer mails the page writes itself, byte for byte: read receipts
// (message disposition notifications) and replies to calendar invitations.
// Clock and randomness come from the caller. Header values from foreign mail
// pass only as plain addresses and ids without line breaks or angle brackets.

import { base64FromBytes } from "../../../lib/api";
import { fillPlaceholders } from "../../../lib/texts/texts";
import { answerTexts, type AnswerTexts } from "./texts";

export type Person = { name?: string | null; email: string };
/** The clock and the 24 random hex digits of Message-IDs and boundaries. */
export type Env = { now: Date; hex24: () => string };

const CRLF = "\r\n";
const PRINTABLE = /^[\x20-\x7e]*$/;
const PLAIN_ADDRESS = /^[^\s<>()[\]\\,;:@"]+@[^\s<>()[\]\\,;:@"]+$/;

/** Base64 of the UTF-8 text in lines of 76 characters. */
export function base64Lines(text: string): string {
  return (base64FromBytes(new TextEncoder().encode(text)).match(/.{1,76}/g) ?? []).join(CRLF);
}

function oneLine(text: string): string {
  return text.replace(/[\r\n]/g, " ");
}

/** A header text: printable ASCII as it is, anything else one encoded word. */
export function headerText(text: string): string {
  return PRINTABLE.test(text) ? text : `=?UTF-8?B?${base64FromBytes(new TextEncoder().encode(text))}?=`;
}

/** The address alone when it is a plain address, else null. */
export function plainAddress(text: string | null | undefined): string | null {
  const address = (text ?? "").trim();
  return PLAIN_ADDRESS.test(address) ? address : null;
}

/** An id for a header: without CR, LF and angle brackets, trimmed. */
export function cleanId(id: string): string {
  return id.replace(/[\r\n<>]/g, "").trim();
}

/** A mailbox: the quoted or encoded name, then the address in angle brackets. */
export function mailbox(person: Person): string {
  const name = oneLine(person.name ?? "").trim();
  if (!name) return `<${person.email}>`;
  const shown = PRINTABLE.test(name) ? `"${name.replace(/["\\]/g, (c) => `\\${c}`)}"` : headerText(name);
  return `${shown} <${person.email}>`;
}

/** The date as RFC 7231 gives it, "+0000" for "GMT". */
export function mailDate(date: Date): string {
  return date.toUTCString().replace("GMT", "+0000");
}

function domainOf(address: string, fallback: string): string {
  const at = address.lastIndexOf("@");
  return at >= 0 && at < address.length - 1 ? address.slice(at + 1) : fallback;
}

function headers(from: Person, to: Person, subject: string, env: Env, mailDomain: string): string[] {
  return [
    `From: ${mailbox(from)}`,
    `To: ${mailbox(to)}`,
    `Subject: ${headerText(subject)}`,
    `Date: ${mailDate(env.now)}`,
    `Message-ID: <${env.hex24()}@${domainOf(from.email, mailDomain)}>`,
  ];
}

export type ReceiptInput = {
  identity: Person;
  /** The first Disposition-Notification-To address. */
  recipient: Person;
  subject: string;
  /** The text of the receipt's first part. */
  text: string;
  /** The first Message-ID of the confirmed mail, if any. */
  messageId: string | null;
  /** The brand before "; Quelmar Webmail", or the tenant's own brand name. */
  reportingUa: string;
  mailDomain: string;
};

/** The receipt message; null when the recipient is not a plain address. */
export function receiptMessage(input: ReceiptInput, env: Env): string | null {
  const to = plainAddress(input.recipient.email);
  const own = plainAddress(input.identity.email);
  if (!to || !own) return null;
  const boundary = `=_qm_mdn_${env.hex24()}`;
  const id = input.messageId ? cleanId(input.messageId) : "";
  const lines = headers({ name: input.identity.name, email: own }, { name: input.recipient.name, email: to }, oneLine(input.subject).trim(), env, input.mailDomain);
  if (id) lines.push(`In-Reply-To: <${id}>`, `References: <${id}>`);
  lines.push(
    "MIME-Version: 1.0",
    `Content-Type: multipart/report; report-type=disposition-notification; boundary="${boundary}"`,
    "",
    `--${boundary}`,
    "Content-Type: text/plain; charset=utf-8",
    "Content-Transfer-Encoding: base64",
    "",
    base64Lines(input.text.replace(/\r?\n/g, CRLF)),
    `--${boundary}`,
    "Content-Type: message/disposition-notification",
    "",
    `Reporting-UA: ${oneLine(input.reportingUa)}`,
    `Final-Recipient: rfc822;${own}`,
  );
  if (id) lines.push(`Original-Message-ID: <${id}>`);
  lines.push("Disposition: manual-action/MDN-sent-manually; displayed", "", `--${boundary}--`);
  return lines.join(CRLF) + CRLF;
}

// ---------------------------------------------------------------------------
// Replies to invitations

/** A calendar line folded at 75 octets (74 after the first), never inside a character. */
export function foldLine(line: string): string {
  const encoder = new TextEncoder();
  const pieces: string[] = [];
  let piece = "";
  let size = 0;
  for (const ch of line) {
    const n = encoder.encode(ch).length;
    const limit = pieces.length === 0 ? 75 : 74;
    if (size + n > limit) {
      pieces.push(piece);
      piece = "";
      size = 0;
    }
    piece += ch;
    size += n;
  }
  pieces.push(piece);
  return pieces.join(`${CRLF} `);
}

/** Text escaped for a calendar value: backslash, ";" and "," escaped, line breaks as "\n". */
export function calendarText(text: string): string {
  return text.replace(/[\\;,]/g, (c) => `\\${c}`).replace(/\r?\n|\r/g, "\\n");
}

/** An address as calendars compare it: without "mailto:", trimmed, lower-cased. */
export function calendarAddress(text: string | null | undefined): string {
  return (text ?? "").trim().replace(/^mailto:/i, "").trim().toLowerCase();
}

export type Answer = "accepted" | "tentative" | "declined";
const PARTSTAT: Record<Answer, string> = { accepted: "ACCEPTED", tentative: "TENTATIVE", declined: "DECLINED" };

function utcBasic(date: Date): string {
  return date.toISOString().replace(/\.\d{3}Z$/, "Z").replace(/[-:]/g, "");
}

export type ReplyInput = {
  uid: string;
  sequence?: number | null;
  recurrenceId?: string | null;
  organizer: string;
  title?: string | null;
  me: Person;
  answer: Answer;
  /** The tenant's brand when its branding hides the provider. */
  brand?: string | null;
};

/** The iTIP reply's calendar object. */
export function replyCalendar(input: ReplyInput, env: Env): string {
  const lines = ["BEGIN:VCALENDAR", input.brand ? `PRODID:-//${calendarText(input.brand)}//${calendarText(input.brand)}//DE` : "PRODID:-//Quelmar//Quelmar Webmail//DE", "VERSION:2.0", "METHOD:REPLY", "BEGIN:VEVENT"];
  lines.push(`UID:${input.uid.replace(/[\r\n]/g, "")}`, `DTSTAMP:${utcBasic(env.now)}`);
  const sequence = Math.max(0, Math.floor(Number(input.sequence ?? 0) || 0));
  if (sequence !== 0) lines.push(`SEQUENCE:${sequence}`);
  if (input.recurrenceId) lines.push(`RECURRENCE-ID:${cleanId(input.recurrenceId).replace(/[-:]/g, "")}`);
  lines.push(`ORGANIZER:mailto:${calendarAddress(input.organizer).replace(/[\r\n]/g, "")}`);
  const name = oneLine(input.me.name ?? "").replace(/[\r\n"]/g, "");
  const cn = name ? `;CN=${/[;:,]/.test(name) ? `"${name}"` : name}` : "";
  lines.push(`ATTENDEE;PARTSTAT=${PARTSTAT[input.answer]}${cn}:mailto:${input.me.email}`);
  if (input.title) lines.push(`SUMMARY:${calendarText(input.title)}`);
  lines.push("END:VEVENT", "END:VCALENDAR");
  return lines.map(foldLine).join(CRLF) + CRLF;
}


/** The iTIP reply mail to the organiser; null without a plain organiser address. */
export function replyMessage(input: ReplyInput & { mailDomain: string }, env: Env, t: AnswerTexts = answerTexts()): string | null {
  const to = plainAddress(calendarAddress(input.organizer));
  const own = plainAddress(input.me.email);
  if (!to || !own) return null;
  const title = input.title ?? "";
  const boundary = `=_qm_itip_${env.hex24()}`;
  const text = fillPlaceholders(t.reply.text, { name: input.me.name?.trim() || own, title, said: t.reply.said[input.answer] });
  const lines = headers({ name: input.me.name, email: own }, { email: to }, oneLine(`${t.reply.subject[input.answer]}: ${title}`), env, input.mailDomain);
  lines.push(
    "MIME-Version: 1.0",
    `Content-Type: multipart/alternative; boundary="${boundary}"`,
    "",
    `--${boundary}`,
    "Content-Type: text/plain; charset=utf-8",
    "Content-Transfer-Encoding: base64",
    "",
    base64Lines(text),
    `--${boundary}`,
    "Content-Type: text/calendar; method=REPLY; charset=utf-8",
    "Content-Transfer-Encoding: base64",
    "",
    base64Lines(replyCalendar(input, env)),
    `--${boundary}--`,
  );
  return lines.join(CRLF) + CRLF;
}

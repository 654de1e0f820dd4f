// The JMAP Email the composer saves and sends, its option headers, the dirty
// fingerprint and the blob ids a draft save hands back. No DOM: the HTML and
// text pieces come in already prepared.

import { outgoingDocument } from "../../mail-html/text";
import type { Address } from "./reply-logic";
import { secureHeaders, type Method, type PdfMode } from "./secure/levels-logic";

export type ComposeOptions = {
  importance: "high" | "normal" | "low";
  sensitivity: "normal" | "personal" | "private" | "confidential";
  readReceipt: boolean;
  deliveryReceipt: boolean;
  encrypt: boolean;
  /** Protected delivery on the server: the strict level, a chosen method, its PDF mode and request id. */
  strict?: boolean;
  method?: Method;
  pdfMode?: PdfMode;
  requestId?: string;
  /** Header value of the company signature choice, see signature-logic. */
  disclaimer?: string;
};

export const DEFAULT_OPTIONS: ComposeOptions = { importance: "normal", sensitivity: "normal", readReceipt: false, deliveryReceipt: false, encrypt: false };

const SENSITIVITY: Record<string, string> = { personal: "Personal", private: "Private", confidential: "Company-Confidential" };

/** The option headers as JMAP "header:" properties. */
export function optionHeaders(options: ComposeOptions, identityEmail: string): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  if (options.importance === "high") {
    out["header:Importance:asText"] = "high";
    out["header:X-Priority:asText"] = "1 (Highest)";
  } else if (options.importance === "low") {
    out["header:Importance:asText"] = "low";
    out["header:X-Priority:asText"] = "5 (Lowest)";
  }
  if (SENSITIVITY[options.sensitivity]) out["header:Sensitivity:asText"] = SENSITIVITY[options.sensitivity];
  if (options.readReceipt) out["header:Disposition-Notification-To:asAddresses"] = [{ name: null, email: identityEmail }];
  if (options.deliveryReceipt) out["header:X-Quelmar-Delivery-Receipt:asText"] = "1";
  Object.assign(out, secureHeaders(options));
  if (options.disclaimer) out["header:X-Quelmar-Disclaimer:asText"] = options.disclaimer;
  return out;
}

export type Attachment = { blobId: string; name: string; type: string; size: number };
export type InlineAttachment = { blobId: string; name: string; type: string; cid: string };

export type FingerprintInput = {
  to: readonly Address[];
  cc: readonly Address[];
  bcc: readonly Address[];
  subject: string;
  bodyText: string;
  attachments: readonly { blobId: string }[];
  options: ComposeOptions;
};

/** What decides whether the composer has unsaved changes; the company signature choice does not count. */
export function fingerprint(input: FingerprintInput): string {
  const { disclaimer: _ignored, ...options } = input.options;
  const addresses = (list: readonly Address[]) => list.map((a) => a.email.trim().toLowerCase());
  return JSON.stringify([
    addresses(input.to),
    addresses(input.cc),
    addresses(input.bcc),
    input.subject,
    input.bodyText,
    input.attachments.map((a) => a.blobId),
    Object.keys(options)
      .sort()
      .map((k) => [k, (options as Record<string, unknown>)[k]]),
  ]);
}

export type EmailInput = {
  draftsId: string;
  identity: { email: string; name: string };
  sender?: Address | null;
  to: readonly Address[];
  cc: readonly Address[];
  bcc: readonly Address[];
  subject: string;
  /** The body HTML with outgoing paragraph styles, followed by signature, blocks and quote. */
  html: string;
  /** The body text followed by the signature text, blocks and the quote text. */
  text: string;
  inReplyTo?: readonly string[] | null;
  references?: readonly string[] | null;
  options: ComposeOptions;
  extraKeywords?: readonly string[];
  files: readonly Attachment[];
  inline: readonly InlineAttachment[];
  /** Old blob id → the server's copy after a draft save. */
  blobMap?: ReadonlyMap<string, string>;
  sentAt?: string;
};

/** Text joined by empty lines, leaving out empty pieces. */
export function joinText(pieces: readonly string[]): string {
  return pieces.filter((p) => p !== "").join("\n\n");
}

/** The JMAP Email for `Email/set` create, as draft and for sending. */
export function buildEmail(input: EmailInput): Record<string, unknown> {
  const map = (id: string) => input.blobMap?.get(id) ?? id;
  const keywords: Record<string, true> = { $draft: true, $seen: true };
  for (const k of input.extraKeywords ?? []) keywords[k] = true;
  const name = input.identity.name.trim();
  const email: Record<string, unknown> = {
    mailboxIds: { [input.draftsId]: true },
    keywords,
    from: [name && name.toLowerCase() !== input.identity.email.toLowerCase() ? { name, email: input.identity.email } : { email: input.identity.email }],
  };
  if (input.sender) email.sender = [input.sender];
  email.to = input.to;
  if (input.cc.length > 0) email.cc = input.cc;
  if (input.bcc.length > 0) email.bcc = input.bcc;
  email.subject = input.subject;
  if (input.sentAt) email.sentAt = input.sentAt;
  email.htmlBody = [{ partId: "html", type: "text/html" }];
  email.textBody = [{ partId: "text", type: "text/plain" }];
  email.bodyValues = { html: { value: outgoingDocument(input.html) }, text: { value: input.text } };
  if (input.inReplyTo && input.inReplyTo.length > 0) email.inReplyTo = input.inReplyTo;
  if (input.references && input.references.length > 0) email.references = input.references;
  Object.assign(email, optionHeaders(input.options, input.identity.email));
  const attachments: Record<string, unknown>[] = input.files.map((f) => ({
    blobId: map(f.blobId),
    type: f.type || "application/octet-stream",
    name: f.name,
    disposition: "attachment",
  }));
  const cids = new Set<string>();
  for (const part of input.inline) {
    if (cids.has(part.cid)) continue;
    cids.add(part.cid);
    attachments.push({ blobId: map(part.blobId), type: part.type, name: part.name, disposition: "inline", cid: part.cid });
  }
  if (attachments.length > 0) email.attachments = attachments;
  return email;
}

type Returned = { blobId?: unknown; name?: unknown; cid?: unknown; disposition?: unknown };

/**
 * Old → new blob ids after a draft save: inline parts by content id, the other
 * attachments by position when the names agree, else by name.
 */
export function remapBlobIds(sent: readonly { blobId: string; name: string; cid?: string }[], returned: readonly Returned[]): Map<string, string> {
  const map = new Map<string, string>();
  const back = returned.filter((r) => typeof r.blobId === "string");
  const inlineBack = back.filter((r) => typeof r.cid === "string" && r.cid !== "");
  const filesBack = back.filter((r) => !(typeof r.cid === "string" && r.cid !== ""));
  const filesSent = sent.filter((s) => !s.cid);
  for (const part of sent) {
    if (!part.cid) continue;
    const match = inlineBack.find((r) => String(r.cid).replace(/^<|>$/g, "") === part.cid);
    if (match) map.set(part.blobId, match.blobId as string);
  }
  filesSent.forEach((file, index) => {
    const same = filesBack[index];
    const match = same && same.name === file.name ? same : filesBack.find((r) => r.name === file.name);
    if (match) map.set(file.blobId, match.blobId as string);
  });
  return map;
}

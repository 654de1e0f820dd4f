// Read receipts: when one is asked for, its text, and the sending through the
// sent mailbox.

import { jmapCall, jmapErrorText, uploadBlob, type JmapCallTriple } from "../../../lib/api";
import { formatLongDate, type Address } from "../../../lib/texts/format";
import { receiptMessage, replyMessage, type Answer, type Env, type Person, type ReplyInput } from "./answer-mail";
import { fillPlaceholders } from "../../../lib/texts/texts";
import { answerTexts, type AnswerTexts } from "./texts";
/** The service's own mail domain, for Message-IDs of addresses without one and the Reporting-UA. */
export const SERVICE_MAIL_DOMAIN = "quelmar.de";

export type ReceiptMail = {
  id: string;
  subject?: string | null;
  to?: Address[] | null;
  from?: Address[] | null;
  sentAt?: string | null;
  receivedAt: string;
  messageId?: string[] | null;
  keywords?: Record<string, boolean> | null;
  mailboxIds?: Record<string, boolean> | null;
  "header:Disposition-Notification-To:asAddresses"?: unknown;
};

/** The first address a receipt is asked for at, or null. */
export function receiptRecipient(mail: ReceiptMail): Address | null {
  const list = mail["header:Disposition-Notification-To:asAddresses"];
  if (!Array.isArray(list)) return null;
  const found = (list as Address[]).find((a) => typeof a?.email === "string" && a.email.trim() !== "");
  return found ?? null;
}

export function receiptSent(mail: ReceiptMail): boolean {
  return !!mail.keywords?.$MDNSent || !!mail.keywords?.$mdnsent;
}

/** Whether a receipt may be sent for the mail: asked for, not sent yet, not in a special mailbox, not from the user, not a file. */
export function receiptDue(mail: ReceiptMail, input: { excludedMailboxes: readonly string[]; ownAddress: string; file: boolean }): boolean {
  if (input.file || receiptSent(mail) || !receiptRecipient(mail)) return false;
  if (input.excludedMailboxes.some((id) => mail.mailboxIds?.[id])) return false;
  const own = input.ownAddress.trim().toLowerCase();
  return !(mail.from ?? []).some((a) => a.email.trim().toLowerCase() === own);
}

/** The receipt's text: which mail was read when. */
export function receiptText(mail: ReceiptMail, read: Date, t: AnswerTexts = answerTexts()): string {
  const to = (mail.to ?? []).map((a) => (a.name ? `${a.name} <${a.email}>` : a.email)).join(", ");
  const sent = new Date(mail.sentAt ?? mail.receivedAt);
  const r = t.receipt;
  return [
    r.yourMessage,
    "",
    fillPlaceholders(r.to, { to }),
    fillPlaceholders(r.subject, { subject: mail.subject?.trim() || r.noSubject }),
    fillPlaceholders(r.sentAt, { date: formatLongDate(sent) }),
    "",
    fillPlaceholders(r.readAt, { date: formatLongDate(read) }),
  ].join("\n");
}

export function hex24(): string {
  return Array.from(crypto.getRandomValues(new Uint8Array(12)), (b) => b.toString(16).padStart(2, "0")).join("");
}

export type ReceiptIdentity = { id: string; email: string; name?: string | null };

/** Writes, imports into sent and submits the receipt, then marks the mail; the failure's text otherwise. */
export async function sendReceipt(mail: ReceiptMail, identity: ReceiptIdentity, sentId: string, brand: string | undefined): Promise<string | null> {
  const recipient = receiptRecipient(mail);
  if (!recipient) return answerTexts().receipt.failed;
  const env: Env = { now: new Date(), hex24 };
  const me: Person = { name: identity.name, email: identity.email };
  const message = receiptMessage(
    {
      identity: me,
      recipient,
      subject: fillPlaceholders(answerTexts().receipt.mailSubject, { subject: mail.subject?.trim() || answerTexts().receipt.noSubject }),
      text: receiptText(mail, env.now),
      messageId: mail.messageId?.[0]?.trim() ?? null,
      reportingUa: brand ?? `${SERVICE_MAIL_DOMAIN}; Quelmar Webmail`,
      mailDomain: SERVICE_MAIL_DOMAIN,
    },
    env,
  );
  if (message === null) return answerTexts().receipt.failed;
  return sendAnswerMail(message, "mdn.eml", identity.id, sentId, answerTexts().receipt.failed, [["Email/set", { update: { [mail.id]: { "keywords/$MDNSent": true } } }, "k"]]);
}

/**
 * Uploads a message the page wrote, imports it seen into sent and submits it
 * (with `also` in the same batch); the failure's text otherwise.
 */
export async function sendAnswerMail(message: string, fileName: string, identityId: string, sentId: string, fallback: string, also: JmapCallTriple[] = []): Promise<string | null> {
  try {
    const uploaded = await uploadBlob(new File([message], fileName, { type: "message/rfc822" }));
    const imported = await jmapCall([["Email/import", { emails: { mdn: { blobId: uploaded.blobId, mailboxIds: { [sentId]: true }, keywords: { $seen: true } } } }, "i"]], null);
    const emailId = (imported.get("i")?.args.created as Record<string, { id?: unknown }> | undefined)?.mdn?.id;
    if (typeof emailId !== "string") return jmapErrorText((imported.get("i")?.args.notCreated as Record<string, never> | undefined)?.mdn, fallback);
    const sent = await jmapCall([["EmailSubmission/set", { create: { s: { identityId, emailId } } }, "s"], ...also], null);
    if (!(sent.get("s")?.args.created as Record<string, unknown> | undefined)?.s) return jmapErrorText((sent.get("s")?.args.notCreated as Record<string, never> | undefined)?.s, fallback);
    return null;
  } catch (error) {
    return error instanceof Error && error.message ? error.message : fallback;
  }
}

/** The invitation an answer is about. */
export type AnsweredEvent = Pick<ReplyInput, "uid" | "sequence" | "recurrenceId" | "organizer" | "title">;

/** Writes the user's answer to an invitation and sends it to the organiser; the failure's text otherwise. */
export async function sendInvitationReply(event: AnsweredEvent, answer: Answer, identity: ReceiptIdentity, sentId: string, brand: string | undefined): Promise<string | null> {
  const message = replyMessage(
    { ...event, me: { email: identity.email, name: identity.name }, answer, brand: brand ?? null, mailDomain: SERVICE_MAIL_DOMAIN },
    { now: new Date(), hex24 },
  );
  if (message === null) return answerTexts().answerFailed;
  return sendAnswerMail(message, "reply.eml", identity.id, sentId, answerTexts().answerFailed);
}

/** "Nicht senden": the mail only gets its receipt keyword. */
export async function declineReceipt(mailId: string): Promise<void> {
  await jmapCall([["Email/set", { update: { [mailId]: { "keywords/$MDNSent": true } } }, "k"]], null);
}



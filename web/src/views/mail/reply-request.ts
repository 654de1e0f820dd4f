// Compose requests made from an open mail: reply, reply to all, forward,
// forward as attachment and editing a draft. The quote goes through the HTML
// check first, so that it can use a cached verdict.

import { fetchBlob } from "../../lib/api";
import { formatLongDate } from "../../lib/texts/format";
import { check, markFine, preWrapHtml, quoteBlock, textToHtml } from "../../mail-html";
import { cachedSafeHtml, cachedSafeText, inlineStyleRules, sanitizeHtml, splitQuote, quoteAsText, withImageSources } from "../../mail-html/html-conversions";
import { escapeHtml } from "../../mail-html/text";
import { tooComplex, scannerText } from "../../mail-html/scanner";
import { emptyRequest, optionsFromHeaders, type ComposeRequest } from "../compose/compose-request";
import type { Attachment } from "../compose/email-logic";
import type { InlinePart } from "../compose/inline-images-logic";
import { forwardSubject, quoteHeaderHtml, quoteRows, quoteText, replyRecipients, replySubject, type Address } from "../compose/reply-logic";
import { attachedMailName } from "./actions-logic";
import { bodyOf, partsOf, type OpenMail } from "./reading";
import { mailTexts } from "./texts";

const plain = (list: readonly { name?: string | null; email: string }[] | null | undefined): Address[] => (list ?? []).map((a) => ({ name: a.name ?? null, email: a.email }));

/** Inline parts the mail's HTML refers to. */
function usedInline(mail: OpenMail, html: string | null): InlinePart[] {
  if (!html) return [];
  return partsOf(mail)
    .inline.filter((p) => p.cid && p.blobId && html.includes(`cid:${p.cid}`))
    .map((p) => ({ blobId: p.blobId!, name: p.name ?? p.cid!, type: p.type ?? "application/octet-stream", cid: p.cid! }));
}

function shownFiles(mail: OpenMail): Attachment[] {
  return partsOf(mail)
    .shown.filter((p) => p.blobId)
    .map((p) => ({ blobId: p.blobId!, name: p.name ?? mailTexts().view.attachment, type: p.type ?? "application/octet-stream", size: p.size ?? 0 }));
}

/** The quote under a reply or forward: header rows, then the mail's body. */
export async function quoteOf(mail: OpenMail): Promise<{ html: string; text: string }> {
  const { html, text } = bodyOf(mail);
  if (html) await check(html).catch(() => undefined);
  const sent = formatLongDate(new Date(mail.sentAt ?? mail.receivedAt));
  const rows = quoteRows({ from: plain(mail.from), to: plain(mail.to), cc: plain(mail.cc), subject: mail.subject }, sent);
  const body = html ? cachedSafeHtml(inlineStyleRules(html)) : preWrapHtml(text);
  const block = quoteBlock(quoteHeaderHtml(rows), `<blockquote>${body}</blockquote>`);
  markFine(block);
  const mailText = text.trim() || (html ? cachedSafeText(html) : "");
  return { html: block, text: quoteText(rows, mailText) };
}

export function replyRequest(mail: OpenMail, all: boolean, ownAddress: string): ComposeRequest {
  const { to, cc } = replyRecipients({ from: plain(mail.from), replyTo: plain(mail.replyTo), to: plain(mail.to), cc: plain(mail.cc) }, all, ownAddress);
  const ids = mail.messageId ?? [];
  return {
    ...emptyRequest(),
    to,
    cc,
    subject: replySubject(mail.subject ?? ""),
    quoteLater: () => quoteOf(mail),
    inline: usedInline(mail, bodyOf(mail).html),
    inReplyTo: ids,
    references: [...(mail.references ?? []), ...ids],
    replyToEmailId: mail.id,
  };
}

export function forwardRequest(mail: OpenMail, to: Address[] = []): ComposeRequest {
  return {
    ...emptyRequest(),
    to,
    subject: forwardSubject(mail.subject ?? ""),
    quoteLater: () => quoteOf(mail),
    inline: usedInline(mail, bodyOf(mail).html),
    files: shownFiles(mail),
    forwardOfEmailId: mail.id,
  };
}

export function forwardAsAttachmentRequest(mail: OpenMail): ComposeRequest {
  return {
    ...emptyRequest(),
    subject: forwardSubject(mail.subject ?? ""),
    files: mail.blobId ? [{ blobId: mail.blobId, name: attachedMailName(mail.subject), type: "message/rfc822", size: mail.size ?? 0 }] : [],
    forwardOfEmailId: mail.id,
  };
}

/** A data address of a blob, or null when it cannot be fetched. */
async function dataAddress(blobId: string, name: string, type: string, account: string | null): Promise<string | null> {
  try {
    const response = await fetchBlob(blobId, name, type, { inline: true, accountId: account });
    if (!response) return null;
    const blob = await response.blob();
    return await new Promise<string | null>((resolve) => {
      const reader = new FileReader();
      reader.onload = () => resolve(typeof reader.result === "string" ? reader.result : null);
      reader.onerror = () => resolve(null);
      reader.readAsDataURL(new Blob([blob], { type }));
    });
  } catch {
    return null;
  }
}

/**
 * Editing a draft: body and quote apart, the company signature block split
 * off, the page's own uploaded images back as data addresses (an image that
 * cannot be fetched is dropped), the options read from the headers.
 */
export async function draftRequest(mail: OpenMail, account: string | null): Promise<ComposeRequest> {
  const { html, text } = bodyOf(mail);
  const inline = partsOf(mail).inline.filter((p) => p.cid && p.blobId);
  let body: string;
  let quote: ComposeRequest["quote"];
  let company: ComposeRequest["companySignature"];
  if (html === null) body = textToHtml(text);
  else {
    await check(html).catch(() => undefined);
    if (tooComplex(html)) body = textToHtml(scannerText(html));
    else {
      const split = splitQuote(sanitizeHtml(html));
      body = split.body;
      if (split.quote) quote = { html: split.quote, text: quoteAsText(split.quote) };
      const doc = new DOMParser().parseFromString(body, "text/html");
      const block = doc.querySelector("[data-qm-signature]");
      if (block) {
        const blockHtml = block.innerHTML;
        company = {
          html: blockHtml,
          parts: inline.filter((p) => blockHtml.includes(`cid:${p.cid}`)).map((p) => ({ blobId: p.blobId!, name: p.name ?? p.cid!, type: p.type ?? "", cid: p.cid! })),
        };
        block.remove();
        body = doc.body.innerHTML;
      }
    }
  }
  const own = inline.filter((p) => p.cid!.startsWith("qmimg-"));
  if (own.length > 0) {
    const sources = new Map<string, string | null>();
    for (const part of own) sources.set(`cid:${part.cid}`, await dataAddress(part.blobId!, part.name ?? part.cid!, part.type ?? "image/png", account));
    body = withImageSources(body, (src) => sources.get(src));
  }
  const usedAgain = new Set(own.map((p) => p.cid));
  const headers = Object.fromEntries(Object.entries(mail).filter(([k]) => k.startsWith("header:")));
  return {
    ...emptyRequest(),
    to: plain(mail.to),
    cc: plain(mail.cc),
    bcc: plain(mail.bcc),
    subject: mail.subject ?? "",
    html: body,
    signature: false,
    quote,
    files: shownFiles(mail),
    inline: inline
      .filter((p) => !usedAgain.has(p.cid) && !company?.parts.some((c) => c.cid === p.cid))
      .map((p) => ({ blobId: p.blobId!, name: p.name ?? p.cid!, type: p.type ?? "", cid: p.cid! })),
    inReplyTo: mail.inReplyTo ?? undefined,
    references: mail.references ?? undefined,
    draftEmailId: mail.id,
    options: optionsFromHeaders(headers),
    companySignature: company,
  };
}

/** A composer to an unsubscribe address: its subject and escaped body, no signature. */
export function unsubscribeRequest(to: string, subject: string, body: string): ComposeRequest {
  return { ...emptyRequest(), to: [{ name: null, email: to }], subject, html: escapeHtml(body).replace(/\r\n|\r|\n/g, "<br>"), signature: false };
}

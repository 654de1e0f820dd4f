// The reading pane without the page: the one request that opens a mail, the
// body and parts it shows, the marks, the recipients line, the conversation
// around it, and the header block read from the raw mail.

import type { JmapCallTriple } from "../../lib/api";
import type { Address } from "../../lib/texts/format";
import { LIST_PROPERTIES, type BodyPart, type MailEntry } from "./list-engine";

/** Everything an opened mail needs, in the order it is asked for. */
export const OPEN_PROPERTIES = [
  ...LIST_PROPERTIES,
  "header:Importance:asText",
  "header:X-Priority:asText",
  "header:Sensitivity:asText",
  "header:Disposition-Notification-To:asAddresses",
  "header:X-Quelmar-Encrypt:asText",
  "header:X-Quelmar-Delivery-Receipt:asText",
  "header:X-Quelmar-Portal-Strict:asText",
  "header:X-Quelmar-Encryption:asText",
  "header:X-Quelmar-Pdf-Password-Mode:asText",
  "header:X-Quelmar-Addin-Request-Id:asText",
  "header:X-Quelmar-Disclaimer:asText",
  "header:List-Unsubscribe:asURLs",
  "header:X-Quelmar-Vote:asText",
  "header:Content-Type",
  "blobId",
  "size",
  "cc",
  "bcc",
  "replyTo",
  "messageId",
  "inReplyTo",
  "references",
  "sentAt",
  "bodyStructure",
  "htmlBody",
  "textBody",
  "attachments",
  "bodyValues",
] as const;

export const BODY_PROPERTIES = ["partId", "blobId", "type", "name", "size", "cid", "disposition"] as const;
export const MAX_BODY_VALUE_BYTES = 2_000_000;

/**
 * The request that opens a mail, also for a mail expanded inside a
 * conversation: the native side keeps the first mail request it sees as the
 * template for bodies it fetches ahead for offline reading, so every open
 * must ask for the whole mail.
 */
export function openCalls(id: string): JmapCallTriple[] {
  return [
    [
      "Email/get",
      {
        ids: [id],
        properties: OPEN_PROPERTIES,
        bodyProperties: BODY_PROPERTIES,
        fetchHTMLBodyValues: true,
        fetchTextBodyValues: true,
        maxBodyValueBytes: MAX_BODY_VALUE_BYTES,
      },
      "g",
    ],
  ];
}

export type OpenMail = MailEntry & {
  cc?: Address[] | null;
  bcc?: Address[] | null;
  replyTo?: Address[] | null;
  blobId?: string;
  size?: number;
  messageId?: string[] | null;
  inReplyTo?: string[] | null;
  references?: string[] | null;
  sentAt?: string | null;
  bodyStructure?: BodyPart | null;
  htmlBody?: BodyPart[] | null;
  textBody?: BodyPart[] | null;
  bodyValues?: Record<string, { value?: string }> | null;
  [header: `header:${string}`]: unknown;
};

/** The HTML body (only when some HTML part is "text/html") and the text body. */
export function bodyOf(mail: Pick<OpenMail, "htmlBody" | "textBody" | "bodyValues">): { html: string | null; text: string } {
  const value = (p: BodyPart) => (p.partId ? (mail.bodyValues?.[p.partId]?.value ?? "") : "");
  const htmlParts = mail.htmlBody ?? [];
  const html = htmlParts.some((p) => p.type === "text/html") ? htmlParts.map(value).join("") : null;
  const text = (mail.textBody ?? []).map(value).join("\n");
  return { html, text };
}

const HIDDEN_TYPES = [
  "application/pkcs7-signature",
  "application/x-pkcs7-signature",
  "application/pkcs7-mime",
  "application/x-pkcs7-mime",
  "message/delivery-status",
  "message/disposition-notification",
  "message/global-delivery-status",
  "message/global-disposition-notification",
];

/** Inline parts (with a content id) and the attachments worth showing. */
export function partsOf(mail: Pick<OpenMail, "attachments">, invitationShown = false): { inline: BodyPart[]; shown: BodyPart[] } {
  const all = mail.attachments ?? [];
  const inline = all.filter((p) => !!p.cid);
  const shown = all.filter(
    (p) =>
      !HIDDEN_TYPES.includes((p.type ?? "").toLowerCase()) &&
      !(p.cid && p.disposition === "inline") &&
      !(invitationShown && !p.name && p.type === "text/calendar"),
  );
  return { inline, shown };
}

/** Ids of mails shown from a file begin so: such a mail lies in no mailbox of the server. */
export const FILE_MAIL_ID_PREFIX = "datei:";

export function isFileMailId(id: string): boolean {
  return id.startsWith(FILE_MAIL_ID_PREFIX);
}

/** A mail from a file, or imported from one. */
export function isMessageFile(mail: Pick<OpenMail, "keywords">, fromFile = false): boolean {
  return fromFile || mail.keywords?.["qm-file"] === true;
}

/** The marks of the security result header: decrypted and verified; none for message files. */
export function secureMarks(mail: OpenMail | MailEntry, fromFile = false): { decrypted: boolean; verified: boolean } {
  const header = mail["header:X-Quelmar-Secure-Result:asText"];
  if (typeof header !== "string" || isMessageFile(mail, fromFile)) return { decrypted: false, verified: false };
  const has = (flag: string) => new RegExp(`(^|;)\\s*${flag}=1`).test(header.toLowerCase());
  return { decrypted: has("decrypted"), verified: has("verified") };
}

export function importanceOf(mail: MailEntry): "high" | "low" | "normal" {
  const importance = (mail["header:Importance:asText"] ?? "").trim().toLowerCase();
  if (importance === "high" || importance === "low") return importance;
  const priority = (mail["header:X-Priority:asText"] ?? "").trim().charAt(0);
  if (priority === "1" || priority === "2") return "high";
  if (priority === "4" || priority === "5") return "low";
  return "normal";
}

export function sensitivityOf(mail: OpenMail): "personal" | "private" | "confidential" | "normal" {
  const value = String(mail["header:Sensitivity:asText"] ?? "").trim().toLowerCase();
  if (value === "personal" || value === "private") return value;
  return value === "company-confidential" ? "confidential" : "normal";
}

/** A sender's shown name: the trimmed name, unless it holds another address; then the address. */
export function senderName(address: Address | undefined): string | undefined {
  if (!address) return undefined;
  const name = address.name?.trim();
  if (!name) return undefined;
  const found = name.match(/[^\s<>()"',;]+@[^\s<>()"',;]+/g) ?? [];
  return found.some((a) => a.toLowerCase() !== address.email.toLowerCase()) ? address.email : name;
}

const shown = (a: Address) => senderName(a) ?? a.email;

/** The recipients line: all of up to 3; else the first 2 of To, Cc up to 2 names in all, and the rest counted. */
export function recipientsLine(to: readonly Address[], cc: readonly Address[]): { to: string[]; cc: string[]; more: number } {
  if (to.length + cc.length <= 3) return { to: to.map(shown), cc: cc.map(shown), more: 0 };
  const toNames = to.slice(0, 2).map(shown);
  const ccNames = cc.slice(0, Math.max(0, 2 - toNames.length)).map(shown);
  return { to: toNames, cc: ccNames, more: to.length + cc.length - toNames.length - ccNames.length };
}

// ---------------------------------------------------------------------------
// The conversation around the open mail

export const CONTEXT_LIMIT = 50;
export const CONTEXT_CACHE_MS = 5_000;
export const CONTEXT_ABOVE_SHOWN = 3;
export const CONTEXT_PROPERTIES = ["id", "from", "subject", "receivedAt", "preview", "mailboxIds", "keywords"] as const;

export function threadCalls(threadId: string): JmapCallTriple[] {
  return [["Thread/get", { ids: [threadId] }, "t"]];
}

/** The other mails of the thread worth fetching: the open mail left out, the last 50. */
export function contextIds(emailIds: readonly string[], openId: string): string[] {
  return emailIds.filter((id) => id !== openId).slice(-CONTEXT_LIMIT);
}

export function contextCalls(ids: readonly string[]): JmapCallTriple[] {
  return [["Email/get", { ids, properties: CONTEXT_PROPERTIES }, "g"]];
}

/** Drafts and mails in the hidden mailboxes (trash, junk) do not belong to the context. */
export function keepInContext(entries: readonly MailEntry[], hidden: readonly string[]): MailEntry[] {
  return entries.filter((e) => !e.keywords?.$draft && !hidden.some((box) => e.mailboxIds?.[box]));
}

/**
 * Splits the context around the open mail. "newest": newer mails above,
 * the rest below, each newest first; "oldest": mails not newer above, newer
 * below, oldest first.
 */
export function splitContext(entries: readonly MailEntry[], open: MailEntry, order: "newest" | "oldest"): { above: MailEntry[]; below: MailEntry[] } {
  const t = Date.parse(open.receivedAt);
  const time = (e: MailEntry) => Date.parse(e.receivedAt);
  const newer = entries.filter((e) => time(e) > t);
  const older = entries.filter((e) => time(e) <= t);
  const desc = (a: MailEntry, b: MailEntry) => time(b) - time(a);
  const asc = (a: MailEntry, b: MailEntry) => time(a) - time(b);
  return order === "newest"
    ? { above: [...newer].sort(desc), below: [...older].sort(desc) }
    : { above: [...older].sort(asc), below: [...newer].sort(asc) };
}

/** A cache of conversation contexts for 5 s per key. */
export class ContextCache<T> {
  private readonly entries = new Map<string, { at: number; value: Promise<T> }>();
  constructor(private readonly now: () => number = Date.now) {}

  get(key: string, load: () => Promise<T>): Promise<T> {
    const hit = this.entries.get(key);
    if (hit && this.now() - hit.at < CONTEXT_CACHE_MS) return hit.value;
    const value = load();
    this.entries.set(key, { at: this.now(), value });
    value.catch(() => this.entries.delete(key));
    return value;
  }
}

// ---------------------------------------------------------------------------
// The header block of the raw mail

export const HEADER_LIMIT = 256 * 1024;

/**
 * Reads a raw mail as Latin-1 up to its first empty line (CR LF or LF) or
 * 256 KiB, whichever comes first, then stops reading.
 */
export async function readHeaderBlock(stream: ReadableStream<Uint8Array>): Promise<string> {
  const reader = stream.getReader();
  const bytes: number[] = [];
  try {
    for (;;) {
      const { value, done } = await reader.read();
      if (done || !value) break;
      for (let i = 0; i < value.length && bytes.length < HEADER_LIMIT; i++) {
        const b = value[i];
        bytes.push(b);
        if (b === 0x0a) {
          const n = bytes.length;
          // "\n\n" or "\r\n\r\n" (or "\n\r\n") ends the header block.
          if ((n >= 2 && bytes[n - 2] === 0x0a) || (n >= 3 && bytes[n - 2] === 0x0d && bytes[n - 3] === 0x0a)) {
            return latin1(bytes.slice(0, n - (bytes[n - 2] === 0x0d ? 2 : 1)));
          }
        }
      }
      if (bytes.length >= HEADER_LIMIT) break;
    }
    return latin1(bytes);
  } finally {
    await reader.cancel().catch(() => undefined);
  }
}

function latin1(bytes: readonly number[]): string {
  let out = "";
  for (let i = 0; i < bytes.length; i += 8192) out += String.fromCharCode(...bytes.slice(i, i + 8192));
  return out;
}

// ---------------------------------------------------------------------------
// The action bar

export type BarAction = "archive" | "move" | "flag" | "quick" | "snooze" | "light";

/** The order in which actions move into "Mehr" when the bar overflows. */
export const OVERFLOW_ORDER: readonly BarAction[] = ["snooze", "quick", "flag", "move", "light", "archive"];
/** A free gap wider than this brings one action back out of the menu. */
export const RETURN_GAP_PX = 38;

/**
 * How many of the offered actions sit in "Mehr" after one layout: one more
 * while the bar overflows, one fewer while the free gap is wider than 38 px.
 */
export function nextOverflowCount(count: number, offered: number, overflowing: boolean, gap: number): number {
  if (overflowing) return Math.min(offered, count + 1);
  if (gap > RETURN_GAP_PX) return Math.max(0, count - 1);
  return count;
}

/** The offered actions in the bar and in the menu for an overflow count. */
export function splitActions(offered: readonly BarAction[], count: number): { bar: BarAction[]; menu: BarAction[] } {
  const order = OVERFLOW_ORDER.filter((a) => offered.includes(a));
  const menu = order.slice(0, count);
  return { bar: offered.filter((a) => !menu.includes(a)), menu: order.slice(0, count) };
}

// A mail opened from a file: read by the server from an uploaded blob,
// shown like a received mail but never trusted like one, and put into the
// inbox only with its trust headers neutralised.

import type { JmapCallTriple } from "../../../lib/api";
import { formatAddressList, type Address } from "../../../lib/texts/format";
import { fillPlaceholders, textLocale } from "../../../lib/texts/texts";
import { openedTexts, type OpenedTexts } from "./texts";
import { BODY_PROPERTIES, FILE_MAIL_ID_PREFIX, MAX_BODY_VALUE_BYTES, OPEN_PROPERTIES, type OpenMail } from "../reading";

const LINK_URL_MAX = 300;

const NOT_PARSED = new Set(["id", "threadId", "mailboxIds", "keywords", "receivedAt"]);

/** The server's reading of the file's blob. */
export function parseCalls(blobId: string): JmapCallTriple[] {
  return [
    [
      "Email/parse",
      {
        blobIds: [blobId],
        properties: OPEN_PROPERTIES.filter((p) => !NOT_PARSED.has(p)),
        bodyProperties: BODY_PROPERTIES,
        fetchHTMLBodyValues: true,
        fetchTextBodyValues: true,
        maxBodyValueBytes: MAX_BODY_VALUE_BYTES,
      },
      "p",
    ],
  ];
}

/** The parsed mail as the reading pane shows it: no mailbox, seen, received when it was sent. */
export function fileMail(parsed: Record<string, unknown>, blobId: string, now: Date): OpenMail {
  const sent = typeof parsed.sentAt === "string" ? Date.parse(parsed.sentAt) : NaN;
  return {
    ...(parsed as Partial<OpenMail>),
    id: `${FILE_MAIL_ID_PREFIX}${blobId}`,
    threadId: "",
    mailboxIds: {},
    keywords: { $seen: true },
    receivedAt: Number.isFinite(sent) ? new Date(sent).toISOString() : now.toISOString(),
    blobId,
  } as OpenMail;
}

/** The import of the neutralised upload into the inbox, seen and marked as from a file. */
export function keepCalls(blobId: string, inboxId: string): JmapCallTriple[] {
  return [["Email/import", { emails: { i: { blobId, mailboxIds: { [inboxId]: true }, keywords: { $seen: true, "qm-file": true } } } }, "i"]];
}

/** The question before a link of a file opens. */
export function linkText(url: string, t: OpenedTexts = openedTexts()): string {
  return fillPlaceholders(t.linkText, { url: Array.from(url).slice(0, LINK_URL_MAX).join("") });
}

// --- files shown in a dialog ------------------------------------------------

/** A mail file the desktop program read itself (a .msg, or an .eml that could not open in a window). */
export type FileMessage = {
  subject?: unknown;
  from?: unknown;
  to?: unknown;
  cc?: unknown;
  date?: unknown;
  html?: unknown;
  text?: unknown;
  attachments?: unknown;
  raw?: unknown;
};

export type FileAttachment = { name: string; type: string; size: number; base64: string };

function addresses(value: unknown): Address[] {
  if (!Array.isArray(value)) return [];
  return value.filter((a): a is Address => !!a && typeof a === "object" && typeof (a as Address).email === "string");
}

/** The dialog's title and its rows from, to, cc (the last two only when present) and date. */
export function messageFacts(message: FileMessage, t: OpenedTexts = openedTexts()): { title: string; rows: [string, string][] } {
  const subject = typeof message.subject === "string" ? message.subject.trim() : "";
  const rows: [string, string][] = [[t.from, formatAddressList(addresses(message.from))]];
  for (const [label, value] of [[t.to, message.to], [t.cc, message.cc]] as const) {
    const list = addresses(value);
    if (list.length > 0) rows.push([label, formatAddressList(list)]);
  }
  const date = typeof message.date === "string" ? new Date(message.date) : null;
  if (date && Number.isFinite(date.getTime())) rows.push([t.date, date.toLocaleString(textLocale, { dateStyle: "medium", timeStyle: "short" })]);
  return { title: subject || t.noSubject, rows };
}

/** The attachments that carry their bytes. */
export function fileAttachments(message: FileMessage, t: OpenedTexts = openedTexts()): FileAttachment[] {
  if (!Array.isArray(message.attachments)) return [];
  return message.attachments.flatMap((a: unknown) => {
    const item = a as Record<string, unknown> | null;
    if (!item || typeof item.base64 !== "string") return [];
    return [{
      name: typeof item.name === "string" && item.name.trim() ? item.name : t.attachment,
      type: typeof item.type === "string" ? item.type : "application/octet-stream",
      size: typeof item.size === "number" ? item.size : 0,
      base64: item.base64,
    }];
  });
}

/** The inbox's lookup for a mail kept from the dialog. */
export function inboxCalls(): JmapCallTriple[] {
  return [["Mailbox/get", { properties: ["id", "role"] }, "b"]];
}

/** The server's reading of an uploaded calendar file. */
export function calendarParseCalls(blobId: string): JmapCallTriple[] {
  return [["CalendarEvent/parse", { blobIds: [blobId] }, "p"]];
}

/** The first event of the parse answer, when it has a uid. */
export function parsedEvent(args: Record<string, unknown> | undefined): Record<string, unknown> | null {
  const parsed = args?.parsed;
  if (!parsed || typeof parsed !== "object") return null;
  const first = Object.values(parsed as Record<string, unknown>)[0];
  const event = Array.isArray(first) ? first[0] : first;
  if (!event || typeof event !== "object" || typeof (event as { uid?: unknown }).uid !== "string") return null;
  return event as Record<string, unknown>;
}

export function calendarListCalls(): JmapCallTriple[] {
  return [["Calendar/get", { properties: ["id", "isDefault"] }, "c"]];
}

/** The calendar marked default, else the first; null when there is none. */
export function defaultCalendarId(list: unknown): string | null {
  if (!Array.isArray(list)) return null;
  const calendars = list.filter((c): c is { id: string; isDefault?: unknown } => !!c && typeof c.id === "string");
  return (calendars.find((c) => c.isDefault === true) ?? calendars[0])?.id ?? null;
}

/** The event entered into the calendar as it stands, without sending invitations. */
export function enterCalls(event: Record<string, unknown>, calendarId: string): JmapCallTriple[] {
  const { method: _method, id: _id, ...rest } = event;
  return [["CalendarEvent/set", { sendSchedulingMessages: false, create: { e: { ...rest, calendarIds: { [calendarId]: true } } } }, "s"]];
}

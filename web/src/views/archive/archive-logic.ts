// The archive view's rules without the page: the search call's arguments, the
// rows' sender and subject, the archived mail's head, the name of a saved
// .eml copy, the texts for the archive's refusals and which search a further
// page continues.

import { WorkspaceError } from "../../lib/api";
import type { ArchiveTexts } from "./texts";

export const PAGE_SIZE = 50;

export type ArchiveFilter = {
  /** "" for all mailboxes. */
  mailbox: string;
  fromContains: string;
  /** YYYY-MM-DD or "". */
  dateFrom: string;
  /** YYYY-MM-DD or "". */
  dateTo: string;
  hasAttachment: boolean;
};

export const NO_FILTER: ArchiveFilter = { mailbox: "", fromContains: "", dateFrom: "", dateTo: "", hasAttachment: false };

/** The arguments of `archive.search`: only the members that are set, 50 hits a page. */
export function searchArgs(query: string, filter: ArchiveFilter, cursor: string | null): Record<string, unknown> {
  const args: Record<string, unknown> = {};
  const q = query.trim();
  if (q) args.query = q;
  if (filter.mailbox) args.mailbox = filter.mailbox;
  const from = filter.fromContains.trim();
  if (from) args.fromContains = from;
  if (filter.dateFrom) args.dateFrom = filter.dateFrom;
  // The last moment of the chosen day in UTC, so the whole day is included.
  if (filter.dateTo) args.dateTo = filter.dateTo + "T23:59:59.999Z";
  if (filter.hasAttachment) args.hasAttachment = true;
  if (cursor) args.cursor = cursor;
  args.limit = PAGE_SIZE;
  return args;
}

/** How many filters are set (shown beside "Filter"). */
export function filterCount(filter: ArchiveFilter): number {
  return [filter.mailbox !== "", filter.fromContains.trim() !== "", filter.dateFrom !== "", filter.dateTo !== "", filter.hasAttachment].filter(Boolean).length;
}

export type Capabilities = { mailboxes: string[]; restoreAllowed: boolean; saveAllowed: boolean };

export function readCapabilities(answer: unknown): Capabilities | null {
  const a = (answer ?? {}) as Record<string, unknown>;
  if (a.hasArchiveAccess !== true) return null;
  const restore = (a.restore ?? {}) as Record<string, unknown>;
  const restoreAllowed = restore.allowed === true;
  return {
    mailboxes: Array.isArray(a.mailboxes) ? a.mailboxes.filter((m): m is string => typeof m === "string" && m !== "") : [],
    restoreAllowed,
    saveAllowed: restoreAllowed || restore.policyAllowed === true,
  };
}

export type ArchiveRow = {
  id: string;
  subject: string;
  from: string;
  sentAt: string;
  mailbox: string;
  hasAttachments: boolean;
  pending: boolean;
  finished: boolean;
};

const str = (value: unknown): string => (typeof value === "string" ? value : "");

export function readRow(value: unknown): ArchiveRow | null {
  const r = (value ?? {}) as Record<string, unknown>;
  const id = typeof r.id === "string" || typeof r.id === "number" ? String(r.id) : "";
  if (!id) return null;
  const status = str(r.text_extraction_status);
  return {
    id,
    subject: str(r.subject).trim(),
    from: str(r.from_address).trim(),
    sentAt: str(r.sent_at),
    mailbox: str(r.mailbox),
    hasAttachments: Array.isArray(r.attachments) && r.attachments.length > 0,
    pending: status === "pending",
    finished: status === "done" || status === "skipped",
  };
}

export type SearchPage = { rows: ArchiveRow[]; nextCursor: string | null; truncated: boolean };

export function readSearch(answer: unknown): SearchPage {
  const a = (answer ?? {}) as Record<string, unknown>;
  const rows = (Array.isArray(a.rows) ? a.rows : []).map(readRow).filter((r): r is ArchiveRow => r !== null);
  return { rows, nextCursor: typeof a.nextCursor === "string" && a.nextCursor !== "" ? a.nextCursor : null, truncated: a.truncated === true };
}

/** The sender shown in a row: the contact's name, the address, or a state of the archive's processing. */
export function senderText(
  row: Pick<ArchiveRow, "from" | "pending" | "finished">,
  nameFor: (address: string) => string | undefined,
  t: Pick<ArchiveTexts, "senderPending" | "senderNone" | "senderUnknown">,
): string {
  if (row.from) return nameFor(row.from.toLowerCase()) || row.from;
  if (row.pending) return t.senderPending;
  return row.finished ? t.senderNone : t.senderUnknown;
}

/** The subject shown in a row; empty while the archive has not finished it. */
export function rowSubject(row: Pick<ArchiveRow, "subject" | "finished">, noSubject: string): string {
  if (row.subject) return row.subject;
  return row.finished ? noSubject : "";
}

export type ArchivedAttachment = { filename: string; size: number; contentType: string; contentBase64: string | null; pdfProtected: boolean };

export type ArchivedMail = { headers: Map<string, string>; safeHtml: string; text: string; attachments: ArchivedAttachment[] };

/** Headers come as a list of {name, value} or as a map from lower-case name to value. */
function readHeaders(value: unknown): Map<string, string> {
  const out = new Map<string, string>();
  if (Array.isArray(value)) {
    for (const h of value as { name?: unknown; value?: unknown }[]) {
      const name = str(h?.name).toLowerCase();
      if (name && !out.has(name)) out.set(name, str(h.value));
    }
  } else if (value && typeof value === "object") {
    for (const [name, v] of Object.entries(value)) if (typeof v === "string") out.set(name.toLowerCase(), v);
  }
  return out;
}

export function readContent(answer: unknown): ArchivedMail {
  const a = (answer ?? {}) as Record<string, unknown>;
  const attachments = (Array.isArray(a.attachments) ? a.attachments : []).map((value) => {
    const t = (value ?? {}) as Record<string, unknown>;
    return {
      filename: str(t.filename),
      size: typeof t.size === "number" ? t.size : 0,
      contentType: str(t.contentType) || "application/octet-stream",
      contentBase64: typeof t.contentBase64 === "string" ? t.contentBase64 : null,
      pdfProtected: t.pdfProtected === true,
    };
  });
  return { headers: readHeaders(a.headers), safeHtml: str(a.safeHtml), text: str(a.text), attachments };
}

/** Subject and the "sender · date" line of an open mail; the row wins over the headers. */
export function mailHead(
  row: ArchiveRow,
  mail: ArchivedMail,
  sender: string,
  formatDate: (d: Date) => string,
  noSubject: string,
): { subject: string; line: string } {
  const subject = row.subject || mail.headers.get("subject")?.trim() || noSubject;
  const when = row.sentAt ? new Date(row.sentAt) : mail.headers.has("date") ? new Date(mail.headers.get("date")!) : null;
  const date = when && !Number.isNaN(when.getTime()) ? formatDate(when) : "";
  return { subject, line: [sender, date].filter(Boolean).join(" · ") };
}

/** A readable copy of a protected PDF, listed under its attachment. */
export type UnlockedCopy = { id: string; attachmentIndex: number; filename: string };

export function readUnlocked(answer: unknown): UnlockedCopy[] {
  const items = ((answer ?? {}) as { items?: unknown }).items;
  return (Array.isArray(items) ? items : []).flatMap((value) => {
    const i = (value ?? {}) as Record<string, unknown>;
    const id = typeof i.id === "string" || typeof i.id === "number" ? String(i.id) : "";
    return id && typeof i.attachmentIndex === "number" ? [{ id, attachmentIndex: i.attachmentIndex, filename: str(i.filename) }] : [];
  });
}

function decodePercent(value: string): string | null {
  try {
    return decodeURIComponent(value);
  } catch {
    return null;
  }
}

/**
 * The file name a Content-Disposition header gives: the UTF-8 form of
 * filename* (percent-decoded) before the quoted filename, else "message.eml".
 */
export function dispositionName(header: string | null): string {
  const fallback = "message.eml";
  if (!header) return fallback;
  const extended = /(?:^|;)\s*filename\*\s*=\s*UTF-8''([^;\s]+)/i.exec(header);
  if (extended) {
    const name = decodePercent(extended[1]);
    if (name) return name;
  }
  const quoted = /(?:^|;)\s*filename\s*=\s*"((?:[^"\\]|\\.)*)"/i.exec(header);
  if (quoted) {
    const name = quoted[1].replace(/\\(.)/g, "$1");
    if (name) return name;
  }
  return fallback;
}

/** A refused `archive.capabilities`: no access (401, 403, 404) or a passing fault. */
export function accessProblem(error: unknown): "noAccess" | "unavailable" {
  return error instanceof WorkspaceError && [401, 403, 404].includes(error.status) ? "noAccess" : "unavailable";
}

const codeOf = (error: unknown): string => (error instanceof WorkspaceError ? error.code : "");

export function contentErrorText(error: unknown, t: ArchiveTexts): string {
  return codeOf(error) === "message_too_large" ? t.tooLarge : t.openFailed;
}

export function saveErrorText(status: number, t: ArchiveTexts): string {
  return status === 403 ? t.saveForbidden : t.saveFailed;
}

export function restoreErrorText(error: unknown, t: ArchiveTexts): string {
  return codeOf(error) === "restore_not_allowed" ? t.restoreForbidden : t.restoreFailed;
}

export function unlockErrorText(error: unknown, t: ArchiveTexts): string {
  switch (codeOf(error)) {
    case "wrong_password":
      return t.wrongPassword;
    case "rate_limited":
      return t.rateLimited;
    case "no_password_needed":
    case "not_encrypted":
      return t.notEncrypted;
    case "too_large":
      return t.pdfTooLarge;
    default:
      return t.unlockFailed;
  }
}

/** A readable copy's download: 413 means too large, else the generic failure. */
export function unlockedDownloadErrorText(error: unknown, t: ArchiveTexts): string {
  return error instanceof WorkspaceError && error.status === 413 ? t.pdfTooLarge : t.unlockFailed;
}

// New-mail notifications without the page: which mails are new since the
// mark, the ids notifications carry, and the mark itself.

import type { JmapCallTriple } from "../../lib/api";
import type { Address } from "../../lib/texts/format";

export const ANNOUNCED_AT_MOST = 3;
export const CHECKED_MAILS = 10;

export type NotifyMail = { id: string; from?: Address[] | null; subject?: string | null; receivedAt: string; keywords?: Record<string, boolean> };

/** The newest `receivedAt` seen and the ids with exactly that time. */
export type NotifyMark = { at: string; ids: string[] };

export function inboxCalls(): JmapCallTriple[] {
  return [["Mailbox/get", { properties: ["id", "role"] }, "m"]];
}

export function newestCalls(inboxId: string): JmapCallTriple[] {
  return [
    ["Email/query", { filter: { inMailbox: inboxId }, sort: [{ property: "receivedAt", isAscending: false }], limit: CHECKED_MAILS }, "q"],
    [
      "Email/get",
      { "#ids": { resultOf: "q", name: "Email/query", path: "/ids" }, properties: ["id", "from", "subject", "receivedAt", "keywords"] },
      "g",
    ],
  ];
}

/** The mark after a check: the newest time among the mails (and the old mark) and its ids. */
export function nextMark(mark: NotifyMark | undefined, mails: readonly NotifyMail[]): NotifyMark | undefined {
  let at = mark?.at;
  let ids = mark ? [...mark.ids] : [];
  for (const mail of mails) {
    const t = Date.parse(mail.receivedAt);
    if (Number.isNaN(t)) continue;
    if (at === undefined || t > Date.parse(at)) {
      at = mail.receivedAt;
      ids = [mail.id];
    } else if (t === Date.parse(at) && !ids.includes(mail.id)) ids.push(mail.id);
  }
  return at === undefined ? mark : { at, ids };
}

/** Unseen mails newer than the mark (or at its time with an unknown id), newest first, at most 3. */
export function freshMails(mark: NotifyMark, mails: readonly NotifyMail[]): NotifyMail[] {
  const markTime = Date.parse(mark.at);
  return mails
    .filter((m) => !m.keywords?.$seen)
    .filter((m) => {
      const t = Date.parse(m.receivedAt);
      return t > markTime || (t === markTime && !mark.ids.includes(m.id));
    })
    .sort((a, b) => Date.parse(b.receivedAt) - Date.parse(a.receivedAt))
    .slice(0, ANNOUNCED_AT_MOST);
}

/** A notification's id: the mail id for the own account, else the account, "|" and the mail id. */
export function notificationId(account: string | null, mailId: string): string {
  return account ? `${account}|${mailId}` : mailId;
}

/** An action's id split at the last "|": the account (null for the own) and the mail. */
export function splitNotificationId(id: string): { account: string | null; mailId: string } {
  const at = id.lastIndexOf("|");
  return at < 0 ? { account: null, mailId: id } : { account: id.slice(0, at), mailId: id.slice(at + 1) };
}

/** The title and text of a mail's notification: the sender's name, else address, else `unknown`; the subject else `noSubject`. */
export function notificationText(mail: NotifyMail, unknown: string, noSubject: string): { title: string; body: string } {
  const sender = mail.from?.[0];
  return { title: sender?.name?.trim() || sender?.email || unknown, body: mail.subject?.trim() || noSubject };
}

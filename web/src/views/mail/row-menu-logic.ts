// The context menu of a message list row: which mails it acts on and which
// entries it offers, in their order.

import type { MailEntry } from "./list-engine";

export type RowMenuAction =
  | "reply"
  | "replyAll"
  | "forward"
  | "read"
  | "unread"
  | "flag"
  | "unflag"
  | "pin"
  | "unpin"
  | "categorise"
  | "archive"
  | "move"
  | "junk"
  | "window"
  | "delete";

const has = (mail: MailEntry, word: string) => !!mail.keywords?.[word];
const inBox = (mail: MailEntry, box: string | undefined) => !!box && !!mail.mailboxIds?.[box];

/** The mails the menu of a row acts on: the selection when the row is part of a selection of several, else the row alone. */
export function rowMenuTargets(rowId: string, selection: ReadonlySet<string>): string[] {
  return selection.size > 1 && selection.has(rowId) ? [...selection] : [rowId];
}

/** Where the mails lie and whose they are. */
export type RowMenuPlace = { archiveId?: string; junkId?: string; ownAccount: boolean };

/**
 * The entries for the chosen mails. Several: read or unread (read when any
 * is unread), flag or unflag (flag when any is unflagged), categorise,
 * archive (unless all lie in the archive), move, delete. One: reply, reply
 * all, forward, read or unread, flag or unflag, pin or unpin, categorise,
 * archive (outside the archive), move, junk (outside junk), a window of its
 * own (own account), delete.
 */
export function rowMenu(mails: readonly MailEntry[], place: RowMenuPlace): RowMenuAction[] {
  if (mails.length === 0) return [];
  const [read, flag, ...rest] = selectionActions(mails, place);
  if (mails.length > 1) return [read, flag, "categorise", ...rest];
  const archive = rest.filter((a) => a === "archive");
  const [mail] = mails;
  return [
    "reply",
    "replyAll",
    "forward",
    read,
    flag,
    has(mail, "$pinned") ? "unpin" : "pin",
    "categorise",
    ...archive,
    "move",
    ...(place.junkId && !inBox(mail, place.junkId) ? (["junk"] as const) : []),
    ...(place.ownAccount ? (["window"] as const) : []),
    "delete",
  ];
}

/**
 * The actions on selected mails, as the bar over the list offers them: read
 * or unread (read when any is unread), flag or unflag (flag when any is
 * unflagged), archive (unless all lie in the archive), move, delete.
 */
export function selectionActions(mails: readonly MailEntry[], place: Pick<RowMenuPlace, "archiveId">): RowMenuAction[] {
  if (mails.length === 0) return [];
  const read: RowMenuAction = mails.some((m) => !has(m, "$seen")) ? "read" : "unread";
  const flag: RowMenuAction = mails.some((m) => !has(m, "$flagged")) ? "flag" : "unflag";
  const archive: RowMenuAction[] = mails.every((m) => inBox(m, place.archiveId)) ? [] : ["archive"];
  return [read, flag, ...archive, "move", "delete"];
}

// The message list without the page: what a list request asks for, how pages
// join, how a refresh merges, the heads between rows, and which answers still
// count when they arrive.

import type { JmapCallTriple } from "../../lib/api";
import type { MailRef } from "../../lib/mail-ref";
import { sortComparators, type SortOrder } from "../../lib/prefs";
import type { Address } from "../../lib/texts/format";

/** The properties of a list entry, in the order they are asked for. */
export const LIST_PROPERTIES = [
  "id",
  "threadId",
  "mailboxIds",
  "keywords",
  "from",
  "to",
  "subject",
  "receivedAt",
  "preview",
  "hasAttachment",
  "attachments",
  "header:Importance:asText",
  "header:X-Priority:asText",
  "header:X-Quelmar-Secure-Result:asText",
  "header:X-Quelmar-Device-Scan:asText",
] as const;

export const PAGE_SIZE = 50;
export const PINNED_LIMIT = 20;
export const PAGE_TIMEOUT_MS = 30_000;
/** Waits before the retries of a failed page; after the last the list shows the failure row. */
export const PAGE_RETRY_MS = [2_000, 5_000, 15_000] as const;

/** A part of a mail's structure as the server describes it. */
export type BodyPart = {
  partId?: string | null;
  blobId?: string | null;
  type?: string | null;
  name?: string | null;
  size?: number | null;
  cid?: string | null;
  disposition?: string | null;
  subParts?: BodyPart[] | null;
};

export type MailEntry = {
  id: string;
  threadId?: string;
  mailboxIds?: Record<string, boolean>;
  keywords?: Record<string, boolean>;
  from?: Address[] | null;
  to?: Address[] | null;
  subject?: string | null;
  receivedAt: string;
  preview?: string;
  hasAttachment?: boolean;
  attachments?: BodyPart[] | null;
  "header:Importance:asText"?: string | null;
  "header:X-Priority:asText"?: string | null;
  "header:X-Quelmar-Secure-Result:asText"?: string | null;
  "header:X-Quelmar-Device-Scan:asText"?: string | null;
  /** In the unified inbox: the mail's own id and its account (null for the own account). */
  mailId?: string;
  mailboxAccount?: string | null;
};

export type ListFilter = "all" | "unread" | "attachments" | "flagged" | `cat:${string}`;

/** What one list shows: the mailbox or a search, a filter and an order; or the inbox of every account. */
export type ListView = { mailboxId: string | null; query: string; filter: ListFilter; sort: SortOrder; unified?: boolean };

/** The JMAP filter of a view: the mailbox without a query, the text with one, plus the filter's condition. */
export function listFilter(view: Pick<ListView, "mailboxId" | "query" | "filter">): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  if (view.query.trim() !== "") out.text = view.query.trim();
  else if (view.mailboxId) out.inMailbox = view.mailboxId;
  if (view.filter === "unread") out.notKeyword = "$seen";
  else if (view.filter === "attachments") out.hasAttachment = true;
  else if (view.filter === "flagged") out.hasKeyword = "$flagged";
  else if (view.filter.startsWith("cat:")) out.hasKeyword = `qm-cat-${view.filter.slice(4)}`;
  return out;
}

/** Conversations collapse to one row per thread only without a query and outside the drafts. */
export function collapses(conversations: boolean, query: string, mailboxRole: string | null | undefined): boolean {
  return conversations && query.trim() === "" && mailboxRole !== "drafts";
}

/** Pinned mails come first only in the plain newest-first view of a mailbox. */
export function showsPinned(view: ListView): boolean {
  return view.query.trim() === "" && view.mailboxId !== null && view.filter === "all" && view.sort === "newest";
}

/** One list page: the query and the entries of its ids. */
export function pageCalls(view: ListView, position: number, collapse: boolean): JmapCallTriple[] {
  const query: Record<string, unknown> = {
    filter: listFilter(view),
    sort: sortComparators(view.sort),
    position,
    limit: PAGE_SIZE,
    calculateTotal: true,
  };
  if (collapse) query.collapseThreads = true;
  return [
    ["Email/query", query, "q"],
    ["Email/get", { "#ids": { resultOf: "q", name: "Email/query", path: "/ids" }, properties: LIST_PROPERTIES }, "g"],
  ];
}

export function pinnedCalls(mailboxId: string): JmapCallTriple[] {
  return [
    [
      "Email/query",
      {
        filter: { inMailbox: mailboxId, hasKeyword: "$pinned" },
        sort: [{ property: "receivedAt", isAscending: false }],
        limit: PINNED_LIMIT,
      },
      "pq",
    ],
    ["Email/get", { "#ids": { resultOf: "pq", name: "Email/query", path: "/ids" }, properties: LIST_PROPERTIES }, "pg"],
  ];
}

/** A page as the server answered it: the query's ids in order, their entries and the total. */
export type PageAnswer = { ids: string[]; entries: MailEntry[]; total?: number };

/** The loaded list. `queried` counts only the ids list queries returned, the next page's position. */
export type ListState = {
  entries: MailEntry[];
  pinned: ReadonlySet<string>;
  queried: number;
  total: number;
  threadCounts: Readonly<Record<string, number>>;
};

export const EMPTY_LIST: ListState = { entries: [], pinned: new Set(), queried: 0, total: 0, threadCounts: {} };

/** Entries in the order of the query's ids (ids without an entry left out). */
function inQueryOrder(page: PageAnswer): MailEntry[] {
  const byId = new Map(page.entries.map((e) => [e.id, e]));
  return page.ids.map((id) => byId.get(id)).filter((e): e is MailEntry => e !== undefined);
}

function newestFirst(a: MailEntry, b: MailEntry): number {
  return Date.parse(b.receivedAt) - Date.parse(a.receivedAt);
}

/** The first page, pinned mails first (newest first); a pinned mail on the page is listed once, pinned. */
export function firstPage(page: PageAnswer, pinnedEntries: readonly MailEntry[] = []): ListState {
  const pinned = [...pinnedEntries].sort(newestFirst);
  const pinnedIds = new Set(pinned.map((e) => e.id));
  const rest = inQueryOrder(page).filter((e) => !pinnedIds.has(e.id));
  return {
    entries: [...pinned, ...rest],
    pinned: pinnedIds,
    queried: page.ids.length,
    total: page.total ?? page.ids.length,
    threadCounts: {},
  };
}

/** Whether the list query has more ids than it has returned so far. */
export function hasMore(state: ListState): boolean {
  return state.queried < state.total;
}

/** The next page's position: the ids list queries returned, not the rows shown (pinned ones may be extra). */
export function nextPosition(state: ListState): number {
  return state.queried;
}

/** An empty page while the position is below the total is a failed page. */
export function pageFailed(state: ListState, page: PageAnswer): boolean {
  return page.ids.length === 0 && state.queried < (page.total ?? state.total);
}

/** Appends a page without duplicates. */
export function appendPage(state: ListState, page: PageAnswer): ListState {
  const known = new Set(state.entries.map((e) => e.id));
  const added = inQueryOrder(page).filter((e) => !known.has(e.id));
  return {
    ...state,
    entries: [...state.entries, ...added],
    queried: state.queried + page.ids.length,
    total: page.total ?? state.total,
  };
}

/**
 * A background refresh of the first page. With more than one page loaded and
 * newest first: pinned, the page, then the old entries that are on neither and
 * not newer than the page's last; the queried count stays. Otherwise the page
 * replaces the list.
 */
export function syncPage(state: ListState, page: PageAnswer, pinnedEntries: readonly MailEntry[], sort: SortOrder): ListState {
  const fresh = firstPage(page, pinnedEntries);
  if (state.entries.length <= PAGE_SIZE || sort !== "newest") return { ...fresh, threadCounts: state.threadCounts };
  const listed = new Set(fresh.entries.map((e) => e.id));
  const ordered = inQueryOrder(page);
  const last = ordered.length > 0 ? Date.parse(ordered[ordered.length - 1].receivedAt) : Infinity;
  const kept = state.entries.filter((e) => !listed.has(e.id) && !state.pinned.has(e.id) && Date.parse(e.receivedAt) <= last);
  return {
    entries: [...fresh.entries, ...kept],
    pinned: fresh.pinned,
    queried: Math.max(state.queried, fresh.queried),
    total: fresh.total,
    threadCounts: state.threadCounts,
  };
}

/** The distinct thread ids of some entries, for `Thread/get`. */
export function threadIdsOf(entries: readonly MailEntry[]): string[] {
  return [...new Set(entries.map((e) => e.threadId).filter((t): t is string => typeof t === "string"))];
}

export function mergeThreadCounts(state: ListState, threads: readonly { id: string; emailIds?: unknown }[]): ListState {
  const counts: Record<string, number> = { ...state.threadCounts };
  for (const thread of threads) if (Array.isArray(thread.emailIds)) counts[thread.id] = thread.emailIds.length;
  return { ...state, threadCounts: counts };
}

// ---------------------------------------------------------------------------
// Rows and heads

export type DateGroup = "today" | "yesterday" | "week" | "older";
export type HeadKind = "pinned" | DateGroup;

export type ListRow =
  | { key: string; kind: "head"; head: HeadKind }
  | { key: string; kind: "row"; entry: MailEntry; pinned: boolean };

/** The date group of a time: since local midnight, the day before, since Monday 00:00, or older. */
export function dateGroup(receivedAt: Date, now: Date): DateGroup {
  const midnight = new Date(now.getFullYear(), now.getMonth(), now.getDate());
  const t = receivedAt.getTime();
  if (t >= midnight.getTime()) return "today";
  const dayBefore = new Date(midnight.getFullYear(), midnight.getMonth(), midnight.getDate() - 1);
  if (t >= dayBefore.getTime()) return "yesterday";
  const sinceMonday = (midnight.getDay() + 6) % 7;
  const monday = new Date(midnight.getFullYear(), midnight.getMonth(), midnight.getDate() - sinceMonday);
  if (t >= monday.getTime()) return "week";
  return "older";
}

/**
 * The rows of a list with their heads: "pinned" over the pinned entries in
 * the plain view; date heads with the date sorts; every head once, before the
 * first row of its group.
 */
export function listRows(state: ListState, view: ListView, now: Date): ListRow[] {
  const rows: ListRow[] = [];
  const shown = new Set<HeadKind>();
  const head = (kind: HeadKind) => {
    if (shown.has(kind)) return;
    shown.add(kind);
    rows.push({ key: `head:${kind}`, kind: "head", head: kind });
  };
  const pinnedHeads = showsPinned(view);
  const dated = view.sort === "newest" || view.sort === "oldest";
  for (const entry of state.entries) {
    const pinned = pinnedHeads && state.pinned.has(entry.id);
    if (pinned) head("pinned");
    else if (dated) head(dateGroup(new Date(entry.receivedAt), now));
    rows.push({ key: entry.id, kind: "row", entry, pinned });
  }
  return rows;
}

// ---------------------------------------------------------------------------
// Which answers count

export type AnswerFate = "take" | "drop" | "again";

/**
 * Request numbers for the list of one view. A fresh load counts up, so an
 * answer of an older request, or of another account, is dropped. A refresh
 * or page answer that comes while a move or delete runs, or after one ran
 * during its flight, is asked again once the operations end.
 */
export class ListRequests {
  private number = 0;
  private account: string | null = null;
  private running = 0;
  private operations = 0;
  private waiting: (() => void)[] = [];

  /** A fresh load of the account's list; earlier requests no longer count. */
  fresh(account: string | null): number {
    this.account = account;
    this.waiting = [];
    return ++this.number;
  }

  /** A ticket for a refresh or page of the current list. */
  ticket(): { number: number; account: string | null; operations: number } {
    return { number: this.number, account: this.account, operations: this.operations };
  }

  /** Whether a fresh answer still belongs to the list shown. */
  current(number: number, account: string | null): boolean {
    return number === this.number && account === this.account;
  }

  /** The fate of a refresh or page answer; `again` repeats the request once the operations end. */
  settle(ticket: { number: number; account: string | null; operations: number }, again: () => void): AnswerFate {
    if (!this.current(ticket.number, ticket.account)) return "drop";
    if (this.running > 0 || ticket.operations !== this.operations) {
      if (this.running > 0) this.waiting.push(again);
      else again();
      return "again";
    }
    return "take";
  }

  /** A move or delete starts; gives its end. */
  operation(): () => void {
    this.running++;
    this.operations++;
    let ended = false;
    return () => {
      if (ended) return;
      ended = true;
      this.running--;
      if (this.running === 0) {
        const repeat = this.waiting;
        this.waiting = [];
        for (const run of repeat) run();
      }
    };
  }

  get busy(): boolean {
    return this.running > 0;
  }
}

// ---------------------------------------------------------------------------
// Dragged rows

/** The ids a dragged row moves or copies to a folder, as a JSON list. */
export const MAILS_TYPE = "application/x-quelmar-mails";

/**
 * What a dragged row carries: the selection when the row is selected, else the
 * row (none in the unified inbox, whose mails live in several accounts), and
 * the reference of the row's own mail.
 */
export function dragData(entry: MailEntry, selected: ReadonlySet<string>, unified: boolean, own: boolean): { ids: string[]; ref: MailRef } {
  const ids = unified ? [] : selected.has(entry.id) ? [...selected] : [entry.id];
  return { ids, ref: { id: entry.mailId ?? entry.id, subject: entry.subject ?? "", own } };
}

/** The ids of a drop, none when the data is not a JSON list of ids. */
export function droppedIds(text: string): string[] {
  try {
    const value: unknown = JSON.parse(text);
    return Array.isArray(value) && value.every((id) => typeof id === "string") ? (value as string[]) : [];
  } catch {
    return [];
  }
}

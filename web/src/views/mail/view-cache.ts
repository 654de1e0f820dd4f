// The last plain view of the own account, kept in memory for the page's life:
// coming back to the mail view shows it at once while it refreshes.

import type { SortOrder } from "../../lib/prefs";
import type { ListFilter, ListState } from "./list-engine";
import type { Mailbox } from "./mailboxes";
import type { OtherAccount } from "./unified";

export type Identity = { id: string; email: string; name: string; htmlSignature?: string | null; textSignature?: string | null };

export type ViewSnapshot = {
  user: string;
  mailboxes: Mailbox[];
  identity: Identity | null;
  mailboxId: string;
  list: ListState;
  sort: SortOrder;
  /** Whether the list shows one row per conversation. */
  collapse: boolean;
  quota: { used: number; limit: number } | null;
  accounts: OtherAccount[];
  ownUnread: number;
};

/** What decides whether the view shown may be kept. */
export type ViewState = {
  account: string | null;
  query: string;
  filter: ListFilter;
  unified: boolean;
  mailboxId: string | null;
  loaded: boolean;
  online: boolean;
};

let kept: ViewSnapshot | null = null;

/** A plain view of the own account: a mailbox chosen, no search, no filter, not the unified inbox, loaded while online. */
export function keepsView(state: ViewState): boolean {
  return state.account === null && state.query === "" && state.filter === "all" && !state.unified && state.mailboxId !== null && state.loaded && state.online;
}

export function keepView(snapshot: ViewSnapshot): void {
  kept = snapshot;
}

/** The kept view for this user, when it was listed in the same order and grouping. */
export function cachedView(user: string, sort: SortOrder, collapse: (mailboxes: readonly Mailbox[], mailboxId: string) => boolean): ViewSnapshot | null {
  if (!kept || kept.user !== user || kept.sort !== sort || kept.collapse !== collapse(kept.mailboxes, kept.mailboxId)) return null;
  return kept;
}

/** Forgets the kept view (a page test starts without one). */
export function forgetView(): void {
  kept = null;
}

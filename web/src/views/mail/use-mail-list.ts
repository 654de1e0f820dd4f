// The message list of one view over time: the fresh load, pages with their
// retries, background refreshes, and the answers that no longer count.

import { viewLoaded } from "../../lib/events";
import { useCallback, useEffect, useRef, useState } from "react";
import { ApiError, jmapCall, type JmapResults } from "../../lib/api";
import {
  appendPage,
  EMPTY_LIST,
  firstPage,
  hasMore,
  ListRequests,
  mergeThreadCounts,
  nextPosition,
  PAGE_RETRY_MS,
  PAGE_TIMEOUT_MS,
  pageCalls,
  pageFailed,
  pinnedCalls,
  showsPinned,
  syncPage,
  threadIdsOf,
  type ListState,
  type ListView,
  type MailEntry,
  type PageAnswer,
} from "./list-engine";
import { loadUnifiedInbox } from "./unified";

export type ListStatus = "loading" | "ready" | "failed";
export type PageStatus = "idle" | "loading" | "failed";

type Options = {
  account: string | null;
  view: ListView | null;
  collapse: boolean;
  /** The other accounts whose inboxes the unified inbox joins with the own one. */
  others: readonly string[];
  /** The server cannot sort so: the view goes back to newest first. */
  onUnsupportedSort: () => void;
  /** An error of a fresh load while a list is shown. */
  onError: (text: string | null) => void;
  /** A list kept from an earlier visit of this view: shown at once and refreshed in the background. */
  initial?: ListState;
};

function listOf(results: JmapResults, id: string): MailEntry[] {
  const list = results.get(id)?.args.list;
  return Array.isArray(list) ? (list as MailEntry[]) : [];
}

function pageOf(results: JmapResults): PageAnswer {
  const query = results.get("q")?.args;
  const ids = Array.isArray(query?.ids) ? query.ids.filter((id): id is string => typeof id === "string") : [];
  return { ids, entries: listOf(results, "g"), total: typeof query?.total === "number" ? query.total : undefined };
}

/** The unified inbox, else null when every account failed. */
function unifiedOf(others: readonly string[]): Promise<ListState | null> {
  return loadUnifiedInbox((calls, account) => jmapCall(calls, account), others);
}

export function useMailList({ account, view, collapse, others, onUnsupportedSort, onError, initial }: Options) {
  const requests = useRef(new ListRequests()).current;
  const viewKey = view ? JSON.stringify([account, view, collapse, view.unified ? others : []]) : "";
  const [list, setList] = useState<ListState>(initial ?? EMPTY_LIST);
  const [status, setStatus] = useState<ListStatus>(initial ? "ready" : "loading");
  // The view the shown list was loaded for.
  const [loadedKey, setLoadedKey] = useState(initial ? viewKey : "");
  const keptKey = useRef(initial ? viewKey : "");
  const [pageStatus, setPageStatus] = useState<PageStatus>("idle");
  const current = useRef({ list, view, collapse, account, status, others, viewKey });
  current.current = { list, view, collapse, account, status, others, viewKey };
  const callbacks = useRef({ onUnsupportedSort, onError });
  callbacks.current = { onUnsupportedSort, onError };
  const paging = useRef({ busy: false, failures: 0, timer: 0 as ReturnType<typeof setTimeout> | 0 });

  const set = useCallback((next: ListState) => {
    current.current.list = next;
    setList(next);
  }, []);

  const fetchPinned = useCallback(async (v: ListView, acc: string | null): Promise<MailEntry[]> => {
    if (!showsPinned(v) || !v.mailboxId) return [];
    try {
      return listOf(await jmapCall(pinnedCalls(v.mailboxId), acc), "pg");
    } catch {
      return [];
    }
  }, []);

  const countThreads = useCallback(
    async (entries: readonly MailEntry[], check: () => boolean) => {
      if (!current.current.collapse || entries.length === 0) return;
      try {
        const answer = await jmapCall([["Thread/get", { ids: threadIdsOf(entries) }, "t"]], current.current.account);
        const threads = answer.get("t")?.args.list;
        if (check() && Array.isArray(threads)) set(mergeThreadCounts(current.current.list, threads as { id: string; emailIds?: unknown }[]));
      } catch {
        // counts stay as they were
      }
    },
    [set],
  );

  const load = useCallback(async () => {
    const { view: v, account: acc, viewKey: key } = current.current;
    clearTimeout(paging.current.timer);
    paging.current = { busy: false, failures: 0, timer: 0 };
    setPageStatus("idle");
    if (!v) return;
    const number = requests.fresh(acc);
    const shown = current.current.status === "ready" && current.current.list.entries.length > 0;
    if (!shown) setStatus("loading");
    if (v.unified) {
      const joined = await unifiedOf(current.current.others);
      if (!requests.current(number, acc)) return;
      set(joined ?? EMPTY_LIST);
      setStatus(joined ? "ready" : "failed");
      setLoadedKey(joined ? key : "");
      viewLoaded();
      return;
    }
    try {
      const [results, pinned] = await Promise.all([jmapCall(pageCalls(v, 0, current.current.collapse), acc), fetchPinned(v, acc)]);
      if (!requests.current(number, acc)) return;
      const next = firstPage(pageOf(results), pinned);
      set(next);
      setStatus("ready");
      setLoadedKey(key);
      viewLoaded();
      void countThreads(next.entries, () => requests.current(number, acc));
    } catch (error) {
      if (!requests.current(number, acc)) return;
      if (error instanceof ApiError && error.type === "unsupportedSort" && v.sort !== "newest") {
        callbacks.current.onUnsupportedSort();
        return;
      }
      if (shown) callbacks.current.onError(error instanceof ApiError ? error.message : null);
      else {
        set(EMPTY_LIST);
        setStatus("failed");
      }
      viewLoaded();
    }
  }, [requests, fetchPinned, countThreads, set]);

  const loadMore = useCallback(async () => {
    const { list: state, view: v, account: acc, status: st } = current.current;
    const p = paging.current;
    if (!v || st !== "ready" || p.busy || p.timer || p.failures > PAGE_RETRY_MS.length || !hasMore(state)) return;
    p.busy = true;
    setPageStatus("loading");
    const ticket = requests.ticket();
    try {
      const results = await jmapCall(pageCalls(v, nextPosition(state), current.current.collapse), acc, [], PAGE_TIMEOUT_MS);
      const fate = requests.settle(ticket, () => {
        p.busy = false;
        void loadMore();
      });
      if (fate === "drop") p.busy = false;
      if (fate !== "take") return;
      const page = pageOf(results);
      if (pageFailed(current.current.list, page)) throw new Error("empty page");
      const next = appendPage(current.current.list, page);
      set(next);
      p.busy = false;
      p.failures = 0;
      setPageStatus("idle");
      void countThreads(page.entries, () => requests.current(ticket.number, ticket.account));
    } catch {
      p.busy = false;
      if (!requests.current(ticket.number, ticket.account)) return;
      p.failures++;
      if (p.failures > PAGE_RETRY_MS.length) {
        setPageStatus("failed");
        return;
      }
      p.timer = setTimeout(() => {
        p.timer = 0;
        void loadMore();
      }, PAGE_RETRY_MS[p.failures - 1]);
    }
  }, [requests, set, countThreads]);

  /** The failure row's button: the retries start over. */
  const retryPage = useCallback(() => {
    clearTimeout(paging.current.timer);
    paging.current = { busy: false, failures: 0, timer: 0 };
    setPageStatus("idle");
    void loadMore();
  }, [loadMore]);

  /** A background refresh of the first page; silent on errors. */
  const sync = useCallback(async () => {
    const { view: v, account: acc, status: st } = current.current;
    if (!v || st !== "ready") return;
    const ticket = requests.ticket();
    if (v.unified) {
      const joined = await unifiedOf(current.current.others);
      if (joined && requests.settle(ticket, () => void sync()) === "take") set(joined);
      return;
    }
    try {
      const [results, pinned] = await Promise.all([jmapCall(pageCalls(v, 0, current.current.collapse), acc), fetchPinned(v, acc)]);
      if (requests.settle(ticket, () => void sync()) !== "take") return;
      const next = syncPage(current.current.list, pageOf(results), pinned, v.sort);
      set(next);
      void countThreads(next.entries, () => requests.current(ticket.number, ticket.account));
    } catch {
      // the list stays as it is
    }
  }, [requests, fetchPinned, countThreads, set]);

  useEffect(() => {
    if (!viewKey) return;
    const kept = keptKey.current === viewKey;
    keptKey.current = "";
    void (kept ? sync() : load());
  }, [viewKey, load, sync]);

  useEffect(() => () => clearTimeout(paging.current.timer), []);

  /** The list shown is loaded and belongs to the view asked for. */
  const settled = status === "ready" && loadedKey === viewKey && viewKey !== "";
  return { list, setList: set, status, settled, pageStatus, load, loadMore, retryPage, sync, requests };
}

// The mail view: folder pane, message list and reading pane, with periodic
// and pushed refreshes, new-mail notifications and folder operations.

import { ArrowLeft } from "lucide-react";
import { lazy, Suspense, useCallback, useEffect, useMemo, useRef, useState } from "react";
import { VirtualList, type VirtualListHandle } from "../../components/list/VirtualList";
import { Button } from "../../components/ui/button";
import { useConfirm } from "../../components/ui/confirm";
import { Toast } from "../../components/ui/toast";
import { isExternalAccount, isOnline, jmapCall } from "../../lib/api";
import { useFeatures, useUser } from "../../lib/contexts";
import { listen } from "../../lib/events";
import { readPrefs, usePrefs, writePrefs } from "../../lib/prefs";
import { endSplash } from "../../lib/splash";
import { warmCheck } from "../../mail-html";
import { fillPlaceholders, pluralText } from "../../lib/texts/texts";
import { useSearch } from "../search/search";
import { FolderNameDialog } from "./FolderNameDialog";
import { collapses, listRows, type ListView, type MailEntry } from "./list-engine";
import { archiveFolder, mailboxCalls, roleMailbox, type Mailbox } from "./mailboxes";
import { parseMailto } from "../compose/reply-logic";
import { emptyRequest } from "../compose/compose-request";
import { unsubscribeTarget } from "./actions-logic";
import { Dialog } from "../../components/ui/dialog";
import { PullToRefresh } from "../../components/list/PullToRefresh";
import { useMediaQuery, useNarrow } from "../../lib/use-narrow";
import { FloatingNewMail, FOLDERS_SHOWN_QUERY, NewMailSplit } from "./LayoutParts";
import { openCalls, type OpenMail } from "./reading";
import type { CheckRequest } from "./check/CheckDialogs";
import { LonePane, ReadingPane, type PaneActions } from "./ReadingPane";
import { forwardAsAttachmentRequest, forwardRequest, replyRequest, unsubscribeRequest } from "./reply-request";
import { useMailActions, type ActionNotice } from "./use-mail-actions";
import { ListRowView } from "./MessageRow";
import { RowMenu } from "./RowMenu";
import { BulkBar } from "./BulkBar";
import { MailBanner } from "./MailBanner";
import { entryRequest } from "./entry-query";
import { DrawBoundary } from "./DrawBoundary";
import { ListSeparator, useListWidth } from "./ListSeparator";
import { isSaved, withoutSearch, withSearch } from "./saved-search-logic";
import { rowMenuTargets } from "./row-menu-logic";
import { CategoryDialog } from "./CategoryDialog";
import { categoryKeyword, categoryToggleOn } from "./categories-logic";
import { useMailTexts } from "./texts";
import { useMailList } from "./use-mail-list";
import { useLater } from "./later/use-later";
import { plannedTime } from "./later/later-logic";
import { cachedView, keepsView, keepView } from "./view-cache";
import { rowTeamMark } from "./team/team-logic";
import { useTypingMark } from "./team/use-typing-mark";
import { accountTitle } from "./unified";
import { ComposePanel } from "./ComposePanel";
import { FolderPane } from "./FolderPane";
import { folderName } from "./folder-pane-logic";
import { ListHeader } from "./ListHeader";
import { ListBroken, ListSkeleton, PageFooter, PaneNote } from "./ListParts";
import { MoveDialog } from "./MoveDialog";
import { useComposePanel } from "./use-compose-panel";
import { useFolderOperations } from "./use-folder-operations";
import { useFolderPane } from "./use-folder-pane";
import { archiveElsewhere, useMailRefresh, useNotificationActions, type NotificationAction } from "./use-mail-refresh";
import { useSelection } from "./use-selection";
import { NO_SELECTION } from "./selection-logic";
import { useListCommands } from "./use-list-commands";

export { ACTION_REPLAY_MS, PUSH_SETTLE_MS, REFRESH_MS } from "./use-mail-refresh";
export { EDITOR_AHEAD_MS } from "./use-compose-panel";

type Notice = ActionNotice;

const CheckDialogs = lazy(() => import("./check/CheckDialogs"));


/** The mail view; with `messageId` the single message of a message window. */
export function MailApp({ messageId }: { messageId?: string }) {
  useEffect(endSplash, []);
  // The HTML check's worker starts with the view, before the first mail needs it.
  useEffect(warmCheck, []);
  if (messageId !== undefined) return <SoloMail id={messageId} />;
  return <MailView />;
}

function SoloMail({ id }: { id: string }) {
  const [mailboxes, setMailboxes] = useState<Mailbox[]>([]);
  const [failed, setFailed] = useState<string | null>(null);
  useEffect(() => {
    jmapCall(mailboxCalls(), null, ["q"]).then(
      (r) => setMailboxes((r.get("m")?.args.list as Mailbox[] | undefined) ?? []),
      () => undefined,
    );
  }, []);
  // A window of one mail has nothing else to show: a failure stands in the mail's place.
  return (
    <section data-qm-view="mail" data-qm-detail={id} className="h-full">
      {failed !== null ? (
        <PaneNote title={failed} text="" />
      ) : (
        <LonePane mailId={id} mailboxes={mailboxes} archiveId={archiveFolder(mailboxes)?.id} onFailed={setFailed} />
      )}
    </section>
  );
}

function MailView() {
  const t = useMailTexts();
  const prefs = usePrefs();
  const user = useUser();
  const { submitted, submit, setQuery } = useSearch();
  // The own account's last plain view, shown at once when the view opens without a search.
  const [cached] = useState(() =>
    submitted.trim() ? null : cachedView(user, prefs.sort, (boxes, id) => collapses(prefs.conversations, "", boxes.find((b) => b.id === id)?.role)),
  );
  const {
    account,
    accountRef,
    accounts,
    ownUnread,
    unified,
    setUnified,
    mailboxes,
    boxesFailed,
    quota,
    mailboxId,
    setMailboxId,
    filter,
    setFilter,
    identity,
    foldersOpen,
    setFoldersOpen,
    loadMailboxes,
    loadAccounts,
    switchAccount,
  } = useFolderPane({ cached, user, submitted, submit });
  // The mail to open once the view of its account's inbox stands (after the unified inbox).
  const openAfterSwitch = useRef<string | null>(null);
  const replyAfterSwitch = useRef(false);
  const [pending, setPending] = useState<ReadonlySet<string>>(new Set());
  const [notice, setNotice] = useState<Notice | null>(null);
  const [moving, setMoving] = useState<string[] | null>(null);
  // The open dialog of the mail check: one mail's check, report or archive status, or the held mails.
  const [checking, setChecking] = useState<CheckRequest | null>(null);
  // The mails of the open "Kategorisieren" dialog, and who hears of their new keywords.
  const [categorising, setCategorising] = useState<{ mails: MailEntry[]; shown?: (keywords: Record<string, boolean>) => void } | null>(null);
  // The folder being named: a new one (under `parentId`) or one renamed.
  const [naming, setNaming] = useState<{ parentId: string | null } | { box: Mailbox } | null>(null);
  const features = useFeatures();
  const [ask, confirmElement] = useConfirm();
  const listRef = useRef<VirtualListHandle>(null);
  const listBox = useRef<HTMLDivElement>(null);
  const [listWidth, setListWidth] = useListWidth();
  const narrow = useNarrow();
  const wide = useMediaQuery(FOLDERS_SHOWN_QUERY);
  // Raised by "Neu laden" after the list failed to draw: the list starts afresh.
  const [listGeneration, setListGeneration] = useState(0);
  useEffect(() => listen("qm:open-held", () => setChecking({ kind: "held" })), []);

  const mailbox = mailboxes.find((m) => m.id === mailboxId);
  const query = submitted.trim();
  const unifiedView = unified && !query;
  const view: ListView | null = unifiedView
    ? { mailboxId: null, query: "", filter: "all", sort: "newest", unified: true }
    : mailboxId || query
      ? { mailboxId, query, filter, sort: prefs.sort }
      : null;
  const collapse = !unifiedView && collapses(prefs.conversations, query, mailbox?.role);
  const otherIds = useMemo(() => accounts.map((a) => a.id), [accounts]);

  const onUnsupportedSort = useCallback(() => {
    writePrefs({ sort: "newest" });
    setNotice({ text: t.sortFallback, tone: "info" });
  }, [t]);
  const onError = useCallback((text: string | null) => setNotice({ text: text ?? t.loadFailed, tone: "error" }), [t]);
  const { list, setList, status, settled, pageStatus, load, loadMore, retryPage, sync, requests } = useMailList({
    account,
    view,
    collapse,
    others: otherIds,
    onUnsupportedSort,
    onError,
    initial: cached?.list,
  });

  const now = useMemo(() => new Date(), [list]); // eslint-disable-line react-hooks/exhaustive-deps
  const rows = useMemo(
    () => (view ? listRows({ ...list, entries: list.entries.filter((e) => !pending.has(e.id)) }, view, now) : []),
    [list, view?.mailboxId, view?.query, view?.filter, view?.sort, pending, now], // eslint-disable-line react-hooks/exhaustive-deps
  );
  const entries = useMemo(() => rows.flatMap((r) => (r.kind === "row" ? [r.entry] : [])), [rows]);
  const { openId, setOpenId, selection, setSelection, open } = useSelection(entries, listRef);
  const { compose, setCompose, composeHost, openCompose, editDraft, newMail } = useComposePanel({ t, account, identity, user, features, ask, setNotice, loadMailboxes, sync });

  // A plain view of the own account is kept for the next visit of the mail view.
  useEffect(() => {
    if (!mailboxId || !keepsView({ account, query, filter, unified: unifiedView, mailboxId, loaded: settled && !boxesFailed, online: isOnline() })) return;
    keepView({ user, mailboxes, identity, mailboxId, list, sort: prefs.sort, collapse, quota, accounts, ownUnread });
  }, [account, query, filter, unifiedView, mailboxId, settled, boxesFailed, user, mailboxes, identity, list, prefs.sort, collapse, quota, accounts, ownUnread]);
  const listRef2 = useRef(list);
  listRef2.current = list;
  // Answering a shared mailbox's mail marks it as being answered.
  useTypingMark(account, compose?.request.replyToEmailId, user || identity?.email || "");
  const ownAddresses = useMemo(() => [identity?.email ?? "", user].filter((a) => a !== ""), [identity, user]);
  const later = useLater({
    account,
    mailboxes,
    identity,
    ownAddresses,
    notice: setNotice,
    changed: () => {
      void loadMailboxes(false);
      void sync();
    },
  });
  const laterRef = useRef(later);
  laterRef.current = later;
  const sentBox = roleMailbox(mailboxes, "sent");
  const receiptContext = useMemo(
    () =>
      identity && sentBox && account === null
        ? {
            identity,
            sentId: sentBox.id,
            excludedMailboxes: mailboxes.filter((m) => ["sent", "drafts", "junk", "trash"].includes(m.role ?? "")).map((m) => m.id),
            notice: setNotice,
          }
        : undefined,
    [identity, sentBox, account, mailboxes],
  );
  const openMailRef = useRef<OpenMail | null>(null);

  const actions = useMailActions({
    account,
    mailboxes,
    mailboxId,
    collapse,
    list,
    setList: (update) => {
      const next = update(listRef2.current);
      listRef2.current = next;
      setList(next);
    },
    setPending,
    requests,
    openId,
    openMail: () => openMailRef.current,
    setOpenId,
    notice: setNotice,
    ask,
    reload: () => {
      void loadMailboxes(false);
      void sync();
    },
    folderName: (box) => folderName(box, t),
  });

  const loadOpen = async (id: string): Promise<OpenMail | null> => {
    const got = await jmapCall(openCalls(id), account).catch(() => null);
    const found = got?.get("g")?.args.list;
    return Array.isArray(found) ? ((found[0] as OpenMail | undefined) ?? null) : null;
  };

  const paneActions: PaneActions = {
    ownAddress: identity?.email ?? user,
    canBlock: !features.local,
    reply: (mail, all) => void openCompose(replyRequest(mail, all, identity?.email ?? user)),
    forward: (mail, attached) => void openCompose(attached ? forwardAsAttachmentRequest(mail) : forwardRequest(mail)),
    edit: (mail) => void editDraft(mail),
    archive: (mail) => ((openMailRef.current = mail), void actions.archive([mail.id])),
    junk: (mail) => ((openMailRef.current = mail), void actions.junk([mail.id])),
    remove: (mail) => ((openMailRef.current = mail), void actions.remove([mail.id], () => Object.keys(mail.mailboxIds ?? {}))),
    block: (mail) => {
      openMailRef.current = mail;
      if (mail.from?.[0]) void actions.block(mail.id, mail.from[0].email);
    },
    unsubscribe: (urls) => {
      const target = unsubscribeTarget(urls);
      if (target?.kind === "web") window.open(target.url, "_blank", "noopener,noreferrer");
      else if (target?.kind === "mail") void openCompose(unsubscribeRequest(target.to, target.subject, target.body));
    },
    recall: (mail) => void actions.recall(mail.id),
    move: (mail) => {
      openMailRef.current = mail;
      setMoving([mail.id]);
    },
    ignore: (mail) => {
      openMailRef.current = mail;
      void actions.ignore(mail);
    },
    archiveAllFrom: (mail) => mail.from?.[0] && void actions.archiveAllFrom(mail.from[0].email),
    flag: async (mail, on) => {
      await actions.setKeyword([mail.id], "$flagged", on, false);
      return true;
    },
    mailto: (href) => {
      const parsed = parseMailto(href);
      if (parsed) void openCompose({ ...emptyRequest(), ...parsed });
    },
    pin: async (mail, on) => {
      await actions.setKeyword([mail.id], "$pinned", on, false);
      return true;
    },
    openWindow: (mail) => void window.open(`/window/${encodeURIComponent(mail.id)}`, "_blank", "popup,width=960,height=780"),
    categorise: (mail, shown) => setCategorising({ mails: [entries.find((e) => e.id === mail.id) ?? mail], shown }),
    check: (mail, kind, inJunk) => setChecking({ kind, mail, inJunk }),
    quick: (mail, action) => {
      openMailRef.current = mail;
      void actions.quick(mail, action, (to) => void openCompose({ ...forwardRequest(mail), to: [{ name: null, email: to }] }));
    },
  };

  // A new view clears the open mail and the selection; the inbox reached from
  // the unified inbox opens the mail chosen there.
  const viewKey = JSON.stringify([account, unifiedView, mailboxId, query, filter, prefs.sort]);
  useEffect(() => {
    const chosen = !unifiedView && mailboxId ? openAfterSwitch.current : null;
    const reply = chosen !== null && replyAfterSwitch.current;
    if (chosen) {
      openAfterSwitch.current = null;
      replyAfterSwitch.current = false;
    }
    setOpenId(chosen);
    setSelection({ ids: new Set(), anchor: chosen });
    if (chosen && reply) void loadOpen(chosen).then((mail) => mail && paneActions.reply(mail, false));
  }, [viewKey]); // eslint-disable-line react-hooks/exhaustive-deps

  /** An entry of the unified inbox: its account, that account's inbox, then the mail. */
  const openUnified = (entry: MailEntry) => {
    if (!entry.mailId) return;
    openAfterSwitch.current = entry.mailId;
    const target = entry.mailboxAccount ?? null;
    if (target !== account) switchAccount(target);
    else {
      setUnified(false);
      setFilter("all");
      const inbox = roleMailbox(mailboxes, "inbox")?.id ?? null;
      setMailboxId(inbox);
    }
  };

  const { checkedBoxes } = useMailRefresh({ account, accountRef, mailboxId, query, accounts, loadMailboxes, loadAccounts, sync, laterRef });

  // Actions of notifications, also one left from before the view was shown
  // (within 30 s). Another account's mail is archived there without a switch;
  // any other action switches to its account first.
  const notificationAction = useRef((_: NotificationAction) => {});
  notificationAction.current = ({ account: target, mailId, action }) => {
    if (target !== account) {
      if (action === "archive") {
        void archiveElsewhere(target, mailId, checkedBoxes).catch(() => undefined);
        return;
      }
      openAfterSwitch.current = mailId;
      replyAfterSwitch.current = action === "reply";
      switchAccount(target);
      return;
    }
    if (action === "archive") {
      void actions.archive([mailId]);
      return;
    }
    if (!mailboxId || unifiedView) {
      // The mail opens once the account's inbox is shown.
      openAfterSwitch.current = mailId;
      replyAfterSwitch.current = action === "reply";
      setUnified(false);
      return;
    }
    open(mailId);
    if (action === "reply") void loadOpen(mailId).then((mail) => mail && paneActions.reply(mail, false));
  };
  useNotificationActions(notificationAction);
  // The query the view was entered with, read once: a composer, a search, a mail.
  useEffect(() => {
    const entry = entryRequest(window.location.search);
    if (entry.q) {
      setQuery(entry.q);
      submit(entry.q);
    }
    if (entry.mail) {
      if (mailboxId) open(entry.mail);
      else openAfterSwitch.current = entry.mail;
    }
    if (entry.compose) void openCompose({ ...emptyRequest(), to: entry.compose });
    else if (entry.empty) {
      if (entry.askFiles) void openCompose({ ...emptyRequest(), askFiles: true });
      else if (entry.bigFile) void openCompose({ ...emptyRequest(), bigFile: true });
      else newMail();
      history.replaceState(history.state, "", window.location.pathname);
    }
  }, []); // eslint-disable-line react-hooks/exhaustive-deps

  const focusList = useCallback(() => {
    const row = listBox.current?.querySelector<HTMLElement>("[data-qm-row][tabindex='0']");
    if (row) row.focus();
    else listBox.current?.focus();
  }, []);
  const { folderOperation, exportFolder, saveFolder } = useFolderOperations({ t, account, mailboxes, mailboxId, setMailboxId, setNotice, ask, focusList, requests, setPending, setNaming, loadMailboxes, load });

  const { onRowMenu, rowClick, rowToggle, rowAction, rowDrag, onKeyDown } = useListCommands({
    t,
    account,
    mailbox,
    unifiedView,
    entries,
    selection,
    setSelection,
    openId,
    open,
    openUnified,
    loadOpen,
    editDraft,
    paneActions,
    actions,
    setNotice,
    setCategorising,
    setMoving,
    compose,
    keymap: prefs.keymap,
    listBox,
    newMail,
  });

  // A saved search runs as if typed into the search field.
  const runSearch = (q: string) => {
    setUnified(false);
    setQuery(q);
    submit(q);
  };
  const saveSearch = () => {
    writePrefs({ savedSearches: withSearch(readPrefs().savedSearches, query) });
    setNotice({ text: fillPlaceholders(t.searchSaved, { name: query }), tone: "info" });
  };

  const title = query ? t.view.searchResults : unifiedView ? t.view.allInboxes : mailbox ? folderName(mailbox, t) : t.folders.inbox;
  useEffect(() => {
    document.title = title;
  }, [title]);

  const messageList = (className: string) => (
    <VirtualList
      ref={listRef}
      items={rows}
      resetKey={viewKey}
      className={className}
      onNearEnd={() => void loadMore()}
      loadedMore={list.entries.length}
      newLabel={(n) => pluralText(n, t.view.newMails)}
      render={(row) => (
        <ListRowView
          row={row}
          t={t}
          sentLike={!unifiedView && (mailbox?.role === "sent" || mailbox?.role === "drafts")}
          accountLabel={unifiedView && row.kind === "row" ? accountTitle(row.entry.mailboxAccount, accounts, t) : undefined}
          plannedAt={!unifiedView && row.kind === "row" ? plannedTime(row.entry, later.scheduled) : null}
          waiting={!unifiedView && row.kind === "row" && later.waiting.has(row.entry.id)}
          teamMark={row.kind === "row" ? teamMarkOf(unifiedView ? row.entry.mailboxAccount : account, row.entry.keywords) : null}
          compact={prefs.density === "compact"}
          threadCount={collapse && row.kind === "row" ? (list.threadCounts[row.entry.threadId ?? ""] ?? 1) : 1}
          open={row.kind === "row" && row.entry.id === openId}
          selected={row.kind === "row" && selection.ids.has(row.entry.id)}
          selecting={selection.ids.size > 0}
          focusable={row.kind === "row" && (row.entry.id === openId || (!openId && row.entry.id === entries[0]?.id))}
          onClick={rowClick}
          onToggle={rowToggle}
          onAction={unifiedView ? undefined : rowAction}
          archiveId={archiveFolder(mailboxes)?.id}
          swipeLeft={prefs.swipeLeft}
          swipeRight={prefs.swipeRight}
          categoryNames={prefs.categoryNames}
          onDragStart={rowDrag}
        />
      )}
      footer={<PageFooter status={pageStatus} t={t} onRetry={retryPage} />}
    />
  );
  // On phones the list and the open mail take turns.
  const paneOnly = narrow && openId !== null && selection.ids.size <= 1;
  const folderPane = (
    <FolderPane
      drawer={!wide}
      top={wide ? <NewMailSplit onNew={newMail} /> : null}
      mailboxes={mailboxes}
      failed={boxesFailed}
      current={query || unifiedView ? null : mailboxId}
      quota={quota}
      accounts={accounts}
      account={account}
      ownUnread={ownUnread}
      unified={unifiedView}
      onUnified={() => {
        setFoldersOpen(false);
        if (submitted) submit("");
        setUnified(true);
      }}
      onAccount={(id) => {
        setFoldersOpen(false);
        switchAccount(id);
      }}
      onChoose={(id) => {
        setFoldersOpen(false);
        setUnified(false);
        // Choosing a folder ends a search: the folder's mails show, and the field empties.
        if (submitted) {
          setQuery("");
          submit("");
        }
        setMailboxId(id);
        setFilter("all");
      }}
      onDropMails={(box, ids) => {
        if (ids.length === 0 || (box.id === mailboxId && !query && !unifiedView)) return;
        setSelection(NO_SELECTION);
        void actions.move(ids, box.id, { junk: box.role === "junk" });
      }}
      onOperation={(box, kind) => {
        if (kind === "subfolder") setNaming({ parentId: box.id });
        else if (kind === "rename") setNaming({ box });
        else if (kind === "export") void exportFolder(box);
        else void folderOperation(box, kind);
      }}
      onNewFolder={() => setNaming({ parentId: null })}
      onRetry={() => void loadMailboxes(true)}
      savedSearches={prefs.savedSearches}
      activeQuery={query}
      onSearch={(q) => {
        setFoldersOpen(false);
        runSearch(q);
      }}
      onRemoveSearch={(index) => writePrefs({ savedSearches: withoutSearch(readPrefs().savedSearches, index) })}
      onHeld={account === null ? () => setChecking({ kind: "held" }) : undefined}
    />
  );

  return (
    <section data-qm-view="mail" className="flex h-full min-h-0 bg-white text-slate-900 dark:bg-slate-950 dark:text-slate-100">
      {wide ? (
        folderPane
      ) : (
        <Dialog open={foldersOpen} onClose={() => setFoldersOpen(false)} title={t.folderPane} mark="data-qm-folder-drawer" drawer>
          {folderPane}
        </Dialog>
      )}
      <div
        ref={listBox}
        data-qm-message-list=""
        onKeyDown={onKeyDown}
        style={narrow ? undefined : { width: listWidth, maxWidth: "calc(100vw - 380px)" }}
        className={narrow ? (paneOnly ? "hidden" : "flex min-w-0 flex-1 flex-col") : "flex min-w-[300px] shrink-0 flex-col"}
      >
        {selection.ids.size > 0 && !unifiedView ? (
          <BulkBar
            mails={entries.filter((e) => selection.ids.has(e.id))}
            archiveId={archiveFolder(mailboxes)?.id}
            onClear={() => setSelection(NO_SELECTION)}
            onSelectAll={() => setSelection({ ids: new Set(entries.map((e) => e.id)), anchor: null })}
            onAction={onRowMenu}
          />
        ) : (
          <ListHeader title={title} accountLine={accounts.length > 0 && !unifiedView ? accountTitle(account, accounts, t) : null} query={query} total={list.total} filter={filter} onFilter={setFilter} sort={prefs.sort} conversations={prefs.conversations} onNew={wide || narrow ? undefined : newMail} onFolders={wide ? undefined : () => setFoldersOpen(true)} narrow={narrow} onSaveSearch={query && !isSaved(prefs.savedSearches, query) ? saveSearch : undefined} categories={prefs.categoriesOn} categoryNames={prefs.categoryNames} onRefresh={() => {
            void loadMailboxes(false);
            void load();
          }} />
        )}
        {account === null ? <MailBanner onNotice={(text, tone) => setNotice({ text, tone })} /> : null}
        {query && status === "ready" ? (
          <p data-qm-search-hits="" className="shrink-0 px-4 pt-2 text-xs font-medium text-slate-700 dark:text-slate-300">
            {fillPlaceholders(t.hits, { n: list.total })}
          </p>
        ) : null}
        {status === "failed" || boxesFailed ? (
          <div data-qm-list-failed="" role="alert" className="flex flex-1 flex-col items-center justify-center gap-3 p-6 text-center">
            <p className="text-sm text-slate-700 dark:text-slate-300">{t.listFailed}</p>
            <Button variant="secondary" onClick={() => (boxesFailed ? void loadMailboxes(true) : void load())}>{t.retry}</Button>
          </div>
        ) : status === "loading" ? (
          <ListSkeleton />
        ) : rows.length === 0 ? (
          <div data-qm-list-empty="" className="flex flex-1 flex-col items-center justify-center gap-1 p-6 text-center">
            <p className="text-sm font-medium">{query || filter !== "all" ? t.noHits : t.empty}</p>
            {query ? <p className="text-xs text-slate-600 dark:text-slate-400">{t.otherTerms}</p> : null}
          </div>
        ) : (
          <RowMenu
            mailsOf={(rowId) => (unifiedView ? [] : entries.filter((e) => rowMenuTargets(rowId, selection.ids).includes(e.id)))}
            place={{ archiveId: archiveFolder(mailboxes)?.id, junkId: roleMailbox(mailboxes, "junk")?.id, ownAccount: account === null }}
            onAction={onRowMenu}
          >
            <DrawBoundary key={listGeneration} fallback={<ListBroken onReload={() => setListGeneration((n) => n + 1)} />}>
              {/* One tree on every width, so crossing the phone width keeps the list (and its scroll position). */}
              <div className="min-h-0 flex-1">
                <PullToRefresh enabled={narrow && selection.ids.size === 0} onRefresh={() => Promise.all([loadMailboxes(false), sync()])}>
                  {messageList("h-full")}
                </PullToRefresh>
              </div>
            </DrawBoundary>
          </RowMenu>
        )}
      </div>
      {narrow ? null : <ListSeparator column={listBox} width={listWidth} onWidth={setListWidth} />}
      <div data-qm-pane-column="" className={narrow && !paneOnly ? "hidden" : "flex min-w-0 flex-1 flex-col"}>
        {paneOnly ? (
          <button
            type="button"
            data-qm-pane-back=""
            onClick={() => setOpenId(null)}
            className="flex shrink-0 items-center gap-2 border-b border-slate-200 px-3 py-2.5 text-left text-sm font-medium text-blue-800 dark:border-slate-800 dark:text-blue-200"
          >
            <ArrowLeft size={16} aria-hidden />
            {t.pane.backToList}
          </button>
        ) : null}
        {selection.ids.size > 1 ? (
          <PaneNote title={fillPlaceholders(t.pane.selected, { n: selection.ids.size })} text={t.pane.selectedText}>
            <Button variant="secondary" data-qm-bulk="categorise" onClick={() => setCategorising({ mails: entries.filter((e) => selection.ids.has(e.id)) })}>
              {t.view.categorise}
            </Button>
          </PaneNote>
        ) : openId ? (
          <ReadingPane
            mailId={openId}
            account={account}
            mailboxes={mailboxes}
            currentMailboxId={mailboxId}
            archiveId={archiveFolder(mailboxes)?.id}
            actions={paneActions}
            later={later}
            receipts={receiptContext}
            me={identity ? { user: user || identity.email, identity } : undefined}
            onOpen={open}
            onFailed={(text) => {
              setNotice({ text, tone: "error" });
              setOpenId(null);
            }}
            onChanged={() => {
              void loadMailboxes(false);
              void sync();
            }}
          />
        ) : (
          <PaneNote title={t.pane.none} text={t.pane.noneText} />
        )}
      </div>
      {narrow && !paneOnly && !compose ? <FloatingNewMail onNew={newMail} list={listBox} /> : null}
      {compose && identity && mailboxes.length > 0 ? (
        <ComposePanel
          compose={compose}
          hostRef={composeHost}
          identity={identity}
          user={user}
          mailboxes={mailboxes}
          account={account}
          limits={features.limits}
          onDone={(text, tone = "info") => {
            setCompose(null);
            if (text) setNotice({ text, tone });
            void loadMailboxes(false);
            void sync();
          }}
          onNotice={(text, tone) => setNotice({ text, tone })}
        />
      ) : null}
      {moving ? (
        <MoveDialog
          count={moving.length}
          mailboxes={mailboxes}
          currentId={query ? null : mailboxId}
          nameOf={(box) => folderName(box, t)}
          onClose={() => {
            setMoving(null);
            focusList();
          }}
          onChoose={(target) => {
            const ids = moving;
            setMoving(null);
            focusList();
            setSelection(NO_SELECTION);
            const junkId = roleMailbox(mailboxes, "junk")?.id;
            void actions.move(ids, target, { junk: target === junkId });
          }}
        />
      ) : null}
      {naming ? (
        "box" in naming ? (
          <FolderNameDialog
            title={t.renameFolder}
            action={t.renameFolder}
            initial={naming.box.name}
            changeOf={(name) => ({ kind: "rename", id: naming.box.id, name, before: naming.box.name })}
            onSave={(change) => void saveFolder(change)}
            onClose={() => setNaming(null)}
          />
        ) : (
          <FolderNameDialog
            title={naming.parentId === null ? t.newFolder : t.newSubfolder}
            action={t.createFolder}
            initial=""
            changeOf={(name) => ({ kind: "create", name, parentId: naming.parentId })}
            onSave={(change) => void saveFolder(change)}
            onClose={() => setNaming(null)}
          />
        )
      ) : null}
      {categorising ? (
        <CategoryDialog
          mails={categorising.mails}
          onClose={() => setCategorising(null)}
          onToggle={async (mails, colour) => {
            const on = categoryToggleOn(mails, colour);
            const ok = await actions.toggleCategory(mails, colour);
            if (ok && categorising.shown && mails.length === 1) {
              const keywords = { ...(mails[0].keywords ?? {}) };
              if (on) keywords[categoryKeyword(colour)] = true;
              else delete keywords[categoryKeyword(colour)];
              categorising.shown(keywords);
            }
            return ok;
          }}
        />
      ) : null}
      {checking ? (
        <Suspense fallback={null}>
          <CheckDialogs
            request={checking}
            mailbox={identity?.email ?? user}
            onClose={() => setChecking(null)}
            onReported={(mail, outcome) => {
              const target = outcome.move ? roleMailbox(mailboxes, outcome.move)?.id : undefined;
              openMailRef.current = mail;
              if (target) void actions.move([mail.id], target, { junk: outcome.move === "junk", text: () => outcome.text });
              else setNotice({ text: outcome.text, tone: "info" });
            }}
            onHeldChanged={() => void loadMailboxes(false)}
          />
        </Suspense>
      ) : null}
      {confirmElement}
      {notice ? <Toast message={notice.text} tone={notice.tone} action={notice.action} onClose={() => setNotice(null)} /> : null}
    </section>
  );
}



/** "Erledigt" or the assignee, for rows of a shared mailbox. */
function teamMarkOf(rowAccount: string | null | undefined, keywords: Record<string, boolean> | null | undefined): string | null {
  return rowAccount && !isExternalAccount(rowAccount) ? rowTeamMark(keywords) : null;
}

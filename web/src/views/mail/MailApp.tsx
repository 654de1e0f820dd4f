// The mail view: folder pane, message list and reading pane, with periodic
// and pushed refreshes, new-mail notifications and folder operations.

import * as Dropdown from "@radix-ui/react-dropdown-menu";
import { ArrowDownUp, ArrowLeft, Ellipsis, FolderPlus, Folders, Search, ShieldAlert, UserPlus, X } from "lucide-react";
import { lazy, Suspense, useCallback, useEffect, useMemo, useRef, useState, type KeyboardEvent, type ReactNode } from "react";
import { VirtualList, type VirtualListHandle } from "../../components/list/VirtualList";
import { Button } from "../../components/ui/button";
import { useConfirm } from "../../components/ui/confirm";
import { Toast } from "../../components/ui/toast";
import { ApiError, fetchBlob, getForAnswer, isExternalAccount, isOnline, jmapCall, jmapErrorText, offerDownload, type JmapCallTriple } from "../../lib/api";
import { useFeatures, useUser } from "../../lib/contexts";
import { COMPOSE_CHANNEL, readLocal } from "../../lib/storage-keys";
import { composeSlot, mailActionSlot, showNotification } from "../../lib/bridge";
import { accountAction, emit, listen } from "../../lib/events";
import { commandOfKeyEvent } from "../../lib/keymaps";
import { isQuietNow, readPrefs, useNotifyMail as notifiesNewMail, usePrefs, writePrefs, type CategoryColour, type Prefs, type SavedSearch, type SortOrder } from "../../lib/prefs";
import { endSplash } from "../../lib/splash";
import { warmCheck } from "../../mail-html";
import { formatSize } from "../../lib/texts/format";
import { fillPlaceholders, pluralText } from "../../lib/texts/texts";
import { useSearch } from "../search/search";
import {
  allMailIds,
  deleteFolderQuestion,
  EXPORT_MAX_BYTES,
  EXPORT_MAX_MAILS,
  exportFileName,
  exportMails,
  folderDeleteEffect,
  folderSetCall,
  folderSetError,
  uniqueFileNames,
  writeAll,
  type FolderChange,
} from "./folder-ops";
import { FolderNameDialog } from "./FolderNameDialog";
import { collapses, dragData, droppedIds, listRows, MAILS_TYPE, type ListFilter, type ListView, type MailEntry } from "./list-engine";
import { MAIL_REF_TYPE } from "../../lib/mail-ref";
import { archiveFolder, flattenTree, folderName as shownFolderName, folderTree, mailboxCalls, quotaOf, quotaShare, roleMailbox, type FolderNode, type Mailbox } from "./mailboxes";
import { freshMails, inboxCalls, newestCalls, nextMark, notificationId, notificationText, splitNotificationId, type NotifyMail, type NotifyMark } from "./notify-check";
import type { ComposeHostApi } from "../compose/ComposeHost";
import type { ComposeRequest } from "../compose/compose-request";
import { ALIVE_KEY, editedElsewhere, newToken, windowAlive, type WindowMessage } from "../compose/popout-logic";
import { parseMailto } from "../compose/reply-logic";
import { emptyRequest } from "../compose/compose-request";
import { loadSignatures } from "../compose/signature-store";
import { outsideFiles, outsideRequest, uploadOutsideFiles } from "../compose/outside-files";
import { moveChoices, moveTitle, unsubscribeTarget, type RowAction } from "./actions-logic";
import { Dialog } from "../../components/ui/dialog";
import { PullToRefresh } from "../../components/list/PullToRefresh";
import { useMediaQuery, useNarrow } from "../../lib/use-narrow";
import { FloatingNewMail, FOLDERS_SHOWN_QUERY, NewMailSplit } from "./LayoutParts";
import { openCalls, type OpenMail } from "./reading";
import type { CheckRequest } from "./check/CheckDialogs";
import { LonePane, ReadingPane, type PaneActions } from "./ReadingPane";
import { draftRequest, forwardAsAttachmentRequest, forwardRequest, replyRequest, unsubscribeRequest } from "./reply-request";
import { useMailActions, type ActionNotice } from "./use-mail-actions";
import { ListRowView } from "./MessageRow";
import { RowMenu } from "./RowMenu";
import { BulkBar } from "./BulkBar";
import { MailBanner } from "./MailBanner";
import { entryRequest } from "./entry-query";
import { DrawBoundary } from "./DrawBoundary";
import { useTexts } from "../../lib/texts/provider";
import { ListSeparator, useListWidth } from "./ListSeparator";
import { isSaved, withoutSearch, withSearch } from "./saved-search-logic";
import { rowMenuTargets, type RowMenuAction } from "./row-menu-logic";
import { CategoryDialog } from "./CategoryDialog";
import { CATEGORY_CSS, categoryKeyword, categoryName, categoryToggleOn } from "./categories-logic";
import { useMailTexts, type MailTexts } from "./texts";
import { useMailList } from "./use-mail-list";
import { useLater } from "./later/use-later";
import { plannedTime } from "./later/later-logic";
import { cachedView, keepsView, keepView, type Identity } from "./view-cache";
import { rowTeamMark } from "./team/team-logic";
import { useTypingMark } from "./team/use-typing-mark";
import { accountIdentity, accountStatus, accountStatusCalls, accountTitle, isExternal, OWN_ACCOUNT_KEY, readAccounts, type OtherAccount } from "./unified";

export const REFRESH_MS = 30_000;
export const PUSH_SETTLE_MS = 800;
/** How long after the view opens the editor's chunk is fetched. */
export const EDITOR_AHEAD_MS = 1_500;
/** A notification's action still counts when the view shows up this long after it. */
export const ACTION_REPLAY_MS = 30_000;

type Notice = ActionNotice;

const ComposeHost = lazy(() => import("../compose/ComposeHost").then((m) => ({ default: m.ComposeHost })));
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
  const [account, setAccount] = useState<string | null>(null);
  const accountRef = useRef(account);
  accountRef.current = account;
  const [accounts, setAccounts] = useState<OtherAccount[]>(cached?.accounts ?? []);
  const accountsRef = useRef(accounts);
  accountsRef.current = accounts;
  const [ownUnread, setOwnUnread] = useState(cached?.ownUnread ?? 0);
  const [unified, setUnified] = useState(false);
  // The mail to open once the view of its account's inbox stands (after the unified inbox).
  const openAfterSwitch = useRef<string | null>(null);
  const replyAfterSwitch = useRef(false);
  const checkedBoxes = useRef<CheckedBoxes>(new Map()).current;
  const [mailboxes, setMailboxes] = useState<Mailbox[]>(cached?.mailboxes ?? []);
  const [boxesFailed, setBoxesFailed] = useState(false);
  const [quota, setQuota] = useState<{ used: number; limit: number } | null>(cached?.quota ?? null);
  const [mailboxId, setMailboxId] = useState<string | null>(cached?.mailboxId ?? null);
  const [filter, setFilter] = useState<ListFilter>("all");
  const [openId, setOpenId] = useState<string | null>(null);
  const [selection, setSelection] = useState<{ ids: ReadonlySet<string>; anchor: string | null }>({ ids: new Set(), anchor: null });
  const [pending, setPending] = useState<ReadonlySet<string>>(new Set());
  const [notice, setNotice] = useState<Notice | null>(null);
  const [identity, setIdentity] = useState<Identity | null>(cached?.identity ?? null);
  const [compose, setCompose] = useState<{ request: ComposeRequest; key: number } | null>(null);
  const [moving, setMoving] = useState<string[] | null>(null);
  // The open dialog of the mail check: one mail's check, report or archive status, or the held mails.
  const [checking, setChecking] = useState<CheckRequest | null>(null);
  // The mails of the open "Kategorisieren" dialog, and who hears of their new keywords.
  const [categorising, setCategorising] = useState<{ mails: MailEntry[]; shown?: (keywords: Record<string, boolean>) => void } | null>(null);
  // The folder being named: a new one (under `parentId`) or one renamed.
  const [naming, setNaming] = useState<{ parentId: string | null } | { box: Mailbox } | null>(null);
  const composeHost = useRef<ComposeHostApi>(null);
  const features = useFeatures();
  const [ask, confirmElement] = useConfirm();
  const listRef = useRef<VirtualListHandle>(null);
  const listBox = useRef<HTMLDivElement>(null);
  const [listWidth, setListWidth] = useListWidth();
  const narrow = useNarrow();
  const wide = useMediaQuery(FOLDERS_SHOWN_QUERY);
  // Below the wide layout the folder pane opens as a drawer.
  const [foldersOpen, setFoldersOpen] = useState(false);
  // Raised by "Neu laden" after the list failed to draw: the list starts afresh.
  const [listGeneration, setListGeneration] = useState(0);

  const loadMailboxes = useCallback(async (choose: boolean) => {
    const asked = account;
    try {
      const results = await jmapCall(mailboxCalls(), asked, ["q"]);
      if (accountRef.current !== asked) return;
      const list = (results.get("m")?.args.list as Mailbox[] | undefined) ?? [];
      if (list.length === 0) throw new Error("no mailboxes");
      setMailboxes(list);
      setBoxesFailed(false);
      setQuota(quotaOf((results.get("q")?.args.list as Record<string, unknown>[] | undefined) ?? []));
      const identities = results.get("i")?.args.list;
      if (Array.isArray(identities)) {
        if (asked === null) emit("qm:own-identities", identities);
        const named = accountIdentity(identities as Identity[], asked === null ? user : (accountsRef.current.find((a) => a.id === asked)?.name ?? ""));
        if (named && typeof named.id === "string") setIdentity((known) => known ?? { ...named, name: named.name ?? "" });
      }
      const inbox = roleMailbox(list, "inbox");
      if (inbox && asked === null) {
        emit("qm:mail-unread", inbox.unreadEmails ?? 0);
        setOwnUnread(inbox.unreadEmails ?? 0);
      }
      if (choose) setMailboxId((current) => (current && list.some((m) => m.id === current) ? current : (inbox ?? list[0]).id));
    } catch {
      if (choose && accountRef.current === asked) setBoxesFailed(true);
    }
  }, [account, user]);

  useEffect(() => {
    void loadMailboxes(true);
    // Changed settings may have made or renamed folders (rules, automatic replies).
    return listen("qm:settings-changed", () => void loadMailboxes(false));
  }, [loadMailboxes]);
  useEffect(() => listen("qm:open-held", () => setChecking({ kind: "held" })), []);

  // The other accounts with their inboxes' unread counts and labels; the view
  // goes back to the own account when its account is gone.
  const loadAccounts = useCallback(async () => {
    const got = await getForAnswer("/api/accounts").catch(() => null);
    if (!got?.ok) return;
    const listed = readAccounts(got.answer);
    const counted = await Promise.all(
      listed.map(async (other) => {
        const status = await jmapCall(accountStatusCalls(true), other.id).then((r) => accountStatus(r, other.name), () => null);
        return { ...other, unread: status?.unread ?? 0, label: status?.label || other.label };
      }),
    );
    setAccounts(counted);
    if (accountRef.current !== null) {
      const own = await jmapCall(accountStatusCalls(false), null).then((r) => accountStatus(r, ""), () => null);
      setOwnUnread(own?.unread ?? 0);
    }
    if (accountRef.current !== null && !counted.some((a) => a.id === accountRef.current)) switchAccount(null);
  }, []); // eslint-disable-line react-hooks/exhaustive-deps

  /** Another account's mailboxes, or the own ones: list, query, filter and quota start afresh. */
  const switchAccount = (next: string | null) => {
    setUnified(false);
    if (next === accountRef.current) return;
    accountRef.current = next;
    setAccount(next);
    setMailboxes([]);
    setMailboxId(null);
    setIdentity(null);
    setQuota(null);
    setFilter("all");
    setBoxesFailed(false);
    if (submitted) submit("");
  };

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

  // The editor is fetched ahead, so the first composer opens without waiting for it.
  useEffect(() => {
    const timer = setTimeout(() => void import("../compose/RichTextEditor").catch(() => undefined), EDITOR_AHEAD_MS);
    return () => clearTimeout(timer);
  }, []);

  // The personal signatures are loaded once the identity is known.
  useEffect(() => {
    if (!identity || account !== null || !features.limits.personalSignature) return;
    void loadSignatures(user || identity.email, identity, readPrefs().replySignature).catch(() => undefined);
  }, [identity, account, features.limits.personalSignature, user]);

  /** Opens a composer; one that is open commits its hold or saves first. */
  const openCompose = useCallback(async (request: ComposeRequest) => {
    const host = composeHost.current;
    if (host) {
      if (!(await host.commitHold())) {
        const state = await host.saveIfDirty();
        if (state === "failed") {
          setNotice({ text: t.view.previousNotSaved, tone: "error" });
          return;
        }
        if (state === "saved" || state === "kept") setNotice({ text: t.view.previousInDrafts, tone: "info" });
      }
    }
    setCompose((c) => ({ request, key: (c?.key ?? 0) + 1 }));
  }, [t]);

  const loadOpen = async (id: string): Promise<OpenMail | null> => {
    const got = await jmapCall(openCalls(id), account).catch(() => null);
    const found = got?.get("g")?.args.list;
    return Array.isArray(found) ? ((found[0] as OpenMail | undefined) ?? null) : null;
  };

  const editDraft = async (mail: OpenMail) => {
    if (composeHost.current?.draftId() === mail.id) return;
    if (windowAlive(readLocal(ALIVE_KEY), Date.now()) && typeof BroadcastChannel !== "undefined") {
      const channel = new BroadcastChannel(COMPOSE_CHANNEL);
      const elsewhere = await editedElsewhere(channel, mail.id, newToken());
      channel.close();
      if (
        elsewhere &&
        !(await ask({ title: t.view.elsewhereTitle, text: t.view.elsewhereText, action: t.view.elsewhereAction }))
      )
        return;
    }
    void openCompose(await draftRequest(mail, account));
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

  const newMail = useCallback(() => void openCompose(emptyRequest()), [openCompose]);
  // Compose requests from the search (write to a person) and from the desktop (mailto links, hand-offs).
  const composeFromOutside = useRef(openCompose);
  composeFromOutside.current = openCompose;
  useEffect(() => {
    const fromDesktop = () => {
      const r = composeSlot.take();
      if (!r) return;
      void uploadOutsideFiles(outsideFiles(r), account).then(({ files, errors }) => {
        if (errors.length > 0) setNotice({ text: errors[0], tone: "error" });
        void composeFromOutside.current(outsideRequest(r, files));
      });
    };
    fromDesktop();
    const stopDesktop = listen("qm:app-draft", fromDesktop);
    const stopTo = listen("qm:compose-to", (person) => void composeFromOutside.current({ ...emptyRequest(), to: person ? [{ name: person.name ?? null, email: person.email }] : [] }));
    return () => {
      stopDesktop();
      stopTo();
    };
  }, [account]);

  // What a compose window reports after sending.
  useEffect(() => {
    if (typeof BroadcastChannel === "undefined") return;
    const channel = new BroadcastChannel(COMPOSE_CHANNEL);
    channel.onmessage = (event: MessageEvent<WindowMessage>) => {
      if (event.data?.type !== "sent" || typeof event.data.message !== "string") return;
      setNotice({ text: event.data.message, tone: event.data.tone === "error" ? "error" : "info" });
      void loadMailboxes(false);
      void sync();
    };
    return () => channel.close();
  }, [loadMailboxes, sync]);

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

  const now = useMemo(() => new Date(), [list]); // eslint-disable-line react-hooks/exhaustive-deps
  const rows = useMemo(
    () => (view ? listRows({ ...list, entries: list.entries.filter((e) => !pending.has(e.id)) }, view, now) : []),
    [list, view?.mailboxId, view?.query, view?.filter, view?.sort, pending, now], // eslint-disable-line react-hooks/exhaustive-deps
  );
  const entries = useMemo(() => rows.flatMap((r) => (r.kind === "row" ? [r.entry] : [])), [rows]);

  // The selection keeps only listed ids.
  useEffect(() => {
    setSelection((s) => {
      const listed = new Set(entries.map((e) => e.id));
      const kept = [...s.ids].filter((id) => listed.has(id));
      return kept.length === s.ids.size ? s : { ids: new Set(kept), anchor: s.anchor && listed.has(s.anchor) ? s.anchor : null };
    });
  }, [entries]);

  // Refresh: every 30 s while visible, and 800 ms after the last push.
  const externalIds = useMemo(() => accounts.filter(isExternal).map((a) => a.id), [accounts]);
  const notify = useNewMailCheck(account, mailboxId, query, externalIds, checkedBoxes);
  const refresh = useCallback(() => {
    void loadMailboxes(false);
    if (!query) void sync();
    void notify();
    void loadAccounts();
    laterRef.current.refresh();
  }, [loadMailboxes, sync, query, notify, loadAccounts]);
  useEffect(() => {
    void loadAccounts();
  }, [loadAccounts]);
  useEffect(() => {
    const timer = setInterval(() => {
      if (document.visibilityState === "visible") refresh();
    }, REFRESH_MS);
    let settle: ReturnType<typeof setTimeout> | undefined;
    // A push tells of the own account's mail: another account's list stays as it is.
    const stop = listen("qm:mail-changed", () => {
      clearTimeout(settle);
      settle = setTimeout(() => (accountRef.current === null ? refresh() : void notify()), PUSH_SETTLE_MS);
    });
    return () => {
      clearInterval(timer);
      clearTimeout(settle);
      stop();
    };
  }, [refresh, notify]);

  // Actions of notifications, also one left from before the view was shown
  // (within 30 s). Another account's mail is archived there without a switch;
  // any other action switches to its account first.
  const notificationAction = useRef((_: { account: string | null; mailId: string; action: string }) => {});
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
  useEffect(() => {
    const run = () => {
      const taken = mailActionSlot.take(ACTION_REPLAY_MS);
      if (!taken || typeof taken.id !== "string") return;
      notificationAction.current({ ...splitNotificationId(taken.id), action: String(taken.action) });
    };
    run();
    return listen("qm:app-mail-action", run);
  }, []);

  const open = useCallback((id: string) => {
    setOpenId(id);
    setSelection({ ids: new Set(), anchor: id });
    listRef.current?.reveal(id);
  }, []);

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

  const onRowClick = (entry: MailEntry, event: React.MouseEvent) => {
    if (unifiedView) {
      openUnified(entry);
      return;
    }
    const mod = event.ctrlKey || event.metaKey;
    if (event.shiftKey) {
      const anchor = selection.anchor ?? openId;
      const from = entries.findIndex((e) => e.id === anchor);
      const to = entries.findIndex((e) => e.id === entry.id);
      if (from >= 0 && to >= 0) {
        const [a, b] = from < to ? [from, to] : [to, from];
        setSelection({ ids: new Set(entries.slice(a, b + 1).map((e) => e.id)), anchor: selection.anchor ?? anchor });
        return;
      }
    }
    if (mod || selection.ids.size > 0) {
      const ids = new Set(selection.ids);
      if (ids.size === 0 && openId) ids.add(openId);
      if (ids.has(entry.id)) ids.delete(entry.id);
      else ids.add(entry.id);
      setSelection({ ids, anchor: entry.id });
      return;
    }
    if (mailbox?.role === "drafts") {
      void loadOpen(entry.id).then((mail) => mail && void editDraft(mail));
      return;
    }
    open(entry.id);
  };

  // Rows get callbacks that stay the same, so a row is drawn again only when its own values change.
  const toggle = (id: string) => {
    if (unifiedView) return;
    const ids = new Set(selection.ids);
    if (ids.has(id)) ids.delete(id);
    else ids.add(id);
    setSelection({ ids, anchor: id });
  };
  const onRowAction = (entry: MailEntry, action: RowAction) => {
    if (action === "archive") void actions.archive([entry.id]);
    else if (action === "delete") void actions.remove([entry.id], () => Object.keys(entry.mailboxIds ?? {}));
    else if (action === "read" || action === "unread") void actions.setKeyword([entry.id], "$seen", action === "read");
    else if (action === "flag" || action === "unflag") void actions.setKeyword([entry.id], "$flagged", action === "flag", false);
    else if (action === "window" && account === null && selection.ids.size === 0) void window.open(`/window/${encodeURIComponent(entry.id)}`, "_blank", "popup,width=960,height=780");
  };
  // The row menu's entries act like the pane's and the keys' actions.
  const onRowMenu = (mails: MailEntry[], action: RowMenuAction) => {
    const ids = mails.map((m) => m.id);
    const several = ids.length > 1;
    if (action === "reply" || action === "replyAll" || action === "forward") {
      void loadOpen(ids[0]).then((mail) => {
        if (!mail) setNotice({ text: t.pane.loadFailed, tone: "error" });
        else if (action === "forward") paneActions.forward(mail, false);
        else paneActions.reply(mail, action === "replyAll");
      });
    } else if (action === "read" || action === "unread") void actions.setKeyword(ids, "$seen", action === "read");
    else if (action === "flag" || action === "unflag") void actions.setKeyword(ids, "$flagged", action === "flag", several);
    else if (action === "pin" || action === "unpin") void actions.setKeyword(ids, "$pinned", action === "pin", false);
    else if (action === "categorise") setCategorising({ mails });
    else if (action === "move") setMoving(ids);
    else if (action === "window") void window.open(`/window/${encodeURIComponent(ids[0])}`, "_blank", "popup,width=960,height=780");
    else {
      if (several) setSelection({ ids: new Set(), anchor: null });
      if (action === "archive") void actions.archive(ids);
      else if (action === "junk") void actions.junk(ids);
      else void actions.remove(ids, (id) => Object.keys(mails.find((m) => m.id === id)?.mailboxIds ?? {}));
    }
  };

  // A dragged row: its ids for a folder, its reference for the calendar and the tasks.
  const drag = (entry: MailEntry, event: React.DragEvent) => {
    const { ids, ref } = dragData(entry, selection.ids, unifiedView, (unifiedView ? entry.mailboxAccount : account) === null);
    event.dataTransfer.setData(MAILS_TYPE, JSON.stringify(ids));
    event.dataTransfer.setData(MAIL_REF_TYPE, JSON.stringify(ref));
    event.dataTransfer.effectAllowed = "copyMove";
  };
  const handlers = useRef({ onRowClick, toggle, drag, onRowAction, runKey: (_: FrameKey) => {} });
  handlers.current = { onRowClick, toggle, drag, onRowAction, runKey: (key: FrameKey) => runKey({ ...key, preventDefault: () => {} }) };

  // A mail's frame runs no script, so the native side hands its keys over.
  useEffect(
    () =>
      listen("qm:frame-key", (detail) => {
        const key = frameKey(detail);
        if (key && !document.querySelector("[role='dialog'], [role='menu']")) handlers.current.runKey(key);
      }),
    [],
  );
  const rowClick = useCallback((entry: MailEntry, event: React.MouseEvent) => handlers.current.onRowClick(entry, event), []);
  const rowToggle = useCallback((id: string) => handlers.current.toggle(id), []);
  const rowAction = useCallback((entry: MailEntry, action: RowAction) => handlers.current.onRowAction(entry, action), []);
  const rowDrag = useCallback((entry: MailEntry, event: React.DragEvent) => handlers.current.drag(entry, event), []);


  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    const target = event.target as HTMLElement;
    if (target.closest("input, textarea, select, [contenteditable='true'], [role='dialog'], [role='menu'], [role='listbox']")) return;
    runKey(event);
  };

  /** A key for the list's commands: from the list itself, or pressed in a mail's frame. */
  const runKey = (event: Pick<KeyboardEvent, "key" | "ctrlKey" | "metaKey" | "altKey" | "shiftKey" | "preventDefault">) => {
    if (compose) return;
    if (event.key === "Escape" && selection.ids.size > 0) {
      setSelection({ ids: new Set(), anchor: null });
      return;
    }
    if ((event.ctrlKey || event.metaKey) && event.key.toLowerCase() === "a") {
      event.preventDefault();
      if (unifiedView) return;
      setSelection({ ids: new Set(entries.map((e) => e.id)), anchor: null });
      return;
    }
    const command = commandOfKeyEvent(prefs.keymap, event);
    if (!command) return;
    const at = entries.findIndex((e) => e.id === openId);
    const targets = selection.ids.size > 0 ? [...selection.ids] : openId ? [openId] : [];
    if (command === "next" || command === "previous") {
      event.preventDefault();
      const next = entries[command === "next" ? (at < 0 ? 0 : Math.min(entries.length - 1, at + 1)) : Math.max(0, at - 1)];
      if (next && unifiedView) openUnified(next);
      else if (next) {
        open(next.id);
        requestAnimationFrame(() => listBox.current?.querySelector<HTMLElement>(`[data-qm-row="${CSS.escape(next.id)}"]`)?.focus());
      }
    } else if (command === "read" && targets.length > 0) {
      event.preventDefault();
      const anyUnread = entries.some((e) => targets.includes(e.id) && !e.keywords?.$seen);
      void actions.setKeyword(targets, "$seen", anyUnread);
      if (targets.length > 1) setSelection({ ids: new Set(), anchor: null });
    } else if (command === "flag" && targets.length > 0) {
      event.preventDefault();
      const flag = entries.some((e) => targets.includes(e.id) && !e.keywords?.$flagged);
      void actions.setKeyword(targets, "$flagged", flag, targets.length > 1);
    } else if ((command === "archive" || command === "delete") && targets.length > 0) {
      event.preventDefault();
      setSelection({ ids: new Set(), anchor: null });
      if (command === "archive") void actions.archive(targets);
      else void actions.remove(targets, (id) => Object.keys(entries.find((e) => e.id === id)?.mailboxIds ?? {}));
    } else if ((command === "reply" || command === "replyAll" || command === "forward") && targets.length === 1) {
      event.preventDefault();
      void loadOpen(targets[0]).then((mail) => {
        if (!mail) return;
        if (command === "forward") paneActions.forward(mail, false);
        else paneActions.reply(mail, command === "replyAll");
      });
    } else if (command === "move" && targets.length > 0) {
      event.preventDefault();
      setMoving(targets);
    } else if (command === "new") {
      event.preventDefault();
      newMail();
    }
  };

  // Folder operations: the ids in pages of 500, writes in chunks of 200, the list waits meanwhile.
  const folderOperation = async (box: Mailbox, kind: "empty" | "delete" | "read") => {
    const call = (calls: JmapCallTriple[]) => jmapCall(calls, account);
    const trashId = roleMailbox(mailboxes, "trash")?.id;
    if (kind === "delete" && mailboxes.some((m) => m.parentId === box.id)) {
      setNotice({ text: t.view.hasSubfolders, tone: "error" });
      return;
    }
    const ids = await allMailIds(call, box.id).catch(() => null);
    if (ids === null) {
      setNotice({ text: t.folderFailed, tone: "error" });
      return;
    }
    const count = pluralText(ids.length, t.pane.mails);
    let yes = true;
    if (kind === "empty") {
      yes = await ask({ title: fillPlaceholders(t.view.emptyTitle, { name: folderName(box, t) }), text: fillPlaceholders(t.destroyForGood, { count }), action: t.emptyFolder });
    } else if (kind === "delete") {
      const effect = folderDeleteEffect(trashId, box.id);
      const text = deleteFolderQuestion(box.name, ids.length, effect, { counted: count, question: t.view.folderDeleteQuestion, toTrash: t.toTrash, destroyForGood: t.destroyForGood });
      yes = await ask({ title: t.deleteFolder, text, action: t.deleteFolder });
    }
    focusList();
    if (!yes) return;
    const end = requests.operation();
    if (box.id === mailboxId) setPending(new Set(ids));
    try {
      if (kind === "read") {
        const unread = await allMailIds(call, box.id, { notKeyword: "$seen" });
        await writeAll(call, unread, { "keywords/$seen": true });
        setNotice({ text: fillPlaceholders(t.view.markedRead, { count: pluralText(unread.length, t.pane.mails) }), tone: "info" });
      } else if (kind === "empty") {
        const gone = await writeAll(call, ids, "destroy");
        setNotice({ text: fillPlaceholders(t.view.destroyed, { count: pluralText(gone.length, t.pane.mails) }), tone: "info" });
      } else {
        const effect = folderDeleteEffect(trashId, box.id);
        if (effect === "trash" && trashId) await writeAll(call, ids, { mailboxIds: { [trashId]: true } });
        await call([["Mailbox/set", { destroy: [box.id], onDestroyRemoveEmails: effect === "destroy" }, "d"]]);
        setNotice({ text: t.view.folderDeleted, tone: "info" });
        if (box.id === mailboxId) setMailboxId(roleMailbox(mailboxes, "inbox")?.id ?? null);
      }
    } catch (error) {
      setNotice({ text: error instanceof ApiError ? error.message : t.folderFailed, tone: "error" });
    } finally {
      end();
      setPending(new Set());
      void loadMailboxes(false);
      void load();
    }
  };

  // A folder's mails as one ZIP of .eml files, put together in the page and
  // handed to the download folder under the folder's name.
  const exportFolder = async (box: Mailbox) => {
    const call = (calls: JmapCallTriple[]) => jmapCall(calls, account);
    try {
      const ids = await allMailIds(call, box.id);
      if (ids.length === 0) {
        setNotice({ text: t.exportNothing, tone: "info" });
        return;
      }
      if (ids.length > EXPORT_MAX_MAILS) {
        setNotice({ text: fillPlaceholders(t.exportTooMany, { n: String(EXPORT_MAX_MAILS) }), tone: "error" });
        return;
      }
      setNotice({ text: fillPlaceholders(t.exportGathering, { n: String(ids.length) }), tone: "info" });
      const mails = await exportMails(call, ids);
      if (mails.reduce((sum, mail) => sum + mail.size, 0) > EXPORT_MAX_BYTES) {
        setNotice({ text: t.exportTooBig, tone: "error" });
        return;
      }
      const names = uniqueFileNames(mails.map((mail) => exportFileName(mail.subject, mail.id)));
      const now = new Date();
      const files = [];
      for (const [i, mail] of mails.entries()) {
        const response = await fetchBlob(mail.blobId, names[i], "message/rfc822", { accountId: account });
        if (!response) throw new Error("blob");
        files.push({ name: names[i], data: new Uint8Array(await response.arrayBuffer()), date: now });
      }
      const { writeZip } = await import("../../mail-html/zip");
      offerDownload(new Blob([writeZip(files)], { type: "application/zip" }), `${folderName(box, t)}.zip`);
      setNotice(null);
    } catch (error) {
      setNotice({ text: error instanceof ApiError ? error.message : t.folderFailed, tone: "error" });
    }
  };

  // A new folder or a new name: one write, a notice, the tree read again.
  const saveFolder = async (change: FolderChange) => {
    setNaming(null);
    focusList();
    const request = folderSetCall(change);
    if (!request) return;
    const done = change.kind === "create" ? t.folderCreated : t.folderRenamed;
    try {
      const error = folderSetError((await jmapCall([request], account)).get("s")?.args, change);
      setNotice(error ? { text: jmapErrorText(error, t.folderSetFailed), tone: "error" } : { text: done, tone: "info" });
    } catch (error) {
      setNotice({ text: jmapErrorText({ type: error instanceof ApiError ? error.type : undefined }, t.folderSetFailed), tone: "error" });
    } finally {
      void loadMailboxes(false);
    }
  };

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
        setSelection({ ids: new Set(), anchor: null });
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
            onClear={() => setSelection({ ids: new Set(), anchor: null })}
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
        <div
          data-qm-compose-panel=""
          // While a send counts down the composer hides: the panel shrinks to the countdown instead of standing empty.
          className="fixed right-4 bottom-4 z-30 flex h-[min(640px,90vh)] w-[min(720px,95vw)] flex-col overflow-hidden rounded-lg border border-slate-300 bg-white shadow-2xl dark:border-slate-700 dark:bg-slate-900 has-[[data-qm-send-hold]]:h-auto has-[[data-qm-send-hold]]:w-auto has-[[data-qm-send-hold]]:border-0 has-[[data-qm-send-hold]]:bg-transparent has-[[data-qm-send-hold]]:shadow-none"
        >
          <Suspense fallback={null}>
            <ComposeHost
              key={compose.key}
              hostRef={composeHost}
              request={compose.request}
              identity={identity}
              user={user}
              draftsId={roleMailbox(mailboxes, "drafts")?.id ?? ""}
              sentId={roleMailbox(mailboxes, "sent")?.id ?? ""}
              accountId={account}
              limits={features.limits}
              canPopOut={account === null && typeof BroadcastChannel !== "undefined" && !/Android|iPhone|iPad|iPod/.test(navigator.userAgent)}
              onDone={(text, tone = "info") => {
                setCompose(null);
                if (text) setNotice({ text, tone });
                void loadMailboxes(false);
                void sync();
              }}
              onNotice={(text, tone) => setNotice({ text, tone })}
            />
          </Suspense>
        </div>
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
            setSelection({ ids: new Set(), anchor: null });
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


type FrameKey = { key: string; ctrlKey: boolean; metaKey: boolean; altKey: boolean; shiftKey: boolean };

/** The key of a "qm:frame-key" event, or null for a detail of another shape. */
function frameKey(detail: unknown): FrameKey | null {
  if (detail === null || typeof detail !== "object") return null;
  const d = detail as Record<string, unknown>;
  if (typeof d.key !== "string" || d.key === "") return null;
  return { key: d.key, ctrlKey: d.ctrlKey === true, metaKey: d.metaKey === true, altKey: d.altKey === true, shiftKey: d.shiftKey === true };
}

function folderName(box: Mailbox, t: MailTexts): string {
  return shownFolderName(box, t.folders);
}

function MoveDialog({ count, mailboxes, currentId, nameOf, onClose, onChoose }: { count: number; mailboxes: readonly Mailbox[]; currentId: string | null; nameOf: (box: Mailbox) => string; onClose: () => void; onChoose: (id: string) => void }) {
  const t = useMailTexts();
  const [filter, setFilter] = useState("");
  const [at, setAt] = useState(0);
  const choices = moveChoices(mailboxes, currentId, filter, nameOf);
  const chosen = choices[Math.min(at, choices.length - 1)];
  return (
    <Dialog open onClose={onClose} title={moveTitle(count, t)} mark="data-qm-move-dialog">
      <input
        aria-label={t.view.findFolder}
        className="mb-2 w-full rounded border border-slate-300 px-2 py-1 text-sm dark:border-slate-700 dark:bg-slate-900"
        value={filter}
        onChange={(e) => {
          setFilter(e.target.value);
          setAt(0);
        }}
        onKeyDown={(e) => {
          if (e.key === "ArrowDown") setAt((n) => Math.min(n + 1, choices.length - 1));
          else if (e.key === "ArrowUp") setAt((n) => Math.max(n - 1, 0));
          else if (e.key === "Enter" && chosen) onChoose(chosen.mailbox.id);
          else return;
          e.preventDefault();
        }}
      />
      <ul role="listbox" aria-label={moveTitle(count, t)} className="max-h-80 overflow-y-auto text-sm">
        {choices.map((c) => (
          <li key={c.mailbox.id} role="option" aria-selected={c === chosen} data-qm-move-target={c.mailbox.id} style={{ paddingLeft: 8 + 16 * c.depth }} className={`cursor-default rounded py-1 ${c === chosen ? "bg-blue-100 dark:bg-blue-900/50" : ""}`} onClick={() => onChoose(c.mailbox.id)}>
            {nameOf(c.mailbox)}
          </li>
        ))}
      </ul>
    </Dialog>
  );
}

function PaneNote({ title, text, children }: { title: string; text: string; children?: React.ReactNode }) {
  return (
    <div data-qm-pane-note="" className="flex h-full flex-col items-center justify-center gap-1 p-8 text-center">
      <p className="text-base font-semibold text-slate-800 dark:text-slate-100">{title}</p>
      {text ? <p className="text-sm text-slate-600 dark:text-slate-400">{text}</p> : null}
      {children ? <div className="mt-3 flex gap-2">{children}</div> : null}
    </div>
  );
}

function ListSkeleton() {
  return (
    <div data-qm-list-loading="" aria-busy="true" className="flex-1 animate-pulse space-y-1 p-2">
      {Array.from({ length: 8 }, (_, i) => (
        <div key={i} className="flex gap-3 rounded-lg px-3 py-3">
          <div className="h-8 w-8 rounded-full bg-slate-200 dark:bg-slate-800" />
          <div className="flex-1 space-y-2">
            <div className="h-3 w-1/3 rounded bg-slate-200 dark:bg-slate-800" />
            <div className="h-3 w-2/3 rounded bg-slate-100 dark:bg-slate-900" />
          </div>
        </div>
      ))}
    </div>
  );
}

function ListBroken({ onReload }: { onReload: () => void }) {
  const { m } = useTexts();
  return (
    <div data-qm-list-broken="" role="alert" className="flex flex-1 flex-col items-center justify-center gap-3 p-6 text-center">
      <p className="text-sm text-slate-700 dark:text-slate-300">{m.common.pageFailed.title}</p>
      <Button variant="secondary" onClick={onReload}>{m.common.pageFailed.reload}</Button>
    </div>
  );
}

function PageFooter({ status, t, onRetry }: { status: "idle" | "loading" | "failed"; t: MailTexts; onRetry: () => void }) {
  if (status === "failed") {
    return (
      <div data-qm-page-failed="" role="alert" className="flex flex-col items-center gap-2 px-4 py-5 text-center">
        <p className="text-sm text-slate-700 dark:text-slate-300">{t.loadFailed}</p>
        <Button variant="secondary" onClick={onRetry}>{t.retry}</Button>
      </div>
    );
  }
  if (status === "loading") return <div data-qm-page-loading="" aria-hidden className="mx-auto my-4 h-1 w-16 animate-pulse rounded bg-slate-200 dark:bg-slate-800" />;
  return null;
}

const FILTERS: ListFilter[] = ["all", "unread", "attachments", "flagged"];
const SORTS: SortOrder[] = ["newest", "oldest", "sender", "subject", "size", "flagged"];

// The list header's filter chips: their shape, pressed and not.
const CHIP = "shrink-0 whitespace-nowrap rounded-full px-2.5 py-0.5 text-xs font-medium transition-colors ";
const CHIP_ON = "bg-slate-900 text-white dark:bg-slate-100 dark:text-slate-900";
const CHIP_OFF = "bg-slate-100 text-slate-700 hover:bg-slate-200 dark:bg-slate-800 dark:text-slate-200 dark:hover:bg-slate-700";

function ListHeader({
  title,
  accountLine,
  query,
  total,
  filter,
  onFilter,
  sort,
  conversations,
  onRefresh,
  onNew,
  onFolders,
  narrow,
  onSaveSearch,
  categories,
  categoryNames,
}: {
  title: string;
  accountLine: string | null;
  query: string;
  total: number;
  filter: ListFilter;
  onFilter: (f: ListFilter) => void;
  sort: SortOrder;
  conversations: boolean;
  onRefresh: () => void;
  /** Given where the list header carries "Neue Mail" (neither beside the folder pane nor floating). */
  onNew?: () => void;
  /** Given while the folder pane is a drawer. */
  onFolders?: () => void;
  narrow: boolean;
  /** Given while the search shown is not saved yet. */
  onSaveSearch?: () => void;
  /** The categories in use, offered as filters. */
  categories: readonly CategoryColour[];
  categoryNames: Prefs["categoryNames"];
}) {
  const t = useMailTexts();
  const chosenCategory = filter.startsWith("cat:") ? (categories.find((c) => filter === `cat:${c}`) ?? null) : null;
  const item = "flex cursor-default items-center gap-2 rounded px-3 py-1.5 outline-none data-[highlighted]:bg-slate-100 dark:data-[highlighted]:bg-slate-800";
  const sortMenu = (
    <Dropdown.Portal>
      <Dropdown.Content align="end" sideOffset={4} className="z-50 min-w-52 rounded-lg border border-slate-200 bg-white p-1 text-sm shadow-lg dark:border-slate-700 dark:bg-slate-900 dark:text-slate-100">
        <Dropdown.RadioGroup value={sort} onValueChange={(v) => writePrefs({ sort: v as SortOrder })}>
          {SORTS.map((s) => (
            <Dropdown.RadioItem key={s} value={s} data-qm-sort={s} className={item}>
              <span className="w-3">{s === sort ? "✓" : ""}</span>
              {t.sorts[s]}
            </Dropdown.RadioItem>
          ))}
        </Dropdown.RadioGroup>
        <Dropdown.Separator className="my-1 h-px bg-slate-200 dark:bg-slate-700" />
        <Dropdown.CheckboxItem checked={conversations} onCheckedChange={(on) => writePrefs({ conversations: on })} className={item}>
          <span className="w-3">{conversations ? "✓" : ""}</span>
          {t.view.conversations}
        </Dropdown.CheckboxItem>
        <Dropdown.Item onSelect={onRefresh} className={item}>
          <span className="w-3" />
          {t.view.refresh}
        </Dropdown.Item>
      </Dropdown.Content>
    </Dropdown.Portal>
  );
  return (
    <div className="shrink-0 border-b border-slate-200 px-4 pt-3 pb-2 dark:border-slate-800">
      <div className="flex items-center gap-2">
        {onFolders ? (
          <button
            type="button"
            data-qm-folders-open=""
            aria-label={t.folderPane}
            title={t.folderPane}
            onClick={onFolders}
            className="-ml-1.5 inline-flex h-8 w-8 shrink-0 items-center justify-center rounded-md text-slate-700 hover:bg-slate-100 dark:text-slate-200 dark:hover:bg-slate-800"
          >
            <Folders size={18} aria-hidden />
          </button>
        ) : null}
        <h1 data-qm-list-title="" className="min-w-0 flex-1 truncate text-lg font-semibold tracking-tight">
          {title}
        </h1>
        {onNew ? (
          <button type="button" data-qm-new-mail="" onClick={onNew} className="rounded-md bg-blue-700 px-2.5 py-1 text-sm font-medium text-white hover:bg-blue-800">
            {t.view.newMail}
          </button>
        ) : null}
        {narrow ? null : (
          <Dropdown.Root>
            <Dropdown.Trigger data-qm-sort-menu="" aria-label={t.sort} title={t.sort} className="inline-flex h-8 w-8 items-center justify-center rounded-md text-slate-700 hover:bg-slate-100 dark:text-slate-200 dark:hover:bg-slate-800">
              <ArrowDownUp size={17} aria-hidden />
            </Dropdown.Trigger>
            {sortMenu}
          </Dropdown.Root>
        )}
      </div>
      {accountLine ? (
        <p data-qm-list-account="" className="truncate text-xs text-slate-600 dark:text-slate-400">
          {accountLine}
        </p>
      ) : null}
      {query ? (
        <div className="flex items-center gap-2">
          <p data-qm-list-query="" className="min-w-0 flex-1 truncate text-xs text-slate-600 dark:text-slate-400">
            „{query}“ · {pluralText(total, t.pane.mails)}
          </p>
          {onSaveSearch ? (
            <button type="button" data-qm-save-search="" onClick={onSaveSearch} className="shrink-0 rounded px-1.5 py-0.5 text-xs font-medium text-blue-800 hover:bg-blue-50 dark:text-blue-200 dark:hover:bg-blue-950">
              {t.saveSearch}
            </button>
          ) : null}
        </div>
      ) : null}
      <div role="group" aria-label={t.filter} className="mt-2 flex flex-wrap gap-1.5">
        {(narrow ? FILTERS.filter((f) => f !== "all") : FILTERS).map((f) => (
          <button
            key={f}
            type="button"
            data-qm-filter={f}
            aria-pressed={filter === f}
            onClick={() => onFilter(filter === f ? "all" : f)}
            className={CHIP + (filter === f ? CHIP_ON : CHIP_OFF)}
          >
            {t.filters[f as keyof MailTexts["filters"]]}
          </button>
        ))}
        {categories.length > 0 ? (
          <Dropdown.Root>
            <Dropdown.Trigger
              data-qm-category-filter=""
              aria-pressed={chosenCategory !== null}
              className={"flex items-center gap-1 " + CHIP + (chosenCategory ? CHIP_ON : CHIP_OFF)}
            >
              {chosenCategory ? <span aria-hidden className="h-2 w-2 rounded-full" style={{ background: CATEGORY_CSS[chosenCategory] }} /> : null}
              {chosenCategory ? categoryName(chosenCategory, categoryNames, t) : t.categoryFilter}
            </Dropdown.Trigger>
            <Dropdown.Portal>
              <Dropdown.Content align="start" sideOffset={4} className="z-50 min-w-44 rounded-lg border border-slate-200 bg-white p-1 text-sm shadow-lg dark:border-slate-700 dark:bg-slate-900 dark:text-slate-100">
                {categories.map((c) => (
                  <Dropdown.Item key={c} data-qm-category-choice={c} onSelect={() => onFilter(c === chosenCategory ? "all" : `cat:${c}`)} className={item}>
                    <span aria-hidden className="h-2.5 w-2.5 rounded-full" style={{ background: CATEGORY_CSS[c] }} />
                    <span className="flex-1">{categoryName(c, categoryNames, t)}</span>
                    <span className="w-3">{c === chosenCategory ? "✓" : ""}</span>
                  </Dropdown.Item>
                ))}
              </Dropdown.Content>
            </Dropdown.Portal>
          </Dropdown.Root>
        ) : null}
        {narrow ? (
          <Dropdown.Root>
            <Dropdown.Trigger data-qm-sort-chip="" aria-label={t.sort} className={"ml-auto flex items-center gap-1 " + CHIP + CHIP_OFF}>
              <ArrowDownUp size={12} aria-hidden />
              {t.sorts[sort]}
            </Dropdown.Trigger>
            {sortMenu}
          </Dropdown.Root>
        ) : null}
      </div>
    </div>
  );
}

/** What a folder's menu offers. */
type FolderOperation = "subfolder" | "rename" | "empty" | "delete" | "read" | "export";

function FolderPane({
  drawer,
  top,
  mailboxes,
  failed,
  current,
  quota,
  accounts,
  account,
  ownUnread,
  unified,
  onUnified,
  onAccount,
  onChoose,
  onDropMails,
  onOperation,
  onNewFolder,
  onRetry,
  savedSearches,
  activeQuery,
  onSearch,
  onRemoveSearch,
  onHeld,
}: {
  mailboxes: readonly Mailbox[];
  failed: boolean;
  current: string | null;
  quota: { used: number; limit: number } | null;
  accounts: readonly OtherAccount[];
  account: string | null;
  ownUnread: number;
  unified: boolean;
  onUnified: () => void;
  onAccount: (id: string | null) => void;
  onChoose: (id: string) => void;
  onDropMails: (box: Mailbox, ids: string[]) => void;
  onOperation: (box: Mailbox, kind: FolderOperation) => void;
  onNewFolder: () => void;
  onRetry: () => void;
  savedSearches: readonly SavedSearch[];
  activeQuery: string;
  onSearch: (q: string) => void;
  onRemoveSearch: (index: number) => void;
  /** Opens the mails held back by the mail check (own account only). */
  onHeld?: () => void;
  /** Shown in the drawer of narrower windows instead of beside the list. */
  drawer: boolean;
  /** Above the tree: the new-mail split button of wide windows. */
  top: ReactNode;
}) {
  const t = useMailTexts();
  const nodes = useMemo(() => flattenTree(folderTree(mailboxes)), [mailboxes]);
  const roles = nodes.filter((n) => n.depth === 0 && n.role);
  const others = nodes.filter((n) => !(n.depth === 0 && n.role));
  const groups: [string, OtherAccount[]][] = [
    [t.view.sharedMailboxes, accounts.filter((a) => !isExternal(a))],
    [t.view.otherAccounts, accounts.filter(isExternal)],
  ];
  const tree = (
    <div data-qm-account-tree="">
        {failed && mailboxes.length === 0 ? (
          <div data-qm-folders-failed="" className="space-y-2 px-2">
            {Array.from({ length: 5 }, (_, i) => <div key={i} className="h-6 animate-pulse rounded bg-slate-200 dark:bg-slate-800" />)}
            <button type="button" onClick={onRetry} className="sr-only">{t.retry}</button>
          </div>
        ) : null}
        <ul className="space-y-0.5">
          {roles.map((n) => <FolderItem key={n.mailbox.id} node={n} current={current} onChoose={onChoose} onDropMails={onDropMails} onOperation={onOperation} />)}
        </ul>
        {onHeld ? (
          <button type="button" data-qm-held-entry="" onClick={onHeld} className={"mt-0.5 flex w-full items-center gap-2 rounded-md px-3 py-1.5 text-left text-sm " + FOLDER_IDLE}>
            <ShieldAlert size={16} aria-hidden className="shrink-0 opacity-70" />
            <span className="min-w-0 flex-1 truncate">{t.view.held}</span>
          </button>
        ) : null}
        {savedSearches.length > 0 ? (
          <div data-qm-saved-searches="">
            <h2 className="px-3 pt-4 pb-1 text-[11px] font-semibold tracking-wider text-slate-600 uppercase dark:text-slate-400">{t.savedSearches}</h2>
            <ul className="space-y-0.5">
              {savedSearches.map((s, i) => (
                <li key={`${i}:${s.q}`} className="group relative">
                  <button
                    type="button"
                    data-qm-saved-search={s.q}
                    aria-current={activeQuery === s.q.trim() ? "page" : undefined}
                    onClick={() => onSearch(s.q)}
                    className={"flex w-full items-center gap-2 rounded-md py-1.5 pr-8 pl-3 text-left text-sm " + (activeQuery === s.q.trim() ? FOLDER_ACTIVE : FOLDER_IDLE)}
                  >
                    <Search size={14} aria-hidden className="shrink-0 opacity-70" />
                    <span className="min-w-0 flex-1 truncate">{s.name}</span>
                  </button>
                  <button
                    type="button"
                    data-qm-remove-search={s.q}
                    aria-label={fillPlaceholders(t.removeSearch, { name: s.name })}
                    title={fillPlaceholders(t.removeSearch, { name: s.name })}
                    onClick={() => onRemoveSearch(i)}
                    className="absolute top-1 right-1 hidden h-6 w-6 items-center justify-center rounded text-slate-700 group-hover:inline-flex hover:bg-slate-300/60 focus-visible:inline-flex dark:text-slate-200 dark:hover:bg-slate-700"
                  >
                    <X size={14} aria-hidden />
                  </button>
                </li>
              ))}
            </ul>
          </div>
        ) : null}
        <div className="flex items-center justify-between pt-4 pr-1 pb-1 pl-3">
          <h2 className="text-[11px] font-semibold tracking-wider text-slate-600 uppercase dark:text-slate-400">{t.folderPane}</h2>
          <button
            type="button"
            data-qm-new-folder=""
            title={t.newFolder}
            aria-label={t.newFolder}
            onClick={onNewFolder}
            className="inline-flex h-6 w-6 items-center justify-center rounded text-slate-700 hover:bg-slate-200/60 dark:text-slate-200 dark:hover:bg-slate-800"
          >
            <FolderPlus size={14} aria-hidden />
          </button>
        </div>
        <ul className="space-y-0.5">
          {others.map((n) => <FolderItem key={n.mailbox.id} node={n} current={current} onChoose={onChoose} onDropMails={onDropMails} onOperation={onOperation} />)}
        </ul>
    </div>
  );
  return (
    <nav
      data-qm-folder-pane=""
      aria-label={t.folderPane}
      className={drawer ? "-mx-4 flex max-h-[70vh] flex-col" : "flex w-[236px] shrink-0 flex-col border-r border-slate-200 bg-slate-50/70 dark:border-slate-800 dark:bg-slate-900/40"}
    >
      <div className="min-h-0 flex-1 overflow-y-auto px-2 py-3">
        {top}
        {accounts.length === 0 ? (
          tree
        ) : (
          <>
            <button
              type="button"
              data-qm-unified=""
              aria-current={unified ? "page" : undefined}
              onClick={onUnified}
              className={"mb-2 flex w-full items-center gap-2 rounded-md px-3 py-1.5 text-left text-sm " + (unified ? FOLDER_ACTIVE : FOLDER_IDLE)}
            >
              <span className="min-w-0 flex-1 truncate">{t.view.allInboxes}</span>
            </button>
            <AccountEntry id={null} title={t.ownMailbox} unread={ownUnread} active={account === null} onAccount={onAccount} />
            {account === null ? tree : null}
            {groups.map(([heading, members]) =>
              members.length === 0 ? null : (
                <div key={heading}>
                  <h2 className="px-3 pt-4 pb-1 text-[11px] font-semibold tracking-wider text-slate-600 uppercase dark:text-slate-400">{heading}</h2>
                  {members.map((a) => (
                    <div key={a.id}>
                      <AccountEntry id={a.id} title={a.label || a.name} unread={a.unread} active={account === a.id} onAccount={onAccount} />
                      {account === a.id ? tree : null}
                    </div>
                  ))}
                </div>
              ),
            )}
          </>
        )}
      </div>
      <div className="border-t border-slate-200 px-2 py-2 dark:border-slate-800">
        <button
          type="button"
          data-qm-add-account-entry=""
          onClick={() => accountAction("add")}
          className={"flex w-full items-center gap-2 rounded-md px-3 py-1.5 text-left text-sm " + FOLDER_IDLE}
        >
          <UserPlus size={14} aria-hidden className="shrink-0 opacity-70" />
          {t.addAccount}
        </button>
      </div>
      {quota ? (
        <div data-qm-quota="" className="border-t border-slate-200 px-4 py-3 dark:border-slate-800">
          <div className="h-1.5 overflow-hidden rounded-full bg-slate-200 dark:bg-slate-800">
            <div className={`h-full rounded-full ${quotaShare(quota) >= 90 ? "bg-red-600" : "bg-blue-600"}`} style={{ width: `${quotaShare(quota)}%` }} />
          </div>
          <p className="mt-1.5 text-xs text-slate-600 dark:text-slate-400">
            {fillPlaceholders(t.quota, { used: formatSize(quota.used), limit: formatSize(quota.limit) })}
          </p>
        </div>
      ) : null}
    </nav>
  );
}

const FOLDER_ACTIVE = "bg-blue-100 font-semibold text-blue-900 dark:bg-blue-900/50 dark:text-blue-100";
const FOLDER_IDLE = "text-slate-800 hover:bg-slate-200/60 dark:text-slate-200 dark:hover:bg-slate-800";

/** An account in the folder pane: its unread count while another one is shown. */
function AccountEntry({ id, title, unread, active, onAccount }: { id: string | null; title: string; unread: number; active: boolean; onAccount: (id: string | null) => void }) {
  return (
    <button
      type="button"
      data-qm-account={id ?? OWN_ACCOUNT_KEY}
      aria-current={active ? "true" : undefined}
      onClick={() => onAccount(id)}
      className="flex w-full items-center gap-2 rounded-md px-3 py-1.5 text-left text-[13px] font-semibold text-slate-900 hover:bg-slate-200/60 dark:text-slate-100 dark:hover:bg-slate-800"
    >
      <span className="min-w-0 flex-1 truncate">{title}</span>
      {!active && unread > 0 ? <span className="text-xs font-normal text-slate-600 tabular-nums dark:text-slate-400">{unread}</span> : null}
    </button>
  );
}

function FolderItem({
  node,
  current,
  onChoose,
  onDropMails,
  onOperation,
}: {
  node: FolderNode;
  current: string | null;
  onChoose: (id: string) => void;
  onDropMails: (box: Mailbox, ids: string[]) => void;
  onOperation: (box: Mailbox, kind: FolderOperation) => void;
}) {
  const t = useMailTexts();
  const box = node.mailbox;
  const name = folderName(box, t);
  const count = node.role === "drafts" ? (box.totalEmails ?? 0) : (box.unreadEmails ?? 0);
  const active = box.id === current;
  const operations: { kind: FolderOperation; label: string }[] = [{ kind: "subfolder", label: t.newSubfolder }];
  if (!node.role) operations.push({ kind: "rename", label: t.renameFolder });
  if ((box.unreadEmails ?? 0) > 0) operations.push({ kind: "read", label: t.view.allRead });
  if ((node.role === "trash" || node.role === "junk") && (box.totalEmails ?? 0) > 0) operations.push({ kind: "empty", label: t.emptyFolder });
  if (!node.role) operations.push({ kind: "delete", label: t.deleteFolder });
  operations.push({ kind: "export", label: t.exportFolder });
  const item = "cursor-default rounded px-3 py-1.5 outline-none data-[highlighted]:bg-slate-100 dark:data-[highlighted]:bg-slate-800";
  return (
    <li className="group relative" style={{ paddingLeft: node.depth > 0 ? 16 * node.depth : 0 }}>
      <button
        type="button"
        data-qm-folder={box.id}
        aria-current={active ? "page" : undefined}
        onClick={() => onChoose(box.id)}
        onDragOver={(e) => {
          if (!e.dataTransfer.types.includes(MAILS_TYPE)) return;
          e.preventDefault();
          e.dataTransfer.dropEffect = "move";
        }}
        onDrop={(e) => {
          e.preventDefault();
          onDropMails(box, droppedIds(e.dataTransfer.getData(MAILS_TYPE)));
        }}
        className={
          "flex w-full items-center gap-2 rounded-md px-3 py-1.5 text-left text-sm " +
          (active ? FOLDER_ACTIVE : FOLDER_IDLE)
        }
      >
        <span className="min-w-0 flex-1 truncate">{name}</span>
        {count > 0 ? <span className={`text-xs tabular-nums ${active ? "" : "text-slate-600 dark:text-slate-400"} ${operations.length ? "group-hover:invisible" : ""}`}>{count}</span> : null}
      </button>
      {operations.length > 0 ? (
        <Dropdown.Root>
          <Dropdown.Trigger
            data-qm-folder-menu={box.id}
            aria-label={fillPlaceholders(t.folderMenu, { name })}
            className="absolute top-1 right-1 hidden h-6 w-6 items-center justify-center rounded text-slate-700 group-hover:inline-flex hover:bg-slate-300/60 focus-visible:inline-flex data-[state=open]:inline-flex dark:text-slate-200 dark:hover:bg-slate-700"
          >
            <Ellipsis size={14} aria-hidden />
          </Dropdown.Trigger>
          <Dropdown.Portal>
            <Dropdown.Content align="start" sideOffset={4} className="z-50 min-w-48 rounded-lg border border-slate-200 bg-white p-1 text-sm shadow-lg dark:border-slate-700 dark:bg-slate-900 dark:text-slate-100">
              {operations.map((o) => (
                <Dropdown.Item key={o.kind} data-qm-folder-op={o.kind} onSelect={() => onOperation(box, o.kind)} className={item}>
                  {o.label}
                </Dropdown.Item>
              ))}
            </Dropdown.Content>
          </Dropdown.Portal>
        </Dropdown.Root>
      ) : null}
    </li>
  );
}

// ---------------------------------------------------------------------------
// New-mail notifications

/** Moves another account's mail to that account's archive, the view staying where it is. */
async function archiveElsewhere(account: string | null, mailId: string, boxes: CheckedBoxes): Promise<void> {
  const key = account ?? "";
  let archive = boxes.get(key)?.archive;
  if (!archive) {
    const list = ((await jmapCall(inboxCalls(), account)).get("m")?.args.list as Mailbox[] | undefined) ?? [];
    archive = roleMailbox(list, "archive")?.id ?? null;
    boxes.set(key, { inbox: roleMailbox(list, "inbox")?.id ?? null, archive });
  }
  if (archive) await jmapCall([["Email/set", { update: { [mailId]: { mailboxIds: { [archive]: true } } } }, "s"]], account);
}

/** The inbox and archive of each account the new-mail check looked at (asked once). */
type CheckedBoxes = Map<string, { inbox: string | null; archive: string | null }>;

/**
 * The new-mail check of the own account and every external one: at start,
 * every 30 s and after a push; gives the check for the refresh.
 */
function useNewMailCheck(account: string | null, mailboxId: string | null, query: string, externals: readonly string[], boxes: CheckedBoxes) {
  const t = useMailTexts();
  const marks = useRef(new Map<string, NotifyMark | undefined>());
  const looking = useRef({ account, mailboxId, query });
  looking.current = { account, mailboxId, query };
  const accounts = useRef(externals);
  accounts.current = externals;
  const running = useRef(false);

  const checkAccount = useCallback(
    async (checked: string | null, quiet: boolean) => {
      const key = checked ?? "";
      let known = boxes.get(key);
      if (known === undefined) {
        const list = ((await jmapCall(inboxCalls(), checked)).get("m")?.args.list as Mailbox[] | undefined) ?? [];
        known = { inbox: roleMailbox(list, "inbox")?.id ?? null, archive: roleMailbox(list, "archive")?.id ?? null };
        boxes.set(key, known);
      }
      const inbox = known.inbox;
      if (!inbox) return;
      const results = await jmapCall(newestCalls(inbox), checked);
      const mails = (results.get("g")?.args.list as NotifyMail[] | undefined) ?? [];
      const had = marks.current.has(key);
      const mark = marks.current.get(key);
      marks.current.set(key, nextMark(mark, mails));
      if (!had || !mark || quiet) return;
      const seen = looking.current;
      const seeing =
        seen.account === checked && !seen.query && seen.mailboxId === inbox && document.visibilityState === "visible" && document.hasFocus();
      if (seeing) return;
      for (const mail of freshMails(mark, mails)) {
        const { title, body } = notificationText(mail, t.unknown, t.noSubject);
        await showNotification(notificationId(checked, mail.id), title, body, t.reply, t.archiveAction);
      }
    },
    [t, boxes],
  );

  const check = useCallback(async () => {
    if (running.current) return;
    const prefs = readPrefs();
    if (!(await notifiesNewMail(prefs))) return;
    running.current = true;
    try {
      const quiet = isQuietNow(new Date(), prefs);
      for (const checked of [null, ...accounts.current]) await checkAccount(checked, quiet).catch(() => undefined);
    } finally {
      running.current = false;
    }
  }, [checkAccount]);

  useEffect(() => {
    void check();
    const timer = setInterval(() => void check(), REFRESH_MS);
    return () => clearInterval(timer);
  }, [check]);
  return check;
}

/** "Erledigt" or the assignee, for rows of a shared mailbox. */
function teamMarkOf(rowAccount: string | null | undefined, keywords: Record<string, boolean> | null | undefined): string | null {
  return rowAccount && !isExternalAccount(rowAccount) ? rowTeamMark(keywords) : null;
}

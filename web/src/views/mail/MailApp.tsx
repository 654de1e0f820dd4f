// The mail view: folder pane, message list and reading pane, with periodic
// and pushed refreshes, new-mail notifications and folder operations.

import * as Dropdown from "@radix-ui/react-dropdown-menu";
import { ArrowDownUp, Ellipsis, FolderPlus } from "lucide-react";
import { lazy, Suspense, useCallback, useEffect, useMemo, useRef, useState, type KeyboardEvent } from "react";
import { VirtualList, type VirtualListHandle } from "../../components/list/VirtualList";
import { Button } from "../../components/ui/button";
import { useConfirm } from "../../components/ui/confirm";
import { Toast } from "../../components/ui/toast";
import { ApiError, blobUrl, jmapCall, jmapErrorText, offerDownload, type JmapCallTriple } from "../../lib/api";
import { useFeatures, useUser } from "../../lib/contexts";
import { COMPOSE_CHANNEL, readLocal } from "../../lib/storage-keys";
import { composeSlot, mailActionSlot, showNotification } from "../../lib/bridge";
import { emit, listen } from "../../lib/events";
import { commandOfKeyEvent } from "../../lib/keymaps";
import { isQuietNow, readPrefs, useNotifyMail as notifiesNewMail, usePrefs, writePrefs, type SortOrder } from "../../lib/prefs";
import { endSplash } from "../../lib/splash";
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
import { collapses, listRows, type ListFilter, type ListView, type MailEntry } from "./list-engine";
import { archiveFolder, flattenTree, folderTree, mailboxCalls, quotaOf, quotaShare, roleMailbox, type FolderNode, type Mailbox } from "./mailboxes";
import { freshMails, inboxCalls, newestCalls, nextMark, notificationText, splitNotificationId, type NotifyMail, type NotifyMark } from "./notify-check";
import type { ComposeHostApi } from "../compose/ComposeHost";
import type { ComposeRequest } from "../compose/compose-request";
import { ALIVE_KEY, editedElsewhere, newToken, windowAlive, type WindowMessage } from "../compose/popout-logic";
import { parseMailto } from "../compose/reply-logic";
import { emptyRequest } from "../compose/compose-request";
import { loadSignatures } from "../compose/signature-store";
import { outsideFiles, outsideRequest, uploadOutsideFiles } from "../compose/outside-files";
import { moveChoices, moveTitle, unsubscribeTarget } from "./actions-logic";
import { Dialog } from "../../components/ui/dialog";
import { openCalls, type OpenMail } from "./reading";
import { ReadingPane, type PaneActions } from "./ReadingPane";
import { draftRequest, forwardAsAttachmentRequest, forwardRequest, replyRequest, unsubscribeRequest } from "./reply-request";
import { useMailActions, type ActionNotice } from "./use-mail-actions";
import { ListRowView } from "./MessageRow";
import { useMailTexts, type MailTexts } from "./texts";
import { useMailList } from "./use-mail-list";

export const REFRESH_MS = 30_000;
export const PUSH_SETTLE_MS = 800;

type Notice = ActionNotice;

const ComposeHost = lazy(() => import("../compose/ComposeHost").then((m) => ({ default: m.ComposeHost })));

type Identity = { id: string; email: string; name: string; htmlSignature?: string | null; textSignature?: string | null };

/** The mail view; with `messageId` the single message of a message window. */
export function MailApp({ messageId }: { messageId?: string }) {
  useEffect(endSplash, []);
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
        <ReadingPane
          mailId={id}
          account={null}
          mailboxes={mailboxes}
          currentMailboxId={null}
          onOpen={() => undefined}
          onFailed={setFailed}
          onChanged={() => undefined}
          archiveId={archiveFolder(mailboxes)?.id}
        />
      )}
    </section>
  );
}

function MailView() {
  const t = useMailTexts();
  const prefs = usePrefs();
  const { submitted } = useSearch();
  const account: string | null = null;
  const [mailboxes, setMailboxes] = useState<Mailbox[]>([]);
  const [boxesFailed, setBoxesFailed] = useState(false);
  const [quota, setQuota] = useState<{ used: number; limit: number } | null>(null);
  const [mailboxId, setMailboxId] = useState<string | null>(null);
  const [filter, setFilter] = useState<ListFilter>("all");
  const [openId, setOpenId] = useState<string | null>(null);
  const [selection, setSelection] = useState<{ ids: ReadonlySet<string>; anchor: string | null }>({ ids: new Set(), anchor: null });
  const [pending, setPending] = useState<ReadonlySet<string>>(new Set());
  const [notice, setNotice] = useState<Notice | null>(null);
  const [identity, setIdentity] = useState<Identity | null>(null);
  const [compose, setCompose] = useState<{ request: ComposeRequest; key: number } | null>(null);
  const [moving, setMoving] = useState<string[] | null>(null);
  // The folder being named: a new one (under `parentId`) or one renamed.
  const [naming, setNaming] = useState<{ parentId: string | null } | { box: Mailbox } | null>(null);
  const composeHost = useRef<ComposeHostApi>(null);
  const features = useFeatures();
  const user = useUser();
  const [ask, confirmElement] = useConfirm();
  const listRef = useRef<VirtualListHandle>(null);
  const listBox = useRef<HTMLDivElement>(null);

  const loadMailboxes = useCallback(async (choose: boolean) => {
    try {
      const results = await jmapCall(mailboxCalls(), account, ["q"]);
      const list = (results.get("m")?.args.list as Mailbox[] | undefined) ?? [];
      if (list.length === 0) throw new Error("no mailboxes");
      setMailboxes(list);
      setBoxesFailed(false);
      setQuota(quotaOf((results.get("q")?.args.list as Record<string, unknown>[] | undefined) ?? []));
      const identities = results.get("i")?.args.list;
      if (Array.isArray(identities)) {
        emit("qm:own-identities", identities);
        const first = identities[0] as Identity | undefined;
        if (first && typeof first.id === "string") setIdentity((known) => known ?? { ...first, name: first.name ?? "" });
      }
      const inbox = roleMailbox(list, "inbox");
      if (inbox) emit("qm:mail-unread", inbox.unreadEmails ?? 0);
      if (choose) setMailboxId((current) => (current && list.some((m) => m.id === current) ? current : (inbox ?? list[0]).id));
    } catch {
      if (choose) setBoxesFailed(true);
    }
  }, []);

  useEffect(() => {
    void loadMailboxes(true);
  }, [loadMailboxes]);

  const mailbox = mailboxes.find((m) => m.id === mailboxId);
  const query = submitted.trim();
  const view: ListView | null = mailboxId || query ? { mailboxId, query, filter, sort: prefs.sort } : null;
  const collapse = collapses(prefs.conversations, query, mailbox?.role);

  const onUnsupportedSort = useCallback(() => {
    writePrefs({ sort: "newest" });
    setNotice({ text: t.sortFallback, tone: "info" });
  }, [t]);
  const onError = useCallback((text: string | null) => setNotice({ text: text ?? t.loadFailed, tone: "error" }), [t]);
  const { list, setList, status, pageStatus, load, loadMore, retryPage, sync, requests } = useMailList({
    account,
    view,
    collapse,
    onUnsupportedSort,
    onError,
  });
  const listRef2 = useRef(list);
  listRef2.current = list;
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
          setNotice({ text: "Die vorige Nachricht ließ sich nicht sichern. Senden oder verwerfen Sie sie zuerst.", tone: "error" });
          return;
        }
        if (state === "saved" || state === "kept") setNotice({ text: "Die vorige Nachricht liegt in den Entwürfen.", tone: "info" });
      }
    }
    setCompose((c) => ({ request, key: (c?.key ?? 0) + 1 }));
  }, []);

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
        !(await ask({ title: "In einem eigenen Fenster geöffnet", text: "Er ist schon in einem eigenen Fenster offen. Öffnen Sie ihn dort, sonst entstehen zwei Entwürfe.", action: "Trotzdem hier öffnen" }))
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
  };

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

  // A new view clears the open mail and the selection.
  const viewKey = JSON.stringify([mailboxId, query, filter, prefs.sort]);
  useEffect(() => {
    setOpenId(null);
    setSelection({ ids: new Set(), anchor: null });
  }, [viewKey]);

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
  const notify = useNewMailCheck(account, mailboxId, query, mailboxes);
  const refresh = useCallback(() => {
    void loadMailboxes(false);
    if (!query) void sync();
    void notify();
  }, [loadMailboxes, sync, query, notify]);
  useEffect(() => {
    const timer = setInterval(() => {
      if (document.visibilityState === "visible") refresh();
    }, REFRESH_MS);
    let settle: ReturnType<typeof setTimeout> | undefined;
    const stop = listen("qm:mail-changed", () => {
      clearTimeout(settle);
      settle = setTimeout(refresh, PUSH_SETTLE_MS);
    });
    return () => {
      clearInterval(timer);
      clearTimeout(settle);
      stop();
    };
  }, [refresh]);

  useNotificationActions(account, mailboxes, setOpenId, refresh);

  const open = useCallback((id: string) => {
    setOpenId(id);
    setSelection({ ids: new Set(), anchor: id });
    listRef.current?.reveal(id);
  }, []);

  const focusList = useCallback(() => {
    const row = listBox.current?.querySelector<HTMLElement>("[data-qm-row][tabindex='0']");
    if (row) row.focus();
    else listBox.current?.focus();
  }, []);

  const onRowClick = (entry: MailEntry, event: React.MouseEvent) => {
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
    const ids = new Set(selection.ids);
    if (ids.has(id)) ids.delete(id);
    else ids.add(id);
    setSelection({ ids, anchor: id });
  };
  const handlers = useRef({ onRowClick, toggle });
  handlers.current = { onRowClick, toggle };
  const rowClick = useCallback((entry: MailEntry, event: React.MouseEvent) => handlers.current.onRowClick(entry, event), []);
  const rowToggle = useCallback((id: string) => handlers.current.toggle(id), []);


  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    const target = event.target as HTMLElement;
    if (target.closest("input, textarea, select, [contenteditable='true'], [role='dialog'], [role='menu'], [role='listbox']")) return;
    if (event.key === "Escape" && selection.ids.size > 0) {
      setSelection({ ids: new Set(), anchor: null });
      return;
    }
    if ((event.ctrlKey || event.metaKey) && event.key.toLowerCase() === "a") {
      event.preventDefault();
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
      if (next) {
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
      void openCompose(emptyRequest());
    }
  };

  // Folder operations: the ids in pages of 500, writes in chunks of 200, the list waits meanwhile.
  const folderOperation = async (box: Mailbox, kind: "empty" | "delete" | "read") => {
    const call = (calls: JmapCallTriple[]) => jmapCall(calls, account);
    const trashId = roleMailbox(mailboxes, "trash")?.id;
    if (kind === "delete" && mailboxes.some((m) => m.parentId === box.id)) {
      setNotice({ text: "Der Ordner hat Unterordner. Bitte diese zuerst löschen oder verschieben.", tone: "error" });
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
      yes = await ask({ title: `${folderName(box, t)} leeren`, text: fillPlaceholders(t.destroyForGood, { count }), action: t.emptyFolder });
    } else if (kind === "delete") {
      const effect = folderDeleteEffect(trashId, box.id);
      const text = deleteFolderQuestion(box.name, ids.length, effect, { counted: count, toTrash: t.toTrash, destroyForGood: t.destroyForGood });
      yes = await ask({ title: t.deleteFolder, text, action: t.deleteFolder });
    }
    focusList();
    if (!yes) return;
    const end = requests.operation();
    if (box.id === mailboxId) setPending(new Set(ids));
    try {
      if (kind === "read") {
        const unread = await allUnread(call, box.id);
        await writeAll(call, unread, { "keywords/$seen": true });
        setNotice({ text: `${pluralText(unread.length, t.pane.mails)} als gelesen markiert`, tone: "info" });
      } else if (kind === "empty") {
        const gone = await writeAll(call, ids, "destroy");
        setNotice({ text: `${pluralText(gone.length, t.pane.mails)} endgültig gelöscht`, tone: "info" });
      } else {
        const effect = folderDeleteEffect(trashId, box.id);
        if (effect === "trash" && trashId) await writeAll(call, ids, { mailboxIds: { [trashId]: true } });
        await call([["Mailbox/set", { destroy: [box.id], onDestroyRemoveEmails: effect === "destroy" }, "d"]]);
        setNotice({ text: "Ordner gelöscht", tone: "info" });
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
        const response = await fetch(blobUrl(mail.blobId, names[i], "message/rfc822", false, account));
        if (!response.ok) throw new Error(String(response.status));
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

  const title = query ? "Suchergebnisse" : mailbox ? folderName(mailbox, t) : t.folders.inbox;
  useEffect(() => {
    document.title = title;
  }, [title]);

  return (
    <section data-qm-view="mail" className="flex h-full min-h-0 bg-white text-slate-900 dark:bg-slate-950 dark:text-slate-100">
      <FolderPane
        mailboxes={mailboxes}
        failed={boxesFailed}
        current={query ? null : mailboxId}
        quota={quota}
        onChoose={(id) => {
          setMailboxId(id);
          setFilter("all");
        }}
        onOperation={(box, kind) => {
          if (kind === "subfolder") setNaming({ parentId: box.id });
          else if (kind === "rename") setNaming({ box });
          else if (kind === "export") void exportFolder(box);
          else void folderOperation(box, kind);
        }}
        onNewFolder={() => setNaming({ parentId: null })}
        onRetry={() => void loadMailboxes(true)}
      />
      <div
        ref={listBox}
        data-qm-message-list=""
        onKeyDown={onKeyDown}
        className="flex w-[min(420px,40%)] min-w-[300px] shrink-0 flex-col border-r border-slate-200 dark:border-slate-800"
      >
        <ListHeader title={title} query={query} total={list.total} filter={filter} onFilter={setFilter} sort={prefs.sort} conversations={prefs.conversations} onNew={() => void openCompose(emptyRequest())} onRefresh={() => {
          void loadMailboxes(false);
          void load();
        }} />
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
          <VirtualList
            ref={listRef}
            items={rows}
            resetKey={viewKey}
            className="min-h-0 flex-1"
            onNearEnd={() => void loadMore()}
            loadedMore={list.entries.length}
            newLabel={(n) => pluralText(n, { one: "{n} neue Mail", other: "{n} neue Mails" })}
            render={(row) => (
              <ListRowView
                row={row}
                t={t}
                sentLike={mailbox?.role === "sent" || mailbox?.role === "drafts"}
                compact={prefs.density === "compact"}
                threadCount={collapse && row.kind === "row" ? (list.threadCounts[row.entry.threadId ?? ""] ?? 1) : 1}
                open={row.kind === "row" && row.entry.id === openId}
                selected={row.kind === "row" && selection.ids.has(row.entry.id)}
                selecting={selection.ids.size > 0}
                focusable={row.kind === "row" && (row.entry.id === openId || (!openId && row.entry.id === entries[0]?.id))}
                onClick={rowClick}
                onToggle={rowToggle}
              />
            )}
            footer={<PageFooter status={pageStatus} t={t} onRetry={retryPage} />}
          />
        )}
      </div>
      <div data-qm-pane-column="" className="flex min-w-0 flex-1 flex-col">
        {selection.ids.size > 1 ? (
          <PaneNote title={fillPlaceholders(t.pane.selected, { n: selection.ids.size })} text={t.pane.selectedText} />
        ) : openId ? (
          <ReadingPane
            mailId={openId}
            account={account}
            mailboxes={mailboxes}
            currentMailboxId={mailboxId}
            archiveId={archiveFolder(mailboxes)?.id}
            actions={paneActions}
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
      {compose && identity && mailboxes.length > 0 ? (
        <div data-qm-compose-panel="" className="fixed right-4 bottom-4 z-30 flex h-[min(640px,90vh)] w-[min(720px,95vw)] flex-col overflow-hidden rounded-lg border border-slate-300 bg-white shadow-2xl">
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
          onClose={() => setMoving(null)}
          onChoose={(target) => {
            const ids = moving;
            setMoving(null);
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
      {confirmElement}
      {notice ? <Toast message={notice.text} tone={notice.tone} action={notice.action} onClose={() => setNotice(null)} /> : null}
    </section>
  );
}


async function allUnread(call: (calls: JmapCallTriple[]) => Promise<Map<string, { args: Record<string, unknown> }>>, mailboxId: string): Promise<string[]> {
  const ids: string[] = [];
  for (let position = 0; ; position += 500) {
    const answer = await call([["Email/query", { filter: { inMailbox: mailboxId, notKeyword: "$seen" }, position, limit: 500 }, "q"]]);
    const page = (answer.get("q")?.args.ids as string[] | undefined) ?? [];
    ids.push(...page);
    if (page.length < 500) return ids;
  }
}

function folderName(box: Mailbox, t: MailTexts): string {
  const role = box.role as keyof MailTexts["folders"] | undefined;
  return role && t.folders[role] ? t.folders[role] : box.name;
}

function MoveDialog({ count, mailboxes, currentId, nameOf, onClose, onChoose }: { count: number; mailboxes: readonly Mailbox[]; currentId: string | null; nameOf: (box: Mailbox) => string; onClose: () => void; onChoose: (id: string) => void }) {
  const [filter, setFilter] = useState("");
  const [at, setAt] = useState(0);
  const choices = moveChoices(mailboxes, currentId, filter, nameOf);
  const chosen = choices[Math.min(at, choices.length - 1)];
  return (
    <Dialog open onClose={onClose} title={moveTitle(count)} mark="data-qm-move-dialog">
      <input
        aria-label="Ordner suchen"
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
      <ul role="listbox" aria-label={moveTitle(count)} className="max-h-80 overflow-y-auto text-sm">
        {choices.map((c) => (
          <li key={c.mailbox.id} role="option" aria-selected={c === chosen} data-qm-move-target={c.mailbox.id} style={{ paddingLeft: 8 + 16 * c.depth }} className={`cursor-default rounded py-1 ${c === chosen ? "bg-blue-100 dark:bg-blue-900/50" : ""}`} onClick={() => onChoose(c.mailbox.id)}>
            {nameOf(c.mailbox)}
          </li>
        ))}
      </ul>
    </Dialog>
  );
}

function PaneNote({ title, text }: { title: string; text: string }) {
  return (
    <div data-qm-pane-note="" className="flex h-full flex-col items-center justify-center gap-1 p-8 text-center">
      <p className="text-base font-semibold text-slate-800 dark:text-slate-100">{title}</p>
      {text ? <p className="text-sm text-slate-600 dark:text-slate-400">{text}</p> : null}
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

function ListHeader({
  title,
  query,
  total,
  filter,
  onFilter,
  sort,
  conversations,
  onRefresh,
  onNew,
}: {
  title: string;
  query: string;
  total: number;
  filter: ListFilter;
  onFilter: (f: ListFilter) => void;
  sort: SortOrder;
  conversations: boolean;
  onRefresh: () => void;
  onNew: () => void;
}) {
  const t = useMailTexts();
  const item = "flex cursor-default items-center gap-2 rounded px-3 py-1.5 outline-none data-[highlighted]:bg-slate-100 dark:data-[highlighted]:bg-slate-800";
  return (
    <div className="shrink-0 border-b border-slate-200 px-4 pt-3 pb-2 dark:border-slate-800">
      <div className="flex items-center gap-2">
        <h1 data-qm-list-title="" className="min-w-0 flex-1 truncate text-lg font-semibold tracking-tight">
          {title}
        </h1>
        <button type="button" data-qm-new-mail="" onClick={onNew} className="rounded-md bg-blue-700 px-2.5 py-1 text-sm font-medium text-white hover:bg-blue-800">
          Neue Mail
        </button>
        <Dropdown.Root>
          <Dropdown.Trigger data-qm-sort-menu="" aria-label={t.sort} title={t.sort} className="inline-flex h-8 w-8 items-center justify-center rounded-md text-slate-700 hover:bg-slate-100 dark:text-slate-200 dark:hover:bg-slate-800">
            <ArrowDownUp size={17} aria-hidden />
          </Dropdown.Trigger>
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
                Als Unterhaltungen anzeigen
              </Dropdown.CheckboxItem>
              <Dropdown.Item onSelect={onRefresh} className={item}>
                <span className="w-3" />
                Aktualisieren
              </Dropdown.Item>
            </Dropdown.Content>
          </Dropdown.Portal>
        </Dropdown.Root>
      </div>
      {query ? (
        <p className="truncate text-xs text-slate-600 dark:text-slate-400">
          „{query}“ · {fillPlaceholders(t.hits, { n: total })}
        </p>
      ) : null}
      <div role="group" aria-label={t.filter} className="mt-2 flex gap-1.5">
        {FILTERS.map((f) => (
          <button
            key={f}
            type="button"
            data-qm-filter={f}
            aria-pressed={filter === f}
            onClick={() => onFilter(filter === f ? "all" : f)}
            className={
              "rounded-full px-2.5 py-0.5 text-xs font-medium transition-colors " +
              (filter === f
                ? "bg-slate-900 text-white dark:bg-slate-100 dark:text-slate-900"
                : "bg-slate-100 text-slate-700 hover:bg-slate-200 dark:bg-slate-800 dark:text-slate-200 dark:hover:bg-slate-700")
            }
          >
            {t.filters[f as keyof MailTexts["filters"]]}
          </button>
        ))}
      </div>
    </div>
  );
}

/** What a folder's menu offers. */
type FolderOperation = "subfolder" | "rename" | "empty" | "delete" | "read" | "export";

function FolderPane({
  mailboxes,
  failed,
  current,
  quota,
  onChoose,
  onOperation,
  onNewFolder,
  onRetry,
}: {
  mailboxes: readonly Mailbox[];
  failed: boolean;
  current: string | null;
  quota: { used: number; limit: number } | null;
  onChoose: (id: string) => void;
  onOperation: (box: Mailbox, kind: FolderOperation) => void;
  onNewFolder: () => void;
  onRetry: () => void;
}) {
  const t = useMailTexts();
  const nodes = useMemo(() => flattenTree(folderTree(mailboxes)), [mailboxes]);
  const roles = nodes.filter((n) => n.depth === 0 && n.role);
  const others = nodes.filter((n) => !(n.depth === 0 && n.role));
  return (
    <nav data-qm-folder-pane="" aria-label={t.folderPane} className="hidden w-[236px] shrink-0 flex-col border-r border-slate-200 bg-slate-50/70 lg:flex dark:border-slate-800 dark:bg-slate-900/40">
      <div className="min-h-0 flex-1 overflow-y-auto px-2 py-3">
        {failed && mailboxes.length === 0 ? (
          <div data-qm-folders-failed="" className="space-y-2 px-2">
            {Array.from({ length: 5 }, (_, i) => <div key={i} className="h-6 animate-pulse rounded bg-slate-200 dark:bg-slate-800" />)}
            <button type="button" onClick={onRetry} className="sr-only">{t.retry}</button>
          </div>
        ) : null}
        <ul className="space-y-0.5">
          {roles.map((n) => <FolderItem key={n.mailbox.id} node={n} current={current} onChoose={onChoose} onOperation={onOperation} />)}
        </ul>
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
          {others.map((n) => <FolderItem key={n.mailbox.id} node={n} current={current} onChoose={onChoose} onOperation={onOperation} />)}
        </ul>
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

function FolderItem({
  node,
  current,
  onChoose,
  onOperation,
}: {
  node: FolderNode;
  current: string | null;
  onChoose: (id: string) => void;
  onOperation: (box: Mailbox, kind: FolderOperation) => void;
}) {
  const t = useMailTexts();
  const box = node.mailbox;
  const name = folderName(box, t);
  const count = node.role === "drafts" ? (box.totalEmails ?? 0) : (box.unreadEmails ?? 0);
  const active = box.id === current;
  const operations: { kind: FolderOperation; label: string }[] = [{ kind: "subfolder", label: t.newSubfolder }];
  if (!node.role) operations.push({ kind: "rename", label: t.renameFolder });
  if ((box.unreadEmails ?? 0) > 0) operations.push({ kind: "read", label: "Alle als gelesen markieren" });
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
        className={
          "flex w-full items-center gap-2 rounded-md px-3 py-1.5 text-left text-sm " +
          (active
            ? "bg-blue-100 font-semibold text-blue-900 dark:bg-blue-900/50 dark:text-blue-100"
            : "text-slate-800 hover:bg-slate-200/60 dark:text-slate-200 dark:hover:bg-slate-800")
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

/** The new-mail check: at start, every 30 s and after a push; gives the check for the refresh. */
function useNewMailCheck(account: string | null, mailboxId: string | null, query: string, mailboxes: readonly Mailbox[]) {
  const t = useMailTexts();
  const marks = useRef(new Map<string, NotifyMark | undefined>());
  const inboxes = useRef(new Map<string, string | null>());
  const looking = useRef(false);
  const inboxId = roleMailbox(mailboxes, "inbox")?.id;
  looking.current = account === null && !query && !!inboxId && mailboxId === inboxId;
  const running = useRef(false);

  const check = useCallback(async () => {
    if (running.current) return;
    const prefs = readPrefs();
    if (!(await notifiesNewMail(prefs))) return;
    running.current = true;
    try {
      const key = "";
      let inbox = inboxes.current.get(key);
      if (inbox === undefined) {
        const boxes = await jmapCall(inboxCalls(), null);
        inbox = ((boxes.get("m")?.args.list as Mailbox[] | undefined) ?? []).find((m) => m.role === "inbox")?.id ?? null;
        inboxes.current.set(key, inbox);
      }
      if (!inbox) return;
      const results = await jmapCall(newestCalls(inbox), null);
      const mails = (results.get("g")?.args.list as NotifyMail[] | undefined) ?? [];
      const had = marks.current.has(key);
      const mark = marks.current.get(key);
      marks.current.set(key, nextMark(mark, mails));
      if (!had || !mark) return;
      const seeing = looking.current && document.visibilityState === "visible" && document.hasFocus();
      if (isQuietNow(new Date(), prefs) || seeing) return;
      for (const mail of freshMails(mark, mails)) {
        const { title, body } = notificationText(mail, t.unknown, t.noSubject);
        await showNotification(mail.id, title, body, t.reply, t.archiveAction);
      }
    } catch {
      // the next check tries again
    } finally {
      running.current = false;
    }
  }, [t]);

  useEffect(() => {
    void check();
    const timer = setInterval(() => void check(), REFRESH_MS);
    return () => clearInterval(timer);
  }, [check]);
  return check;
}

/** Actions of notifications: archive moves the mail, everything else opens it. */
function useNotificationActions(account: string | null, mailboxes: readonly Mailbox[], openMail: (id: string) => void, refresh: () => void) {
  const state = useRef({ mailboxes, openMail, refresh });
  state.current = { mailboxes, openMail, refresh };
  useEffect(() => {
    const run = () => {
      const action = mailActionSlot.take();
      if (!action || typeof action.id !== "string") return;
      const { account: target, mailId } = splitNotificationId(action.id);
      if (action.action === "archive") {
        const archive = archiveFolder(state.current.mailboxes);
        if (!archive || target !== account) return;
        void jmapCall([["Email/set", { update: { [mailId]: { mailboxIds: { [archive.id]: true } } } }, "s"]], target).then(() => state.current.refresh(), () => undefined);
      } else if (target === account) state.current.openMail(mailId);
    };
    run();
    return listen("qm:app-mail-action", run);
  }, [account]);
}

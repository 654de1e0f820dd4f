// The reading pane: the open mail's header, marks, parts, body in the mail
// frame and the conversation around it. The action bar and the banner stack
// have their places here; their actions come with the mail actions.

import * as Dropdown from "@radix-ui/react-dropdown-menu";
import { AlarmClock, Archive, BadgeCheck, FolderInput, ChevronDown, ChevronUp, Ellipsis, Flag, Lock, Moon, Sun, Zap } from "lucide-react";
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { Avatar } from "../../components/ui/avatar";
import { Button } from "../../components/ui/button";
import { Dialog } from "../../components/ui/dialog";
import { blobUrl, fetchBlob, downloadFrom, isExternalAccount, jmapCall } from "../../lib/api";
import { printMail } from "../../mail-html/print";
import { goToPath } from "../../lib/router";
import { attachedMailName, eventFromMailPath, taskFromMailPath } from "./actions-logic";
import { checkMenu, type CheckKind } from "./check/check-logic";
import { useCheckTexts } from "./check/texts";
import { AttachmentBar } from "./attachments/AttachmentBar";
import { LaterBanners, SnoozeDialog } from "./later/LaterBanners";
import { snoozeSubmissions } from "./later/later-logic";
import type { LaterApi } from "./later/use-later";
import { LinkQuestion } from "./opened/LinkQuestion";
import { InvitationCard } from "./answers/InvitationCard";
import { ReceiptBanner, type ReceiptContext } from "./answers/ReceiptBanner";
import { fileMail, parseCalls } from "./opened/opened-logic";
import { usePrefs, type QuickAction } from "../../lib/prefs";
import { CATEGORY_CSS, categoryName, mailCategories } from "./categories-logic";
import { addRecentOpened } from "../../lib/recent";
import { formatAddressList, formatListDate, formatLongDate, type Address } from "../../lib/texts/format";
import { fillPlaceholders, pluralText } from "../../lib/texts/texts";
import { MailFrame, usePageDark } from "../../mail-html";
import type { MailEntry } from "./list-engine";
import { folderName as shownFolderName, type Mailbox } from "./mailboxes";
import {
  bodyOf,
  ContextCache,
  CONTEXT_ABOVE_SHOWN,
  contextCalls,
  contextIds,
  importanceOf,
  isMessageFile,
  keepInContext,
  nextOverflowCount,
  openCalls,
  partsOf,
  readHeaderBlock,
  recipientsLine,
  secureMarks,
  senderName,
  sensitivityOf,
  splitActions,
  splitContext,
  threadCalls,
  type BarAction,
  type OpenMail,
} from "./reading";
import { DrawBoundary } from "./DrawBoundary";
import { TeamPanel } from "./team/TeamPanel";
import { openedBody } from "./protected/protected-logic";
import { SecurityPanel, useProtectedMail } from "./protected/SecurityView";
import { VotePanel } from "./team/VotePanel";
import { PortalLine } from "./portal/PortalLine";
import { VOTE_HEADER } from "./team/vote-logic";
import { useMailTexts, type MailTexts } from "./texts";

type PaneProps = {
  mailId: string;
  account: string | null;
  mailboxes: readonly Mailbox[];
  currentMailboxId: string | null;
  /** Opens another mail of the conversation in the pane. */
  onOpen: (id: string) => void;
  /** The mail could not be loaded (its text for the notice). */
  onFailed: (text: string) => void;
  /** The mail was changed on the server (seen, flag, archive). */
  onChanged: () => void;
  /** The archive folder to move to, when the mail is not in it. */
  archiveId?: string;
  /** The mail actions of the view (a one-mail window has none). */
  actions?: PaneActions;
  /** Snoozed mails, scheduled sends and follow-ups of the view. */
  later?: LaterApi;
  /** A mail file's uploaded blob: the mail is read from it, not from a mailbox. */
  fileBlob?: string;
  /** What the bar of a mail file's window offers (answering, keeping it). */
  fileActions?: FileActions;
  /** What read receipts of the own account need. */
  receipts?: ReceiptContext;
  /** The signed-in user and the identity, for the team and vote panels. */
  me?: { user: string; identity: { id: string; email: string; name: string } };
};

/** The actions of a mail file's window: answer or forward it, put it into the inbox. */
export type FileActions = {
  reply(mail: OpenMail, all: boolean): void;
  forward(mail: OpenMail, asAttachment: boolean): void;
  /** Absent while there is no inbox to put it into. */
  keep?: () => void;
  keeping: boolean;
  /** The file's own name, for "Als Datei speichern". */
  fileName: string;
};

/** What the pane's buttons and menu do; the view runs them. */
export type PaneActions = {
  /** The user's own address (never blocked); rules (block, ignore) need the server, not the device-only mode. */
  ownAddress: string;
  canBlock: boolean;
  reply(mail: OpenMail, all: boolean): void;
  forward(mail: OpenMail, asAttachment: boolean): void;
  edit(mail: OpenMail): void;
  archive(mail: OpenMail): void;
  junk(mail: OpenMail): void;
  remove(mail: OpenMail): void;
  block(mail: OpenMail): void;
  unsubscribe(urls: string[]): void;
  recall(mail: OpenMail): void;
  move(mail: OpenMail): void;
  ignore(mail: OpenMail): void;
  archiveAllFrom(mail: OpenMail): void;
  flag(mail: OpenMail, on: boolean): Promise<boolean>;
  mailto(href: string): void;
  /** The assign dialog; `shown` takes the keywords the mail has afterwards. */
  categorise(mail: OpenMail, shown: (keywords: Record<string, boolean>) => void): void;
  pin(mail: OpenMail, on: boolean): Promise<boolean>;
  openWindow(mail: OpenMail): void;
  quick(mail: OpenMail, action: QuickAction): void;
  /** The mail check's dialogs (own account). */
  check?(mail: OpenMail, kind: CheckKind, inJunk: boolean): void;
};

const contexts = new ContextCache<MailEntry[]>();

function firstOf(list: Address[] | null | undefined): Address | undefined {
  return list?.[0];
}

function useOpenMail(mailId: string, account: string | null, onFailed: (text: string) => void, failText: string, fileBlob?: string) {
  const [mail, setMail] = useState<OpenMail | null>(null);
  const failed = useRef(onFailed);
  failed.current = onFailed;
  useEffect(() => {
    let alive = true;
    setMail(null);
    const load = fileBlob
      ? jmapCall(parseCalls(fileBlob), null).then((results) => {
          const parsed = (results.get("p")?.args.parsed as Record<string, Record<string, unknown>> | undefined)?.[fileBlob];
          return parsed ? fileMail(parsed, fileBlob, new Date()) : undefined;
        })
      : jmapCall(openCalls(mailId), account).then((results) => {
          const list = results.get("g")?.args.list;
          return Array.isArray(list) ? (list[0] as OpenMail | undefined) : undefined;
        });
    load.then(
      (found) => {
        if (!alive) return;
        if (!found) failed.current(failText);
        else setMail(found);
      },
      (error: unknown) => {
        if (alive) failed.current(error instanceof Error && error.message ? error.message : failText);
      },
    );
    return () => {
      alive = false;
    };
  }, [mailId, account, failText, fileBlob]);
  return [mail, setMail] as const;
}

export function ReadingPane(props: PaneProps) {
  const t = useMailTexts();
  const broken = (
    <div data-qm-pane-failed="" role="alert" className="flex h-full flex-col items-center justify-center gap-2 p-8 text-center">
      <p className="text-base font-semibold">{t.pane.broken}</p>
      <p className="text-sm text-slate-600 dark:text-slate-300">{t.pane.brokenText}</p>
      <Button variant="secondary" onClick={() => document.querySelector<HTMLElement>("[data-qm-message-list] [data-qm-virtual-scroller]")?.focus()}>
        {t.pane.backToList}
      </Button>
    </div>
  );
  return (
    <DrawBoundary key={props.mailId} fallback={broken}>
      <OpenedMail {...props} />
    </DrawBoundary>
  );
}

const ignore = () => undefined;

/** The pane of a window that shows one mail or one mail file: the own account, no list and no conversation to switch to. */
export function LonePane({ mailId, fileBlob, fileActions, mailboxes, archiveId, onFailed }: Pick<PaneProps, "mailId" | "fileBlob" | "fileActions" | "mailboxes" | "archiveId" | "onFailed">) {
  return (
    <ReadingPane
      mailId={mailId}
      fileBlob={fileBlob}
      fileActions={fileActions}
      account={null}
      mailboxes={mailboxes}
      currentMailboxId={null}
      archiveId={archiveId}
      onOpen={ignore}
      onFailed={onFailed}
      onChanged={ignore}
    />
  );
}

function OpenedMail({ mailId, account, mailboxes, currentMailboxId, onOpen, onFailed, onChanged, archiveId, actions, later, fileBlob, fileActions, receipts, me }: PaneProps) {
  const t = useMailTexts();
  const checkTexts = useCheckTexts();
  const dark = usePageDark();
  const [mail, setMail] = useOpenMail(mailId, account, onFailed, t.pane.loadFailed, fileBlob);
  // A signed or encrypted mail is opened by the native side as well; a message file without account.
  const secured = useProtectedMail(mail, fileBlob ? null : account, !!mail && isMessageFile(mail, !!fileBlob));
  const [askedLink, setAskedLink] = useState<string | null>(null);
  const [light, setLight] = useState(false);
  const [headerOpen, setHeaderOpen] = useState(false);
  const [snoozing, setSnoozing] = useState(false);
  const { quickActions, categoryNames } = usePrefs();
  // A mailto link in this mail or in one of its conversation opens the composer.
  const onMailto = actions ? (href: string) => actions.mailto(href) : undefined;
  const changed = useRef(onChanged);
  changed.current = onChanged;

  // An unread mail is marked read once it is shown; it goes into the recently opened mails.
  useEffect(() => {
    if (!mail) return;
    if (!isMessageFile(mail, !!fileBlob)) addRecentOpened({ id: mail.id, subject: mail.subject ?? "", from: firstOf(mail.from)?.email ?? "" });
    if (mail.keywords?.$seen) return;
    jmapCall([["Email/set", { update: { [mail.id]: { "keywords/$seen": true } } }, "s"]], account).then(
      () => changed.current(),
      () => undefined,
    );
  }, [mail, account, fileBlob]);

  const junkId = mailboxes.find((m) => m.role === "junk")?.id;
  const trashId = mailboxes.find((m) => m.role === "trash")?.id;
  const hidden = useMemo(() => [junkId, trashId].filter((id): id is string => !!id), [junkId, trashId]);

  if (!mail) return <PaneSkeleton />;

  // A message file is never trusted like delivered mail; only one shown from its file (not one kept in the
  // mailbox) lacks the actions of a mailbox's mail.
  const file = isMessageFile(mail, !!fileBlob);
  const fromFile = !!fileBlob;
  const inJunk = !!junkId && !!mail.mailboxIds?.[junkId];
  const marks = secureMarks(mail, file);
  const importance = importanceOf(mail);
  const sensitivity = sensitivityOf(mail);
  const sender = firstOf(mail.from);
  const shownSender = senderName(sender) ?? sender?.email ?? t.unknown;
  const { inline, shown } = partsOf(mail);
  const opened = secured.view ? openedBody(secured.view) : null;
  const { html, text } = opened ?? bodyOf(mail);
  const frameInline = opened?.inline ?? inline.map((p) => ({ cid: p.cid ?? "", blobId: p.blobId ?? "", type: p.type ?? "", name: p.name }));
  const isDraft = !!mail.keywords?.$draft;
  const flagged = !!mail.keywords?.$flagged;
  const inArchive = !!archiveId && !!mail.mailboxIds?.[archiveId];
  const unsubscribe = mail["header:List-Unsubscribe:asURLs"];

  // A flag shows at once and goes back when the server refuses it.
  const setFlag = async () => {
    const next = !flagged;
    const withFlag = (on: boolean) => {
      const keywords = { ...(mail.keywords ?? {}) };
      if (on) keywords.$flagged = true;
      else delete keywords.$flagged;
      return { ...mail, keywords };
    };
    setMail(withFlag(next));
    const ok = actions
      ? await actions.flag(mail, next)
      : await jmapCall([["Email/set", { update: { [mail.id]: { "keywords/$flagged": next || null } } }, "s"]], account).then(
          () => true,
          () => false,
        );
    if (!ok) setMail(withFlag(!next));
    changed.current();
  };
  const pinned = !!mail.keywords?.$pinned;
  const setPinned = async () => {
    if (!actions) return;
    const keywords = { ...(mail.keywords ?? {}) };
    if (pinned) delete keywords.$pinned;
    else keywords.$pinned = true;
    setMail({ ...mail, keywords });
    if (!(await actions.pin(mail, !pinned))) setMail(mail);
  };
  const archive = async () => {
    if (actions) return actions.archive(mail);
    if (!archiveId) return;
    await jmapCall([["Email/set", { update: { [mail.id]: { mailboxIds: { [archiveId]: true } } } }, "s"]], account);
    changed.current();
  };
  const inSent = mailboxes.some((m) => m.role === "sent" && mail.mailboxIds?.[m.id]);
  const senderAddress = sender?.email ?? "";
  const menuExtra: { key: string; label: string; run: () => void }[] = [];
  const print = () =>
    void printMail({
      html,
      text,
      inline: frameInline,
      accountId: account,
      subject: mail.subject?.trim() || t.noSubject,
      rows: [
        { label: t.pane.from, value: formatAddressList(mail.from) },
        { label: t.pane.toLabel, value: formatAddressList(mail.to) },
        ...((mail.cc?.length ?? 0) > 0 ? [{ label: t.pane.ccLabel, value: formatAddressList(mail.cc) }] : []),
        { label: t.pane.date, value: formatLongDate(new Date(mail.sentAt ?? mail.receivedAt)) },
      ],
    });
  const saveAs = (name: string) => {
    if (mail.blobId) void downloadFrom(blobUrl(mail.blobId, name, "message/rfc822", false, account), name);
  };
  if (fromFile && fileActions) {
    menuExtra.push({ key: "forward-attached", label: t.pane.forwardAttached, run: () => fileActions.forward(mail, true) });
    menuExtra.push({ key: "print", label: t.pane.print, run: print }, { key: "pdf", label: t.pane.pdf, run: print });
    if (mail.blobId) menuExtra.push({ key: "save", label: t.pane.saveFile, run: () => saveAs(fileActions.fileName || attachedMailName(mail.subject, t)) });
  }
  if (actions && !fromFile) {
    if (!isDraft) menuExtra.push({ key: "forward-attached", label: t.pane.forwardAttached, run: () => actions.forward(mail, true) });
    menuExtra.push({ key: "categorise", label: t.view.categorise, run: () => actions.categorise(mail, (keywords) => setMail((m) => (m && m.id === mail.id ? { ...m, keywords } : m))) });
    menuExtra.push({ key: "task", label: t.view.makeTask, run: () => goToPath(taskFromMailPath(mail.subject, account === null ? mail.id : null)) });
    menuExtra.push({ key: "event", label: t.view.makeEvent, run: () => goToPath(eventFromMailPath(mail.subject)) });
    if (!inJunk && junkId) menuExtra.push({ key: "junk", label: t.view.markJunk, run: () => actions.junk(mail) });
    if (senderAddress && currentMailboxId) menuExtra.push({ key: "archive-all", label: fillPlaceholders(t.view.archiveAllFrom, { name: shownSender }), run: () => actions.archiveAllFrom(mail) });
    if (senderAddress && actions.canBlock && account === null && senderAddress.toLowerCase() !== actions.ownAddress.toLowerCase())
      menuExtra.push({ key: "block", label: t.view.blockSender, run: () => actions.block(mail) });
    const inTrash = !!trashId && !!mail.mailboxIds?.[trashId];
    if (account === null && actions.canBlock && trashId && !inTrash && ((mail.messageId?.length ?? 0) > 0 || (mail.references?.length ?? 0) > 0))
      menuExtra.push({ key: "ignore", label: t.view.ignoreConversation, run: () => actions.ignore(mail) });
    if (inSent && account === null) menuExtra.push({ key: "recall", label: t.view.recall, run: () => actions.recall(mail) });
    if (inSent && later && account === null) {
      const following = !!mail.keywords?.["qm-follow"];
      menuExtra.push({ key: "follow", label: following ? t.view.remindOff : t.view.remindOn, run: () => void later.follow(mail, !following) });
    }
    if (account === null && actions.check) for (const c of checkMenu(mail, checkTexts)) menuExtra.push({ key: `check-${c.kind}`, label: c.label, run: () => actions.check?.(mail, c.kind, inJunk) });
    if (!isDraft) menuExtra.push({ key: "pin", label: pinned ? t.view.unpin : t.view.pin, run: () => void setPinned() });
    if (account === null) menuExtra.push({ key: "window", label: t.view.newWindow, run: () => actions.openWindow(mail) });
    if (mail.blobId) menuExtra.push({ key: "save", label: t.pane.saveFile, run: () => saveAs(attachedMailName(mail.subject, t)) });
    menuExtra.push({ key: "print", label: t.pane.print, run: print }, { key: "pdf", label: t.pane.pdf, run: print });
  }

  const offered: BarAction[] = [];
  if (!isDraft && !fromFile && archiveId && !inArchive) offered.push("archive");
  if (!isDraft && !fromFile) offered.push("flag");
  if (actions && !fromFile) offered.push("move");
  if (actions && !fromFile && !isDraft && quickActions.length > 0) offered.push("quick");
  if (dark) offered.push("light");
  const inDrafts = mailboxes.some((m) => m.role === "drafts" && mail.mailboxIds?.[m.id]);
  if (later?.canSnooze && !fromFile && !isDraft && !inDrafts && !inSent && snoozeSubmissions(mail.keywords).length === 0) offered.push("snooze");
  const actionLabel = (a: BarAction) =>
    a === "flag" ? (flagged ? t.pane.actions.unflag : t.pane.actions.flag) : a === "light" ? (light ? t.pane.actions.dark : t.pane.actions.light) : t.pane.actions[a];
  const runAction = (a: BarAction) => {
    if (a === "flag") void setFlag().catch(() => undefined);
    else if (a === "archive") void archive().catch(() => undefined);
    else if (a === "move") actions?.move(mail);
    else if (a === "light") setLight((v) => !v);
    else if (a === "snooze") setSnoozing(true);
  };
  const quick = actions && offered.includes("quick") ? { items: quickActions, run: (q: QuickAction) => actions.quick(mail, q) } : undefined;
  const categories = mailCategories(mail.keywords);
  const actionIcon = (a: BarAction) =>
    a === "archive" ? <Archive size={18} aria-hidden /> : a === "move" ? <FolderInput size={18} aria-hidden /> : a === "quick" ? <Zap size={18} aria-hidden /> : a === "snooze" ? <AlarmClock size={18} aria-hidden /> : a === "flag" ? <Flag size={18} aria-hidden className={flagged ? "fill-amber-500 text-amber-600" : ""} /> : light ? <Moon size={18} aria-hidden /> : <Sun size={18} aria-hidden />;

  // The team panel of a shared mailbox's mail (not of external accounts).
  const teamPanel =
    me && account !== null && !isExternalAccount(account) && !fileBlob ? (
      <TeamPanel
        key={mail.id}
        mail={mail}
        account={account}
        user={me.user}
        me={me.identity}
        onKeywords={(keywords) => {
          setMail((m) => (m && m.id === mail.id ? { ...m, keywords } : m));
          changed.current();
        }}
      />
    ) : null;
  // The vote panel of a mail that asks a question (not of message files).
  const votePanel =
    me && !file && typeof mail[VOTE_HEADER] === "string" ? (
      <VotePanel
        key={mail.id}
        mail={mail}
        account={account}
        user={me.user}
        identity={me.identity}
        draftsId={mailboxes.find((m) => m.role === "drafts")?.id}
        sentId={mailboxes.find((m) => m.role === "sent")?.id}
      />
    ) : null;


  const received = new Date(mail.receivedAt);
  const to = mail.to ?? [];
  const cc = mail.cc ?? [];
  const line = recipientsLine(to, cc);

  return (
    <article data-qm-reading-pane="" data-qm-mail-id={mail.id} className="flex h-full min-h-0 flex-col">
      <ActionBar
        offered={offered}
        label={actionLabel}
        icon={actionIcon}
        run={runAction}
        more={t.pane.moreMenu}
        extra={[...menuExtra, { key: "header", label: t.pane.header, run: () => setHeaderOpen(true) }]}
        quick={quick}
      />
      {actions && !fromFile ? (
        <div data-qm-mail-actions="" className="flex flex-wrap gap-1 border-b border-slate-200 px-4 py-1.5 text-sm dark:border-slate-800">
          {isDraft ? (
            <Button variant="secondary" data-qm-action="edit" onClick={() => actions.edit(mail)}>{t.pane.edit}</Button>
          ) : (
            <>
              <Button variant="secondary" data-qm-action="reply" onClick={() => actions.reply(mail, false)}>{t.pane.reply}</Button>
              <Button variant="secondary" data-qm-action="reply-all" onClick={() => actions.reply(mail, true)}>{t.pane.replyAll}</Button>
              <Button variant="secondary" data-qm-action="forward" onClick={() => actions.forward(mail, false)}>{t.pane.forward}</Button>
            </>
          )}
          <Button variant="secondary" data-qm-action="delete" onClick={() => actions.remove(mail)}>{t.pane.actions.delete}</Button>
        </div>
      ) : null}
      {fromFile && fileActions ? (
        <div data-qm-mail-actions="" className="flex flex-wrap gap-1 border-b border-slate-200 px-4 py-1.5 text-sm dark:border-slate-800">
          <Button variant="secondary" data-qm-action="reply" onClick={() => fileActions.reply(mail, false)}>{t.pane.reply}</Button>
          <Button variant="secondary" data-qm-action="reply-all" onClick={() => fileActions.reply(mail, true)}>{t.pane.replyAll}</Button>
          <Button variant="secondary" data-qm-action="forward" onClick={() => fileActions.forward(mail, false)}>{t.pane.forward}</Button>
          {fileActions.keep ? (
            <Button variant="secondary" data-qm-file-keep="" disabled={fileActions.keeping} onClick={fileActions.keep}>{t.pane.keepFile}</Button>
          ) : null}
        </div>
      ) : null}
      <div className="min-h-0 flex-1 overflow-y-auto" data-qm-pane-scroll="">
        <header className="px-6 pt-5 pb-3">
          <h1 data-qm-mail-subject="" className="text-xl leading-snug font-semibold tracking-tight text-slate-900 dark:text-slate-50">
            {mail.subject?.trim() || t.noSubject}
          </h1>
          {file ? <p data-qm-file-note="" className="mt-1 text-sm text-slate-600 dark:text-slate-400">{t.pane.notDelivered}</p> : null}
          {fileBlob ? null : <ThreadContext mail={mail} account={account} hidden={hidden} mailboxes={mailboxes} currentMailboxId={currentMailboxId} onOpen={onOpen} onMailto={onMailto} place="above" />}
          <div className="mt-4 flex items-start gap-3">
            <Avatar name={shownSender} size="md" />
            <div className="min-w-0 flex-1">
              <div className="flex flex-wrap items-center gap-x-2 gap-y-1">
                <span data-qm-sender="" className="truncate text-[15px] font-semibold text-slate-900 dark:text-slate-100">
                  {shownSender}
                </span>
                {marks.decrypted ? <Mark kind="encrypted" label={t.pane.encrypted} text={t.pane.encryptedText} /> : null}
                {marks.verified ? <Mark kind="signed" label={t.pane.signed} text={fillPlaceholders(t.pane.signedText, { email: sender?.email ?? "" })} /> : null}
                {importance !== "normal" ? <Chip tone={importance === "high" ? "red" : "slate"}>{importance === "high" ? t.pane.important : t.pane.unimportant}</Chip> : null}
                {sensitivity !== "normal" ? <Chip tone="violet">{t.pane[sensitivity]}</Chip> : null}
                <time dateTime={mail.receivedAt} title={formatLongDate(received)} className="ml-auto shrink-0 text-xs text-slate-600 tabular-nums dark:text-slate-400">
                  {formatListDate(received)}
                </time>
              </div>
              {sender && senderName(sender) && senderName(sender) !== sender.email ? (
                <div className="truncate text-xs text-slate-600 dark:text-slate-400">{sender.email}</div>
              ) : null}
              <Recipients line={line} mail={mail} t={t} />
              {Array.isArray(unsubscribe) && unsubscribe.length > 0 && !inJunk && !file ? (
                <button
                  type="button"
                  data-qm-unsubscribe=""
                  onClick={() => actions?.unsubscribe(unsubscribe as string[])}
                  className="mt-1 inline-block text-xs text-slate-600 underline dark:text-slate-400"
                >
                  {t.pane.unsubscribe}
                </button>
              ) : null}
            </div>
          </div>
        </header>
        {categories.length > 0 ? (
          <ul aria-label={t.view.categories} data-qm-categories="" className="flex flex-wrap gap-1.5 px-6 pb-2">
            {categories.map((c) => (
              <li key={c} data-qm-category-chip={c} className="flex items-center gap-1 rounded-full bg-slate-100 px-2 py-0.5 text-xs dark:bg-slate-800">
                <span aria-hidden className="h-2 w-2 rounded-full" style={{ background: CATEGORY_CSS[c] }} />
                {categoryName(c, categoryNames, t)}
              </li>
            ))}
          </ul>
        ) : null}
        {/* The banners of snooze, follow-up, team notes, votes, receipts and invitations stand here. */}
        <div data-qm-banners="" className="px-6 empty:hidden">
          {later && !fromFile ? <LaterBanners mail={mail} later={later} onAskAgain={() => actions?.reply(mail, false)} team={teamPanel} vote={votePanel} /> : (
            <>
              {teamPanel}
              {votePanel}
            </>
          )}
          {receipts && account === null ? (
            <ReceiptBanner
              key={mail.id}
              mail={mail}
              context={receipts}
              file={file}
              onMarked={() => setMail((m) => (m && m.id === mail.id ? { ...m, keywords: { ...(m.keywords ?? {}), $MDNSent: true } } : m))}
            />
          ) : null}
          {receipts && account === null && !file ? <InvitationCard key={mail.id} mail={mail} context={receipts} /> : null}
        </div>
        <AttachmentBar parts={shown} account={account} subject={mail.subject} date={new Date(mail.sentAt ?? mail.receivedAt)} label={t.pane.attachments} />
        <PortalLine mail={mail} shown={account === null && !file && inSent} />
        <SecurityPanel mail={mail} view={secured.view} messageFile={file} onTrust={secured.trust} attachmentsLabel={t.pane.attachments} />
        <div className="px-6 pb-4">
          <MailFrame
            html={html}
            text={text}
            inline={frameInline}
            accountId={account}
            sender={file || inJunk ? null : (sender?.email ?? null)}
            untrusted={file || inJunk}
            light={light}
            onMailto={onMailto}
            onLink={file ? setAskedLink : undefined}
            saveUrl={mail.blobId ? blobUrl(mail.blobId, `${(mail.subject ?? "").slice(0, 80)}.eml`, "message/rfc822", false, account) : undefined}
          />
        </div>
        {fileBlob ? null : <ThreadContext mail={mail} account={account} hidden={hidden} mailboxes={mailboxes} currentMailboxId={currentMailboxId} onOpen={onOpen} onMailto={onMailto} place="below" light={light} />}
      </div>
      {askedLink !== null ? <LinkQuestion url={askedLink} onClose={() => setAskedLink(null)} /> : null}
      {snoozing && later ? (
        <SnoozeDialog
          onClose={() => setSnoozing(false)}
          onChoose={(when) => {
            setSnoozing(false);
            void later.snooze(mail, when);
          }}
        />
      ) : null}
      {headerOpen && mail.blobId ? <HeaderDialog blobId={mail.blobId} account={account} onClose={() => setHeaderOpen(false)} /> : null}
    </article>
  );
}

function PaneSkeleton() {
  return (
    <div data-qm-pane-loading="" aria-busy="true" className="animate-pulse space-y-4 p-6">
      <div className="h-6 w-2/3 rounded bg-slate-200 dark:bg-slate-800" />
      <div className="flex gap-3">
        <div className="h-10 w-10 rounded-full bg-slate-200 dark:bg-slate-800" />
        <div className="flex-1 space-y-2">
          <div className="h-4 w-1/3 rounded bg-slate-200 dark:bg-slate-800" />
          <div className="h-3 w-1/2 rounded bg-slate-200 dark:bg-slate-800" />
        </div>
      </div>
      <div className="h-40 rounded bg-slate-100 dark:bg-slate-900" />
    </div>
  );
}

function Chip({ tone, children }: { tone: "red" | "slate" | "violet"; children: ReactNode }) {
  const tones = {
    red: "bg-red-50 text-red-700 dark:bg-red-950 dark:text-red-200",
    slate: "bg-slate-100 text-slate-700 dark:bg-slate-800 dark:text-slate-200",
    violet: "bg-violet-50 text-violet-700 dark:bg-violet-950 dark:text-violet-200",
  };
  return <span className={`rounded-full px-2 py-0.5 text-[11px] font-medium ${tones[tone]}`}>{children}</span>;
}

function Mark({ kind, label, text }: { kind: "encrypted" | "signed"; label: string; text: string }) {
  const [open, setOpen] = useState(false);
  return (
    <span className="relative">
      <button
        type="button"
        data-qm-mark={kind}
        aria-label={label}
        aria-expanded={open}
        onClick={() => setOpen((v) => !v)}
        className="inline-flex items-center rounded p-0.5 text-emerald-700 hover:bg-emerald-50 dark:text-emerald-300 dark:hover:bg-emerald-950"
      >
        {kind === "encrypted" ? <Lock size={15} aria-hidden /> : <BadgeCheck size={15} aria-hidden />}
      </button>
      {open ? (
        <span role="note" className="absolute top-6 left-0 z-20 w-64 rounded-lg border border-slate-200 bg-white p-3 text-xs shadow-lg dark:border-slate-700 dark:bg-slate-900">
          <strong className="block pb-1">{label}</strong>
          {text}
        </span>
      ) : null}
    </span>
  );
}

function Recipients({ line, mail, t }: { line: ReturnType<typeof recipientsLine>; mail: OpenMail; t: MailTexts }) {
  const [open, setOpen] = useState(false);
  if (line.to.length + line.cc.length === 0) return null;
  const groups: [string, Address[] | null | undefined][] = [
    [t.pane.from, mail.from],
    [t.pane.toLabel, mail.to],
    [t.pane.ccLabel, mail.cc],
    [t.pane.replyTo, mail.replyTo],
  ];
  return (
    <div className="mt-0.5 text-xs text-slate-600 dark:text-slate-400">
      <button type="button" data-qm-recipients="" aria-expanded={open} onClick={() => setOpen((v) => !v)} className="inline-flex items-center gap-1 rounded hover:text-slate-900 dark:hover:text-slate-100">
        <span>
          {fillPlaceholders(t.pane.to, { names: line.to.join(", ") })}
          {line.cc.length > 0 ? fillPlaceholders(t.pane.cc, { names: line.cc.join(", ") }) : ""}
          {line.more > 0 ? ` ${fillPlaceholders(t.pane.more, { count: line.more })}` : ""}
        </span>
        {open ? <ChevronUp size={14} aria-hidden /> : <ChevronDown size={14} aria-hidden />}
      </button>
      {open ? (
        <dl className="mt-2 grid grid-cols-[auto_1fr] gap-x-3 gap-y-1">
          {groups
            .filter(([, list]) => list && list.length > 0)
            .map(([label, list]) => (
              <div key={label} className="contents">
                <dt className="font-medium text-slate-700 dark:text-slate-300">{list!.length > 3 ? `${label} (${list!.length})` : label}</dt>
                <dd>{list!.map((a) => (senderName(a) ? `${senderName(a)} <${a.email}>` : a.email)).join(", ")}</dd>
              </div>
            ))}
          <dt className="font-medium text-slate-700 dark:text-slate-300">{t.pane.date}</dt>
          <dd>{formatLongDate(new Date(mail.receivedAt))}</dd>
        </dl>
      ) : null}
    </div>
  );
}

type Extra = { key: string; label: string; run: () => void };

/** The icon actions; those that do not fit move into "Mehr" in a fixed order. */
function ActionBar({
  offered,
  label,
  icon,
  run,
  more,
  extra,
  quick,
}: {
  offered: BarAction[];
  label: (a: BarAction) => string;
  icon: (a: BarAction) => ReactNode;
  run: (a: BarAction) => void;
  more: string;
  extra: Extra[];
  /** The quick actions: a menu of their own in the bar, their names in "Mehr". */
  quick?: { items: readonly QuickAction[]; run: (q: QuickAction) => void };
}) {
  const bar = useRef<HTMLDivElement>(null);
  const [count, setCount] = useState(0);
  const fit = useCallback(() => {
    const el = bar.current;
    if (!el) return;
    const used = Array.from(el.children).reduce((sum, child) => sum + (child as HTMLElement).offsetWidth, 0);
    setCount((c) => nextOverflowCount(c, offered.length, el.scrollWidth > el.clientWidth + 1, el.clientWidth - used));
  }, [offered.length]);
  useLayoutEffect(fit);
  useEffect(() => {
    const el = bar.current;
    if (!el || typeof ResizeObserver !== "function") return;
    const observer = new ResizeObserver(fit);
    observer.observe(el);
    return () => observer.disconnect();
  }, [fit]);
  const { bar: inBar, menu } = splitActions(offered, count);
  const iconButton = "inline-flex h-8 w-8 items-center justify-center rounded-md text-slate-700 hover:bg-slate-100 dark:text-slate-200 dark:hover:bg-slate-800";
  return (
    <div ref={bar} data-qm-action-bar="" role="toolbar" className="flex h-12 shrink-0 items-center gap-1 overflow-hidden border-b border-slate-200 px-3 dark:border-slate-800">
      {inBar.map((a) =>
        a === "quick" && quick ? (
          <Dropdown.Root key={a}>
            <Dropdown.Trigger data-qm-action={a} aria-label={label(a)} title={label(a)} className={iconButton}>
              {icon(a)}
            </Dropdown.Trigger>
            <Dropdown.Portal>
              <Dropdown.Content align="start" sideOffset={4} className="z-50 min-w-52 rounded-lg border border-slate-200 bg-white p-1 text-sm shadow-lg dark:border-slate-700 dark:bg-slate-900">
                {quick.items.map((q) => (
                  <Dropdown.Item key={q.id} data-qm-quick={q.id} onSelect={() => quick.run(q)} className="cursor-default rounded px-3 py-1.5 outline-none data-[highlighted]:bg-slate-100 dark:data-[highlighted]:bg-slate-800">
                    {q.name}
                  </Dropdown.Item>
                ))}
              </Dropdown.Content>
            </Dropdown.Portal>
          </Dropdown.Root>
        ) : (
          <button key={a} type="button" data-qm-action={a} aria-label={label(a)} title={label(a)} onClick={() => run(a)} className={iconButton}>
            {icon(a)}
          </button>
        ),
      )}
      <Dropdown.Root>
        <Dropdown.Trigger data-qm-action="more" aria-label={more} title={more} className={iconButton}>
          <Ellipsis size={18} aria-hidden />
        </Dropdown.Trigger>
        <Dropdown.Portal>
          <Dropdown.Content align="end" sideOffset={4} className="z-50 min-w-52 rounded-lg border border-slate-200 bg-white p-1 text-sm shadow-lg dark:border-slate-700 dark:bg-slate-900">
            {menu.flatMap((a) =>
              a === "quick" && quick
                ? quick.items.map((q) => (
                    <Dropdown.Item key={`quick-${q.id}`} data-qm-quick={q.id} onSelect={() => quick.run(q)} className="cursor-default rounded px-3 py-1.5 outline-none data-[highlighted]:bg-slate-100 dark:data-[highlighted]:bg-slate-800">
                      {q.name}
                    </Dropdown.Item>
                  ))
                : [
                    <Dropdown.Item key={a} data-qm-menu-action={a} onSelect={() => run(a)} className="cursor-default rounded px-3 py-1.5 outline-none data-[highlighted]:bg-slate-100 dark:data-[highlighted]:bg-slate-800">
                      {label(a)}
                    </Dropdown.Item>,
                  ],
            )}
            {extra.map((e) => (
              <Dropdown.Item key={e.key} data-qm-menu-action={e.key} onSelect={e.run} className="cursor-default rounded px-3 py-1.5 outline-none data-[highlighted]:bg-slate-100 dark:data-[highlighted]:bg-slate-800">
                {e.label}
              </Dropdown.Item>
            ))}
          </Dropdown.Content>
        </Dropdown.Portal>
      </Dropdown.Root>
    </div>
  );
}

function ThreadContext({
  mail,
  account,
  hidden,
  mailboxes,
  currentMailboxId,
  onOpen,
  onMailto,
  place,
  light = false,
}: {
  mail: OpenMail;
  account: string | null;
  hidden: readonly string[];
  mailboxes: readonly Mailbox[];
  currentMailboxId: string | null;
  onOpen: (id: string) => void;
  /** A mailto link clicked in an earlier or later mail of the conversation. */
  onMailto?: (href: string) => void;
  place: "above" | "below";
  light?: boolean;
}) {
  const t = useMailTexts();
  const { threadOrder } = usePrefs();
  const [entries, setEntries] = useState<MailEntry[]>([]);
  const [all, setAll] = useState(false);
  const threadId = mail.threadId;
  const draft = !!mail.keywords?.$draft;
  useEffect(() => {
    let alive = true;
    setEntries([]);
    if (!threadId || draft) return;
    const key = JSON.stringify([threadId, mail.id, account, hidden]);
    contexts
      .get(key, async () => {
        const thread = await jmapCall(threadCalls(threadId), account);
        const ids = (thread.get("t")?.args.list as { emailIds?: string[] }[] | undefined)?.[0]?.emailIds ?? [];
        const wanted = contextIds(ids, mail.id);
        if (wanted.length === 0) return [];
        const got = await jmapCall(contextCalls(wanted), account);
        return keepInContext((got.get("g")?.args.list as MailEntry[] | undefined) ?? [], hidden);
      })
      .then(
        (list) => alive && setEntries(list),
        () => alive && setEntries([]),
      );
    return () => {
      alive = false;
    };
  }, [threadId, draft, mail.id, account, hidden]);
  const split = splitContext(entries, mail, threadOrder);
  const folderName = (e: MailEntry) => {
    const box = Object.keys(e.mailboxIds ?? {}).find((id) => id !== currentMailboxId);
    const shown = box && !e.mailboxIds?.[currentMailboxId ?? ""] ? mailboxes.find((m) => m.id === box) : undefined;
    return shown ? shownFolderName(shown, t.folders) : undefined;
  };
  if (place === "above") {
    if (split.above.length === 0) return null;
    const shown = all || split.above.length <= CONTEXT_ABOVE_SHOWN ? split.above : split.above.slice(-CONTEXT_ABOVE_SHOWN);
    return (
      <div data-qm-context="above" className="mt-3 space-y-1">
        {!all && split.above.length > CONTEXT_ABOVE_SHOWN ? (
          <button type="button" onClick={() => setAll(true)} className="text-xs font-medium text-blue-700 hover:underline dark:text-blue-300">
            {fillPlaceholders(t.pane.moreAbove, { n: split.above.length - CONTEXT_ABOVE_SHOWN })}
          </button>
        ) : null}
        {shown.map((e) => (
          <ContextEntry key={e.id} entry={e} account={account} folder={folderName(e)} onOpen={onOpen} onMailto={onMailto} light={light} />
        ))}
      </div>
    );
  }
  if (split.below.length === 0) return null;
  return (
    <section data-qm-context="below" className="border-t border-slate-200 px-6 py-4 dark:border-slate-800">
      <h2 className="pb-2 text-xs font-semibold tracking-wide text-slate-600 uppercase dark:text-slate-400">
        {fillPlaceholders(t.pane.below, { count: pluralText(split.below.length, t.pane.mails) })}
      </h2>
      <div className="space-y-1">
        {split.below.map((e) => (
          <ContextEntry key={e.id} entry={e} account={account} folder={folderName(e)} onOpen={onOpen} onMailto={onMailto} light={light} />
        ))}
      </div>
    </section>
  );
}

function ContextEntry({
  entry,
  account,
  folder,
  onOpen,
  onMailto,
  light,
}: {
  entry: MailEntry;
  account: string | null;
  folder?: string;
  onOpen: (id: string) => void;
  onMailto?: (href: string) => void;
  light: boolean;
}) {
  const t = useMailTexts();
  const [open, setOpen] = useState(false);
  const [body, setBody] = useState<OpenMail | null>(null);
  const sender = entry.from?.[0];
  const name = senderName(sender) ?? sender?.email ?? t.unknown;
  const expand = () => {
    const next = !open;
    setOpen(next);
    // Expanding asks with the same request as opening.
    if (next && !body) jmapCall(openCalls(entry.id), account).then((r) => setBody(((r.get("g")?.args.list as OpenMail[] | undefined) ?? [])[0] ?? null), () => undefined);
  };
  const content = body ? bodyOf(body) : null;
  return (
    <div data-qm-context-entry={entry.id} className="rounded-lg border border-slate-200 dark:border-slate-800">
      <button type="button" aria-expanded={open} onClick={expand} className="flex w-full items-center gap-3 px-3 py-2 text-left hover:bg-slate-50 dark:hover:bg-slate-900">
        <Avatar name={name} size="sm" />
        <span className="min-w-0 flex-1">
          <span className="flex items-center gap-2 text-sm">
            <span className="truncate font-medium">{name}</span>
            {folder ? <span data-qm-context-folder="" className="rounded bg-slate-100 px-1.5 text-[11px] text-slate-700 dark:bg-slate-800 dark:text-slate-300">{folder}</span> : null}
          </span>
          {!open ? <span className="block truncate text-xs text-slate-600 dark:text-slate-400">{entry.preview}</span> : null}
        </span>
        <time className="shrink-0 text-xs text-slate-600 tabular-nums dark:text-slate-400">{formatListDate(new Date(entry.receivedAt))}</time>
      </button>
      {open ? (
        <div className="px-3 pb-3">
          {content && body ? <MailFrame html={content.html} text={content.text} accountId={account} sender={null} light={light} quiet onMailto={onMailto} /> : <div className="h-16" />}
          <button type="button" onClick={() => onOpen(entry.id)} className="mt-2 text-xs font-medium text-blue-700 hover:underline dark:text-blue-300">
            {t.pane.openThis}
          </button>
        </div>
      ) : null}
    </div>
  );
}

function HeaderDialog({ blobId, account, onClose }: { blobId: string; account: string | null; onClose: () => void }) {
  const t = useMailTexts();
  const [text, setText] = useState<string | null>(null);
  const [failed, setFailed] = useState(false);
  const [copied, setCopied] = useState(false);
  useEffect(() => {
    let alive = true;
    const controller = new AbortController();
    fetchBlob(blobId, "header.eml", "message/rfc822", { accountId: account, signal: controller.signal })
      .then(async (response) => {
        if (!response?.body) throw new Error("no header");
        const header = await readHeaderBlock(response.body);
        if (alive) setText(header);
      })
      .catch(() => alive && setFailed(true));
    return () => {
      alive = false;
      controller.abort();
    };
  }, [blobId, account]);
  const copy = () => {
    if (text === null) return;
    void navigator.clipboard?.writeText(text).then(() => setCopied(true), () => undefined);
  };
  return (
    <Dialog open onClose={onClose} title={t.pane.headerTitle} description={t.pane.headerHint} wide mark="data-qm-header-dialog"
      footer={<Button variant="secondary" onClick={copy} disabled={text === null}>{copied ? t.pane.copied : t.pane.copy}</Button>}>
      {failed ? (
        <p role="alert" className="text-sm text-red-700 dark:text-red-300">{t.pane.headerFailed}</p>
      ) : (
        <pre data-qm-header-text="" className="max-h-[50vh] overflow-auto rounded-md bg-slate-50 p-3 font-mono text-xs whitespace-pre-wrap dark:bg-slate-900">
          {text ?? ""}
        </pre>
      )}
    </Dialog>
  );
}

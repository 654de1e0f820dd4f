import { useCallback, useEffect, useRef, type KeyboardEvent, type RefObject } from "react";
import { listen } from "../../lib/events";
import { commandOfKeyEvent } from "../../lib/keymaps";
import { MAIL_REF_TYPE } from "../../lib/mail-ref";
import type { Prefs } from "../../lib/prefs";
import type { RowAction } from "./actions-logic";
import { dragData, MAILS_TYPE, type MailEntry } from "./list-engine";
import type { Mailbox } from "./mailboxes";
import type { PaneActions } from "./ReadingPane";
import type { OpenMail } from "./reading";
import type { RowMenuAction } from "./row-menu-logic";
import { frameKey, NO_SELECTION, rangeSelection, toggledSelection, type FrameKey, type Selection } from "./selection-logic";
import type { MailTexts } from "./texts";
import type { ActionNotice, useMailActions } from "./use-mail-actions";

/**
 * What the list's rows, their menu and the keys do: open, select, act on the
 * mails, drag them. Rows get callbacks that stay the same across renders.
 */
export function useListCommands({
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
  keymap,
  listBox,
  newMail,
}: {
  t: MailTexts;
  account: string | null;
  mailbox: Mailbox | undefined;
  unifiedView: boolean;
  entries: readonly MailEntry[];
  selection: Selection;
  setSelection: (selection: Selection) => void;
  openId: string | null;
  open: (id: string) => void;
  openUnified: (entry: MailEntry) => void;
  loadOpen: (id: string) => Promise<OpenMail | null>;
  editDraft: (mail: OpenMail) => Promise<void>;
  paneActions: PaneActions;
  actions: ReturnType<typeof useMailActions>;
  setNotice: (notice: ActionNotice | null) => void;
  setCategorising: (categorising: { mails: MailEntry[] }) => void;
  setMoving: (ids: string[]) => void;
  compose: unknown;
  keymap: Prefs["keymap"];
  listBox: RefObject<HTMLDivElement | null>;
  newMail: () => void;
}) {
  const onRowClick = (entry: MailEntry, event: React.MouseEvent) => {
    if (unifiedView) {
      openUnified(entry);
      return;
    }
    const mod = event.ctrlKey || event.metaKey;
    const range = event.shiftKey ? rangeSelection(entries.map((e) => e.id), selection, openId, entry.id) : null;
    if (range) {
      setSelection(range);
      return;
    }
    if (mod || selection.ids.size > 0) {
      setSelection(toggledSelection(selection, entry.id, openId));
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
    setSelection(toggledSelection(selection, id));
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
      if (several) setSelection(NO_SELECTION);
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
      setSelection(NO_SELECTION);
      return;
    }
    if ((event.ctrlKey || event.metaKey) && event.key.toLowerCase() === "a") {
      event.preventDefault();
      if (unifiedView) return;
      setSelection({ ids: new Set(entries.map((e) => e.id)), anchor: null });
      return;
    }
    const command = commandOfKeyEvent(keymap, event);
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
      if (targets.length > 1) setSelection(NO_SELECTION);
    } else if (command === "flag" && targets.length > 0) {
      event.preventDefault();
      const flag = entries.some((e) => targets.includes(e.id) && !e.keywords?.$flagged);
      void actions.setKeyword(targets, "$flagged", flag, targets.length > 1);
    } else if ((command === "archive" || command === "delete") && targets.length > 0) {
      event.preventDefault();
      setSelection(NO_SELECTION);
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

  return { onRowMenu, rowClick, rowToggle, rowAction, rowDrag, onKeyDown };
}

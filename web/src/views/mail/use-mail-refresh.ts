// The view's refresh: folders, list, other accounts and the new-mail
// notifications, every 30 s while visible and shortly after a push; and the
// actions chosen in a notification.

import { useCallback, useEffect, useMemo, useRef, type RefObject } from "react";
import { jmapCall } from "../../lib/api";
import { mailActionSlot, showNotification } from "../../lib/bridge";
import { listen } from "../../lib/events";
import { isQuietNow, readPrefs, useNotifyMail as notifiesNewMail } from "../../lib/prefs";
import { roleMailbox, type Mailbox } from "./mailboxes";
import { freshMails, inboxCalls, newestCalls, nextMark, notificationId, notificationText, splitNotificationId, type NotifyMail, type NotifyMark } from "./notify-check";
import { useMailTexts } from "./texts";
import { isExternal, type OtherAccount } from "./unified";

export const REFRESH_MS = 30_000;
export const PUSH_SETTLE_MS = 800;
/** A notification's action still counts when the view shows up this long after it. */
export const ACTION_REPLAY_MS = 30_000;

/** What a notification's action asks for: the mail of an account, and "reply", "archive" or a plain open. */
export type NotificationAction = { account: string | null; mailId: string; action: string };

export function useMailRefresh({
  account,
  accountRef,
  mailboxId,
  query,
  accounts,
  loadMailboxes,
  loadAccounts,
  sync,
  laterRef,
}: {
  account: string | null;
  accountRef: RefObject<string | null>;
  mailboxId: string | null;
  query: string;
  accounts: readonly OtherAccount[];
  loadMailboxes: (choose: boolean) => Promise<void>;
  loadAccounts: () => Promise<void>;
  sync: () => Promise<unknown>;
  laterRef: { readonly current: { refresh: () => void } };
}) {
  const checkedBoxes = useRef<CheckedBoxes>(new Map()).current;
  // Refresh: every 30 s while visible, and 800 ms after the last push.
  const externalIds = useMemo(() => accounts.filter(isExternal).map((a) => a.id), [accounts]);
  const notify = useNewMailCheck(account, mailboxId, query, externalIds, checkedBoxes);
  const refresh = useCallback(() => {
    void loadMailboxes(false);
    if (!query) void sync();
    void notify();
    void loadAccounts();
    laterRef.current.refresh();
  }, [loadMailboxes, sync, query, notify, loadAccounts, laterRef]);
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
  }, [refresh, notify, accountRef]);

  return { checkedBoxes };
}

/** Runs the actions of notifications, also one left from before the view was shown (within 30 s). */
export function useNotificationActions(notificationAction: { readonly current: (action: NotificationAction) => void }) {
  useEffect(() => {
    const run = () => {
      const taken = mailActionSlot.take(ACTION_REPLAY_MS);
      if (!taken || typeof taken.id !== "string") return;
      notificationAction.current({ ...splitNotificationId(taken.id), action: String(taken.action) });
    };
    run();
    return listen("qm:app-mail-action", run);
  }, [notificationAction]);
}

// ---------------------------------------------------------------------------
// New-mail notifications

/** Moves another account's mail to that account's archive, the view staying where it is. */
export async function archiveElsewhere(account: string | null, mailId: string, boxes: CheckedBoxes): Promise<void> {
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
export type CheckedBoxes = Map<string, { inbox: string | null; archive: string | null }>;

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

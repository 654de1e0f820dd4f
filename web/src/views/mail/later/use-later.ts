// The mail view's state of snoozed mails, scheduled sends and follow-ups:
// loaded at start, on account change and at each refresh, with the actions
// the reading pane offers on them.

import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { jmapCall, jmapErrorText, type JmapCallTriple } from "../../../lib/api";
import { emit } from "../../../lib/events";
import { scheduledCalls } from "../actions-logic";
import { roleMailbox, type Mailbox } from "../mailboxes";
import type { ActionNotice } from "../use-mail-actions";
import {
  bringBackCalls,
  dueCheckCalls,
  dueFollowUps,
  followStopPatch,
  followUpKeywords,
  reminderCalls,
  remindersOf,
  scheduledOf,
  snoozedMailboxCall,
  snoozeMoveCall,
  wakeQueryCalls,
  wakeUpSet,
  type Identity,
  type Scheduled,
} from "./later-logic";
import { shortWhen } from "./when";
import { fillPlaceholders } from "../../../lib/texts/texts";
import { laterTexts } from "./texts";

type LaterMail = { id: string; subject?: string | null; messageId?: string[] | null; keywords?: Record<string, boolean> | null };

export type LaterApi = {
  /** True where snoozing is offered: the own account with an identity and a drafts mailbox. */
  canSnooze: boolean;
  scheduled: Scheduled;
  waiting: ReadonlySet<string>;
  snooze(mail: LaterMail, when: Date): Promise<boolean>;
  bringBack(mail: LaterMail): Promise<void>;
  cancelScheduled(mailId: string): Promise<void>;
  follow(mail: LaterMail, on: boolean): Promise<void>;
  /** The refresh step: scheduled sends and the wake-up. */
  refresh(): void;
};

const EMPTY: Scheduled = { byMail: new Map(), bySubmission: new Map() };

export function useLater(input: {
  account: string | null;
  mailboxes: readonly Mailbox[];
  identity: Identity | null;
  ownAddresses: readonly string[];
  notice: (n: ActionNotice) => void;
  changed: () => void;
}): LaterApi {
  const { account, mailboxes, identity } = input;
  const own = account === null;
  const ref = useRef(input);
  ref.current = input;
  const [scheduled, setScheduled] = useState<Scheduled>(EMPTY);
  const [waiting, setWaiting] = useState<ReadonlySet<string>>(new Set());
  const inboxId = roleMailbox(mailboxes, "inbox")?.id ?? null;
  const draftsId = roleMailbox(mailboxes, "drafts")?.id ?? null;
  const snoozed = roleMailbox(mailboxes, "snoozed");
  const sleeping = (snoozed?.totalEmails ?? 0) > 0;
  const addresses = input.ownAddresses.join("\n");

  const call = useCallback((calls: JmapCallTriple[]) => jmapCall(calls, ref.current.account), []);

  const loadScheduled = useCallback(async () => {
    const asked = ref.current.account;
    const got = await jmapCall(scheduledCalls(), asked).catch(() => null);
    if (!got || ref.current.account !== asked) return;
    setScheduled(scheduledOf(got.get("sg")?.args.list, new Date()));
  }, []);

  const wakeUp = useCallback(async () => {
    if (ref.current.account !== null || !inboxId || !snoozed) return;
    try {
      const found = await call(wakeQueryCalls(inboxId));
      const reminders = remindersOf((found.get("g")?.args.list as never[]) ?? [], ref.current.ownAddresses);
      if (reminders.length === 0) return;
      const got = await call([["Email/get", { ids: reminders.map((r) => r.wakes), properties: ["id", "mailboxIds", "keywords"] }, "o"]]);
      const set = wakeUpSet(reminders, (got.get("o")?.args.list as never[]) ?? [], snoozed.id, inboxId);
      if (!set) return;
      await call([["Email/set", set, "w"]]);
      ref.current.changed();
    } catch {
      // A failed wake-up is tried again at the next refresh.
    }
  }, [call, inboxId, snoozed]);

  const checkDue = useCallback(async () => {
    if (ref.current.account !== null) return;
    const got = await jmapCall(dueCheckCalls(), null).catch(() => null);
    if (!got || ref.current.account !== null) return;
    const marked = (got.get("g")?.args.list as never[]) ?? [];
    const threadMails = (got.get("o")?.args.list as never[]) ?? [];
    setWaiting(dueFollowUps(marked, threadMails, ref.current.ownAddresses, new Date()));
  }, []);

  useEffect(() => {
    setScheduled(EMPTY);
    setWaiting(new Set());
    void loadScheduled();
  }, [account, loadScheduled]);
  useEffect(() => {
    if (own) void checkDue();
  }, [own, identity?.id, addresses, checkDue]);
  useEffect(() => {
    if (own) emit("qm:mail-activity", { scheduled: scheduled.byMail.size, waiting: waiting.size });
  }, [own, scheduled, waiting]);

  const refresh = useCallback(() => {
    void loadScheduled();
    if (sleeping) void wakeUp();
  }, [loadScheduled, wakeUp, sleeping]);

  const snooze = useCallback(
    async (mail: LaterMail, when: Date) => {
      if (!identity || !draftsId || ref.current.account !== null) return false;
      try {
        let snoozedId = snoozed?.id;
        if (!snoozedId) {
          const made = await call([snoozedMailboxCall()]);
          const created = made.get("m")?.args.created as Record<string, { id?: string }> | undefined;
          snoozedId = created?.s?.id;
          if (!snoozedId) throw new Error(jmapErrorText((made.get("m")?.args.notCreated as Record<string, never> | undefined)?.s, laterTexts().snoozeFailed));
        }
        const sent = await call(reminderCalls({ mailId: mail.id, subject: mail.subject, messageId: mail.messageId, identity, draftsId, when }));
        const submitted = (sent.get("s")?.args.created as Record<string, { id?: string }> | undefined)?.s?.id;
        if (!submitted) throw new Error(jmapErrorText((sent.get("s")?.args.notCreated as Record<string, never> | undefined)?.s, laterTexts().snoozeFailed));
        const moved = await call([snoozeMoveCall(mail.id, snoozedId, submitted)]);
        if ((moved.get("u")?.args.notUpdated as Record<string, unknown> | undefined)?.[mail.id]) throw new Error(laterTexts().snoozeFailed);
        ref.current.notice({ text: fillPlaceholders(laterTexts().snoozedUntil, { when: shortWhen(when) }), tone: "info" });
        ref.current.changed();
        void loadScheduled();
        return true;
      } catch (error) {
        ref.current.notice({ text: error instanceof Error && error.message ? error.message : laterTexts().snoozeFailed, tone: "error" });
        return false;
      }
    },
    [identity, draftsId, snoozed, call, loadScheduled],
  );

  const bringBack = useCallback(
    async (mail: LaterMail) => {
      if (!inboxId) return;
      try {
        await call(bringBackCalls(mail, scheduled.bySubmission, inboxId));
        ref.current.notice({ text: laterTexts().backInInbox, tone: "info" });
        ref.current.changed();
        void loadScheduled();
      } catch (error) {
        ref.current.notice({ text: error instanceof Error && error.message ? error.message : laterTexts().snoozeFailed, tone: "error" });
      }
    },
    [inboxId, scheduled, call, loadScheduled],
  );

  const cancelScheduled = useCallback(
    async (mailId: string) => {
      const send = scheduled.byMail.get(mailId);
      if (!send || !draftsId) return;
      try {
        const got = await call([["EmailSubmission/set", { update: { [send.submissionId]: { undoStatus: "canceled" } } }, "u"]]);
        const updated = got.get("u")?.args.updated as Record<string, unknown> | undefined;
        if (!updated || !(send.submissionId in updated)) {
          ref.current.notice({ text: laterTexts().alreadyOnItsWay, tone: "error" });
        } else {
          await call([["Email/set", { update: { [mailId]: { mailboxIds: { [draftsId]: true }, "keywords/$draft": true } } }, "d"]]);
          ref.current.notice({ text: laterTexts().notSent, tone: "info" });
        }
      } catch (error) {
        ref.current.notice({ text: error instanceof Error && error.message ? error.message : laterTexts().alreadyOnItsWay, tone: "error" });
      }
      ref.current.changed();
      void loadScheduled();
    },
    [scheduled, draftsId, call, loadScheduled],
  );

  const follow = useCallback(
    async (mail: LaterMail, on: boolean) => {
      const patch = on ? Object.fromEntries(followUpKeywords(new Date()).map((k) => [`keywords/${k}`, true])) : followStopPatch(mail.keywords);
      try {
        await call([["Email/set", { update: { [mail.id]: patch } }, "f"]]);
        if (on) ref.current.notice({ text: laterTexts().followOn, tone: "info" });
        else setWaiting((w) => new Set([...w].filter((id) => id !== mail.id)));
        ref.current.changed();
      } catch (error) {
        ref.current.notice({ text: error instanceof Error && error.message ? error.message : laterTexts().snoozeFailed, tone: "error" });
      }
    },
    [call],
  );

  return useMemo(
    () => ({ canSnooze: own && !!identity && !!draftsId, scheduled, waiting, snooze, bringBack, cancelScheduled, follow, refresh }),
    [own, identity, draftsId, scheduled, waiting, snooze, bringBack, cancelScheduled, follow, refresh],
  );
}

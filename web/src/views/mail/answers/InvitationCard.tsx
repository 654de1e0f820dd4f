// The invitation card under an opened mail of the own account: what the
// calendar object says, the user's answer and its reply mail to the
// organiser, an update or a guest's reply taken into the user's calendar.

import { useCallback, useEffect, useState } from "react";
import { Button } from "../../../components/ui/button";
import { jmapCall, jmapErrorText, type JmapCallTriple } from "../../../lib/api";
import { tenantBrandName } from "../../../lib/contexts";
import type { Address } from "../../../lib/texts/format";
import { fillPlaceholders, textLocale } from "../../../lib/texts/texts";
import { calendarListCalls, calendarParseCalls, defaultCalendarId, parsedEvent } from "../opened/opened-logic";
import type { Answer } from "./answer-mail";
import { eventTimeRange } from "./event-time";
import {
  answerCalls,
  answerEvent,
  cardHead,
  invitationPart,
  methodOf,
  myStatus,
  organizerLine,
  organizerOf,
  ownCopyBehind,
  ownCopyCalls,
  ownCopyOf,
  removeCalls,
  replyOutcome,
  replyText,
  statusText,
  takeOverCalls,
  type CalendarEvent,
  type CalendarPart,
} from "./invitation-logic";
import { useAnswerTexts } from "./texts";
import type { ReceiptContext } from "./ReceiptBanner";
import { sendInvitationReply } from "./receipts";

export type InvitationMail = { id: string; from?: Address[] | null; bodyStructure?: CalendarPart | null };

type Loaded = { invitation: CalendarEvent; copy: CalendarEvent | null };

// Mails whose guest reply this page already took into the calendar.
const applied = new Set<string>();

/** The first failure among the answers of a set call, as its text. */
function setFailure(answers: Awaited<ReturnType<typeof jmapCall>>, fallback: string): string | null {
  for (const { args } of answers.values()) {
    for (const key of ["notCreated", "notUpdated", "notDestroyed"]) {
      const failed = Object.values((args[key] as Record<string, { type?: unknown; description?: unknown }> | null | undefined) ?? {})[0];
      if (failed) return jmapErrorText(failed, fallback);
    }
  }
  return null;
}

async function runSet(calls: JmapCallTriple[], fallback: string): Promise<string | null> {
  if (calls.length === 0) return null;
  return setFailure(await jmapCall(calls, null), fallback);
}

async function loadCopy(uid: string): Promise<CalendarEvent | null> {
  const answers = await jmapCall(ownCopyCalls(uid), null);
  return ownCopyOf(answers.get("g")?.args.list);
}

function occurrenceDate(recurrenceId: string): string {
  const date = new Date(recurrenceId.length === 10 ? `${recurrenceId}T00:00:00` : recurrenceId);
  return Number.isFinite(date.getTime()) ? date.toLocaleDateString(textLocale, { weekday: "long", day: "numeric", month: "long", year: "numeric" }) : recurrenceId;
}

export function InvitationCard({ mail, context }: { mail: InvitationMail; context: ReceiptContext }) {
  const t = useAnswerTexts();
  const blobId = invitationPart(mail.bodyStructure)?.blobId ?? null;
  const me = context.identity.email.trim() || null;
  const sender = mail.from?.length === 1 ? mail.from[0].email : null;
  const [loaded, setLoaded] = useState<Loaded | "failed" | null>(null);
  const [busy, setBusy] = useState(false);

  const reloadCopy = useCallback(async (invitation: CalendarEvent) => {
    const copy = await loadCopy(invitation.uid).catch(() => null);
    setLoaded({ invitation, copy });
  }, []);

  useEffect(() => {
    if (!blobId) return;
    let live = true;
    void (async () => {
      try {
        const parsed = await jmapCall(calendarParseCalls(blobId), null);
        const invitation = parsedEvent(parsed.get("p")?.args) as CalendarEvent | null;
        if (!invitation) throw new Error(t.unreadable);
        let copy = await loadCopy(invitation.uid).catch(() => null);
        if (methodOf(invitation) === "reply" && me && !applied.has(mail.id)) {
          const outcome = replyOutcome(invitation, copy, { me, sender }, new Date());
          if (outcome.kind === "reply" && outcome.update.length > 0) {
            applied.add(mail.id);
            if ((await runSet(outcome.update, t.answerFailed).catch(() => t.answerFailed)) !== null) applied.delete(mail.id);
            else copy = await loadCopy(invitation.uid).catch(() => copy);
          }
        }
        if (live) setLoaded({ invitation, copy });
      } catch {
        if (live) setLoaded("failed");
      }
    })();
    return () => {
      live = false;
    };
  }, [blobId, mail.id, me, sender, t]);

  if (!blobId || loaded === null) return null;
  if (loaded === "failed") {
    return (
      <div role="status" data-qm-invitation="" className="my-1 rounded-md bg-slate-100 px-3 py-2 text-sm text-slate-700 dark:bg-slate-800 dark:text-slate-200">
        {t.unreadable}
      </div>
    );
  }

  const { invitation, copy } = loaded;
  const method = methodOf(invitation);
  const head = cardHead(invitation, copy, t);
  const when = eventTimeRange(invitation);
  const location = Object.values(invitation.locations ?? {})[0]?.name?.trim() || null;
  const behind = ownCopyBehind(invitation, copy, { me, sender });
  const outcome = method === "reply" ? replyOutcome(invitation, copy, { me, sender }, new Date()) : null;
  const replied = outcome ? replyText(outcome, outcome.kind === "reply" && outcome.occurrence ? occurrenceDate(outcome.occurrence) : null, t) : null;
  const status = method === "request" ? myStatus(copy, me ?? "") : null;
  const canAnswer = method === "request" && !!me && when !== null;

  const run = async (work: () => Promise<string | null>, done: string, fallback: string) => {
    setBusy(true);
    let failure: string | null;
    try {
      failure = await work();
    } catch (error) {
      failure = error instanceof Error && error.message ? error.message : fallback;
    }
    context.notice(failure === null ? { text: done, tone: "info" } : { text: failure, tone: "error" });
    await reloadCopy(invitation);
    setBusy(false);
  };

  const answer = (given: Answer) =>
    run(
      async () => {
        const own = { email: context.identity.email, name: context.identity.name };
        let calendarId: string | null = null;
        if (given !== "declined" && !copy?.id) calendarId = defaultCalendarId((await jmapCall(calendarListCalls(), null)).get("c")?.args.list);
        const calls = answerCalls(answerEvent(invitation, own, given), given, copy?.id ?? null, calendarId);
        if (calls === null) return t.answerFailed;
        const failed = await runSet(calls, t.answerFailed);
        if (failed !== null) return failed;
        return sendInvitationReply(
          { uid: invitation.uid, sequence: invitation.sequence, recurrenceId: invitation.recurrenceId, organizer: organizerOf(invitation), title: invitation.title },
          given,
          context.identity,
          context.sentId,
          tenantBrandName,
        );
      },
      t.answerSent[given],
      t.answerFailed,
    );

  return (
    <div data-qm-invitation="" className="my-1 rounded-md border border-slate-200 px-3 py-2 text-sm dark:border-slate-700">
      <p className={head.cancelled ? "font-semibold text-red-700 dark:text-red-400" : "font-semibold"}>{head.text}</p>
      <p className={head.cancelled ? "line-through" : undefined}>{invitation.title?.trim() || t.noTitle}</p>
      {when ? <p>{when}</p> : null}
      {location ? <p>{location}</p> : null}
      {method !== "reply" && organizerLine(invitation, t) ? <p>{organizerLine(invitation, t)}</p> : null}
      {replied ? <p>{replied}</p> : null}
      {behind && copy ? <p>{fillPlaceholders(t.stillInCalendar, { when: eventTimeRange(copy) ?? "" })}</p> : null}
      {status !== null ? <p>{statusText(status, t)}</p> : null}
      {canAnswer || (method === "cancel" && copy) ? (
        <div className="mt-2 flex flex-wrap gap-2">
          {canAnswer && behind && copy?.id ? (
            <Button variant="secondary" disabled={busy} onClick={() => void run(() => runSet(takeOverCalls(copy.id as string, invitation), t.answerFailed), t.takenOver, t.answerFailed)}>
              {t.takeOver}
            </Button>
          ) : null}
          {canAnswer ? (
            <>
              <Button variant="secondary" disabled={busy} onClick={() => void answer("accepted")}>{t.accept}</Button>
              <Button variant="secondary" disabled={busy} onClick={() => void answer("tentative")}>{t.tentative}</Button>
              <Button variant="secondary" disabled={busy} onClick={() => void answer("declined")}>{t.decline}</Button>
            </>
          ) : null}
          {method === "cancel" && copy?.id ? (
            <Button variant="secondary" disabled={busy} onClick={() => void run(() => runSet(removeCalls(copy.id as string), t.notRemoved), t.removed, t.notRemoved)}>
              {t.remove}
            </Button>
          ) : null}
        </div>
      ) : null}
    </div>
  );
}

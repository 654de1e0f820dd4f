// Snoozing, scheduled sends and follow-ups, built from plain JMAP objects:
// a snoozed mail sleeps in the "snoozed" mailbox until a reminder mail the
// user sent to themselves with a hold time arrives; scheduled sends are held
// submissions; a follow-up is a pair of keywords. No DOM; times are local.

import type { JmapCallTriple } from "../../../lib/api";
import type { Address } from "../../../lib/texts/format";
import { envelope } from "../../compose/send-logic";
import { isoSeconds } from "../../compose/time-logic";
import { fillPlaceholders } from "../../../lib/texts/texts";
import { laterTexts, type LaterTexts } from "./texts";

export const SNOOZE_HEADER = "header:X-Quelmar-Snooze:asText";
export const SNOOZE_PREFIX = "qm-snooze-";
export const FOLLOW = "qm-follow";
export const FOLLOW_PREFIX = "qm-follow-";
export const FOLLOW_UP_DAYS = 3;
/** Scheduled sends due sooner than this are no longer offered for cancelling. */
export const SCHEDULED_MIN_AHEAD_MS = 45_000;

/** The keyword a snoozed mail carries while its reminder `submissionId` is held. */
export function snoozeKeyword(submissionId: string): string {
  return SNOOZE_PREFIX + submissionId.toLowerCase();
}

/** The reminder submission ids (lower case) named by a mail's snooze keywords. */
export function snoozeSubmissions(keywords: Readonly<Record<string, boolean>> | null | undefined): string[] {
  return Object.keys(keywords ?? {})
    .filter((k) => k.startsWith(SNOOZE_PREFIX))
    .map((k) => k.slice(SNOOZE_PREFIX.length));
}

/** The call creating the "snoozed" mailbox. */
export function snoozedMailboxCall(t: LaterTexts = laterTexts()): JmapCallTriple {
  return ["Mailbox/set", { create: { s: { name: t.snoozed, role: "snoozed" } } }, "m"];
}

export type Identity = { id: string; email: string; name?: string | null };

/** The reminder mail and its held submission, sent by the user to themselves. */
export function reminderCalls(input: {
  mailId: string;
  subject: string | null | undefined;
  messageId: string[] | null | undefined;
  identity: Identity;
  draftsId: string;
  when: Date;
}, t: LaterTexts = laterTexts()): JmapCallTriple[] {
  const subject = fillPlaceholders(t.reminderSubject, { subject: input.subject?.trim() ? input.subject : t.noSubject });
  const me = { name: input.identity.name ?? null, email: input.identity.email };
  const ids = input.messageId && input.messageId.length > 0 ? input.messageId : null;
  const at = isoSeconds(input.when);
  return [
    [
      "Email/set",
      {
        create: {
          r: {
            mailboxIds: { [input.draftsId]: true },
            keywords: { $draft: true },
            from: [me],
            to: [me],
            subject,
            inReplyTo: ids,
            references: ids,
            sentAt: at,
            textBody: [{ partId: "t", type: "text/plain" }],
            bodyValues: { t: { value: subject } },
            [SNOOZE_HEADER]: input.mailId,
          },
        },
      },
      "c",
    ],
    [
      "EmailSubmission/set",
      {
        create: { s: { identityId: input.identity.id, emailId: "#r", envelope: envelope(input.identity.email, [me], { kind: "holduntil", at }) } },
        onSuccessDestroyEmail: ["#s"],
      },
      "s",
    ],
  ];
}

/** The snoozed mail moved into the snoozed mailbox with the reminder's keyword. */
export function snoozeMoveCall(mailId: string, snoozedId: string, submissionId: string): JmapCallTriple {
  return ["Email/set", { update: { [mailId]: { mailboxIds: { [snoozedId]: true }, [`keywords/${snoozeKeyword(submissionId)}`]: true } } }, "u"];
}

/** The patch bringing a snoozed mail back: into the inbox, unread, without its snooze keywords. */
export function wakePatch(keywords: Readonly<Record<string, boolean>> | null | undefined, inboxId: string): Record<string, unknown> {
  const patch: Record<string, unknown> = { mailboxIds: { [inboxId]: true }, "keywords/$seen": null };
  for (const id of snoozeSubmissions(keywords)) patch[`keywords/${SNOOZE_PREFIX}${id}`] = null;
  return patch;
}

/** "Jetzt zurückholen": the reminder cancelled and the mail back in the inbox. */
export function bringBackCalls(mail: { id: string; keywords?: Record<string, boolean> | null }, sends: ReadonlyMap<string, ScheduledSend>, inboxId: string): JmapCallTriple[] {
  const subs = snoozeSubmissions(mail.keywords).flatMap((lower) => sends.get(lower)?.submissionId ?? []);
  const calls: JmapCallTriple[] = [];
  if (subs.length > 0) calls.push(["EmailSubmission/set", { update: Object.fromEntries(subs.map((s) => [s, { undoStatus: "canceled" }])) }, "c"]);
  calls.push(["Email/set", { update: { [mail.id]: wakePatch(mail.keywords, inboxId) } }, "u"]);
  return calls;
}

/** The newest inbox mails with their snooze header, for the wake-up. */
export function wakeQueryCalls(inboxId: string): JmapCallTriple[] {
  return [
    ["Email/query", { filter: { inMailbox: inboxId }, sort: [{ property: "receivedAt", isAscending: false }], limit: 50 }, "q"],
    ["Email/get", { "#ids": { resultOf: "q", name: "Email/query", path: "/ids" }, properties: ["id", "from", SNOOZE_HEADER] }, "g"],
  ];
}

type Reminder = { id: string; from?: Address[] | null; [SNOOZE_HEADER]?: unknown };
type Sleeper = { id: string; mailboxIds?: Record<string, boolean> | null; keywords?: Record<string, boolean> | null };

/**
 * The reminders that wake mails: inbox mails with a snooze header sent from
 * one of the user's own addresses (anyone else's header is ignored), each with
 * the id of the mail it wakes.
 */
export function remindersOf(list: readonly Reminder[], ownAddresses: readonly string[]): { id: string; wakes: string }[] {
  const own = new Set(ownAddresses.map((a) => a.trim().toLowerCase()));
  return list.flatMap((mail) => {
    const wakes = typeof mail[SNOOZE_HEADER] === "string" ? (mail[SNOOZE_HEADER] as string).trim() : "";
    const from = mail.from ?? [];
    if (!wakes || from.length === 0 || !from.every((a) => own.has((a.email ?? "").trim().toLowerCase()))) return [];
    return [{ id: mail.id, wakes }];
  });
}

/**
 * The one write of a wake-up: every reminder whose snoozed mail still exists
 * is destroyed; a snoozed mail still in the snoozed mailbox goes back to the
 * inbox unread. Null when there is nothing to do.
 */
export function wakeUpSet(reminders: readonly { id: string; wakes: string }[], sleepers: readonly Sleeper[], snoozedId: string, inboxId: string): Record<string, unknown> | null {
  const found = new Map(sleepers.map((s) => [s.id, s]));
  const destroy: string[] = [];
  const update: Record<string, unknown> = {};
  for (const r of reminders) {
    const sleeper = found.get(r.wakes);
    if (!sleeper) continue;
    destroy.push(r.id);
    if (sleeper.mailboxIds?.[snoozedId]) update[sleeper.id] = wakePatch(sleeper.keywords, inboxId);
  }
  if (destroy.length === 0) return null;
  return Object.keys(update).length > 0 ? { update, destroy } : { destroy };
}

export type ScheduledSend = { submissionId: string; sendAt: string };
export type Scheduled = { byMail: Map<string, ScheduledSend>; bySubmission: Map<string, ScheduledSend> };

/** The held submissions due more than 45 s from `now`, by mail and by lower-cased submission id. */
export function scheduledOf(list: unknown, now: Date): Scheduled {
  const byMail = new Map<string, ScheduledSend>();
  const bySubmission = new Map<string, ScheduledSend>();
  for (const s of Array.isArray(list) ? (list as { id?: unknown; emailId?: unknown; sendAt?: unknown }[]) : []) {
    if (typeof s?.id !== "string" || typeof s.sendAt !== "string") continue;
    const at = Date.parse(s.sendAt);
    if (!Number.isFinite(at) || at - now.getTime() <= SCHEDULED_MIN_AHEAD_MS) continue;
    bySubmission.set(s.id.toLowerCase(), { submissionId: s.id, sendAt: s.sendAt });
    if (typeof s.emailId === "string") byMail.set(s.emailId, { submissionId: s.id, sendAt: s.sendAt });
  }
  return { byMail, bySubmission };
}

/** When a snoozed mail comes back: the hold time of the first of its reminders that is still held. */
export function snoozedUntil(keywords: Readonly<Record<string, boolean>> | null | undefined, scheduled: Scheduled): string | null {
  for (const lower of snoozeSubmissions(keywords)) {
    const at = scheduled.bySubmission.get(lower)?.sendAt;
    if (at) return at;
  }
  return null;
}

/** The time a list row shows instead of the received time: a scheduled send's, else a snoozed mail's wake-up. */
export function plannedTime(mail: { id: string; keywords?: Readonly<Record<string, boolean>> | null }, scheduled: Scheduled): string | null {
  return scheduled.byMail.get(mail.id)?.sendAt ?? snoozedUntil(mail.keywords, scheduled);
}

function ymd(date: Date): string {
  return `${date.getFullYear()}${String(date.getMonth() + 1).padStart(2, "0")}${String(date.getDate()).padStart(2, "0")}`;
}

/** "qm-follow" and "qm-follow-YYYYMMDD" with the local date 3 days from `now`. */
export function followUpKeywords(now: Date): string[] {
  return [FOLLOW, FOLLOW_PREFIX + ymd(new Date(now.getFullYear(), now.getMonth(), now.getDate() + FOLLOW_UP_DAYS))];
}

/** The keyword patch ending a follow-up: "qm-follow" and every dated one removed. */
export function followStopPatch(keywords: Readonly<Record<string, boolean>> | null | undefined): Record<string, null> {
  const patch: Record<string, null> = { [`keywords/${FOLLOW}`]: null };
  for (const k of Object.keys(keywords ?? {})) if (k.startsWith(FOLLOW_PREFIX)) patch[`keywords/${k}`] = null;
  return patch;
}

/** The calls of the due check: marked mails, their threads and the threads' mails. */
export function dueCheckCalls(): JmapCallTriple[] {
  return [
    ["Email/query", { filter: { hasKeyword: FOLLOW }, sort: [{ property: "receivedAt", isAscending: false }], limit: 50 }, "q"],
    ["Email/get", { "#ids": { resultOf: "q", name: "Email/query", path: "/ids" }, properties: ["id", "threadId", "keywords", "receivedAt"] }, "g"],
    ["Thread/get", { "#ids": { resultOf: "g", name: "Email/get", path: "/list/*/threadId" } }, "t"],
    ["Email/get", { "#ids": { resultOf: "t", name: "Thread/get", path: "/list/*/emailIds" }, properties: ["id", "threadId", "from", "receivedAt"] }, "o"],
  ];
}

type Marked = { id: string; threadId?: string; keywords?: Record<string, boolean> | null; receivedAt?: string };
type ThreadMail = { id: string; threadId?: string; from?: Address[] | null; receivedAt?: string };

/** The day a follow-up is due (local midnight), from its dated keyword; null without one. */
export function dueDay(keywords: Readonly<Record<string, boolean>> | null | undefined): Date | null {
  for (const k of Object.keys(keywords ?? {})) {
    const m = /^qm-follow-(\d{4})(\d{2})(\d{2})$/.exec(k);
    if (m) return new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]));
  }
  return null;
}

/**
 * The waiting set: marked mails whose due day has come and whose thread has
 * no later mail from an address other than the user's.
 */
export function dueFollowUps(marked: readonly Marked[], threadMails: readonly ThreadMail[], ownAddresses: readonly string[], now: Date): Set<string> {
  const own = new Set(ownAddresses.map((a) => a.trim().toLowerCase()));
  const due = new Set<string>();
  for (const mail of marked) {
    const day = dueDay(mail.keywords);
    if (!day || day.getTime() > now.getTime()) continue;
    const sent = Date.parse(mail.receivedAt ?? "");
    const answered = threadMails.some(
      (o) =>
        o.threadId === mail.threadId &&
        o.id !== mail.id &&
        Date.parse(o.receivedAt ?? "") > sent &&
        (o.from ?? []).some((a) => !own.has((a.email ?? "").trim().toLowerCase())),
    );
    if (!answered) due.add(mail.id);
  }
  return due;
}

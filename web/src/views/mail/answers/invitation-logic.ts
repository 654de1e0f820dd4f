// The invitation card under an opened mail: which part holds the calendar
// object, what the card says about it, whether the user's own copy is behind,
// how a guest's reply changes the user's event, and the event written when
// the user answers.

import type { JmapCallTriple } from "../../../lib/api";
import { calendarAddress, type Answer } from "./answer-mail";
import { fillPlaceholders } from "../../../lib/texts/texts";
import { answerTexts, type AnswerTexts } from "./texts";

export type CalendarPart = { type?: string | null; blobId?: string | null; subParts?: CalendarPart[] | null };

export type Participant = {
  calendarAddress?: string | null;
  name?: string | null;
  participationStatus?: string | null;
  roles?: Record<string, boolean> | null;
  scheduleUpdated?: string | null;
  expectReply?: boolean | null;
  [key: string]: unknown;
};

export type CalendarEvent = {
  id?: string;
  method?: string | null;
  uid: string;
  sequence?: number | null;
  recurrenceId?: string | null;
  updated?: string | null;
  title?: string | null;
  start?: string | null;
  timeZone?: string | null;
  duration?: string | null;
  showWithoutTime?: boolean | null;
  locations?: Record<string, { name?: string | null }> | null;
  description?: string | null;
  recurrenceRule?: unknown;
  participants?: Record<string, Participant> | null;
  organizerCalendarAddress?: string | null;
  [key: string]: unknown;
};

const CALENDAR_TYPES = ["text/calendar", "application/ics"];
const ANSWERS: readonly string[] = ["accepted", "tentative", "declined"];
const DAY_MS = 86_400_000;

/** The part holding the invitation: the first calendar part with a blob, text/calendar before application/ics. */
export function invitationPart<P extends CalendarPart>(structure: P | null | undefined): P | null {
  const found: P[] = [];
  const walk = (part: P | null | undefined) => {
    if (!part) return;
    const type = (part.type ?? "").trim().toLowerCase();
    if (CALENDAR_TYPES.includes(type) && part.blobId) found.push(part);
    for (const sub of part.subParts ?? []) walk(sub as P);
  };
  walk(structure);
  return found.find((p) => (p.type ?? "").trim().toLowerCase() === "text/calendar") ?? found[0] ?? null;
}

/** The address of a calendar user as it is compared. */
export const comparedAddress = calendarAddress;

export function methodOf(event: CalendarEvent): string {
  return (typeof event.method === "string" && event.method.trim() ? event.method : "request").trim().toLowerCase();
}

/** The participant with the address, as [key, participant]; null when none has it. */
export function participantOf(event: CalendarEvent | null | undefined, address: string): [string, Participant] | null {
  const wanted = comparedAddress(address);
  if (!wanted || !event?.participants) return null;
  for (const [key, p] of Object.entries(event.participants)) if (p && comparedAddress(p.calendarAddress) === wanted) return [key, p];
  return null;
}

/** The organiser's compared address: the event's own, else its owner participant's; "" when there is none. */
export function organizerOf(event: CalendarEvent | null | undefined): string {
  if (!event) return "";
  if (event.organizerCalendarAddress) return comparedAddress(event.organizerCalendarAddress);
  const owner = Object.values(event.participants ?? {}).find((p) => p?.roles?.owner);
  return comparedAddress(owner?.calendarAddress);
}

function ownerOf(event: CalendarEvent): string {
  const owner = Object.values(event.participants ?? {}).find((p) => p?.roles?.owner);
  return comparedAddress(owner?.calendarAddress ?? event.organizerCalendarAddress);
}

function sequenceOf(event: CalendarEvent): number {
  const n = Number(event.sequence ?? 0);
  return Number.isFinite(n) ? n : 0;
}

/** The head of the card and whether it is a cancellation (shown in red). */
export function cardHead(invitation: CalendarEvent, copy: CalendarEvent | null, t: AnswerTexts = answerTexts()): { text: string; cancelled: boolean } {
  const method = methodOf(invitation);
  if (method === "cancel") return { text: t.heads.cancelled, cancelled: true };
  if (method === "reply") return { text: t.heads.reply, cancelled: false };
  if (method === "request" && copy && sequenceOf(invitation) > sequenceOf(copy)) return { text: t.heads.updated, cancelled: false };
  return { text: t.heads.invitation, cancelled: false };
}

/** The user's answer as the own copy holds it; null when the copy does not list the user. */
export function myStatus(copy: CalendarEvent | null, me: string): string | null {
  const mine = participantOf(copy, me);
  if (!mine) return null;
  return typeof mine[1].participationStatus === "string" && mine[1].participationStatus ? mine[1].participationStatus.toLowerCase() : "needs-action";
}

export function statusText(status: string, t: AnswerTexts = answerTexts()): string {
  const known = Object.hasOwn(t.status, status) ? t.status[status as Answer] : t.noAnswer;
  return fillPlaceholders(t.statusLine, { status: known });
}

/** The organiser line: the organiser participant's name, else the address. */
export function organizerLine(event: CalendarEvent, t: AnswerTexts = answerTexts()): string | null {
  const address = organizerOf(event);
  if (!address) return null;
  const p = participantOf(event, address)?.[1];
  return fillPlaceholders(t.organizer, { name: p?.name?.trim() || address });
}

export type Who = { me: string | null; sender: string | null };

/** Whether the own copy is older than an update the organiser sent. */
export function ownCopyBehind(invitation: CalendarEvent, copy: CalendarEvent | null, who: Who): boolean {
  if (methodOf(invitation) !== "request" || invitation.recurrenceId || !copy || !who.me || !who.sender) return false;
  const organizer = organizerOf(invitation);
  if (!organizer || organizer === comparedAddress(who.me) || organizer !== comparedAddress(who.sender)) return false;
  if (ownerOf(copy) !== organizer) return false;
  return sequenceOf(invitation) > sequenceOf(copy);
}

const COPIED = ["title", "start", "timeZone", "duration", "showWithoutTime", "locations", "description", "recurrenceRule", "participants", "sequence"] as const;

/** The invitation's properties that an own copy takes over. */
export function copiedProperties(invitation: CalendarEvent, withParticipants: boolean): Record<string, unknown> {
  const props: Record<string, unknown> = {};
  for (const key of COPIED) if ((withParticipants || key !== "participants") && invitation[key] !== undefined) props[key] = invitation[key];
  return props;
}

/** "Änderung übernehmen": the invitation's changes, without the guests, written into the own copy. */
export function takeOverCalls(copyId: string, invitation: CalendarEvent): JmapCallTriple[] {
  return [["CalendarEvent/set", { sendSchedulingMessages: false, update: { [copyId]: copiedProperties(invitation, false) } }, "u"]];
}

// --- replies of guests ------------------------------------------------------

export type ReplyOutcome =
  | { kind: "none" }
  | { kind: "mismatch" }
  | { kind: "reply"; name: string; status: Answer; occurrence: string | null; update: JmapCallTriple[] };

/** A time counts when it is readable and not later than a day from now. */
function timeOf(text: unknown, now: Date): number | null {
  if (typeof text !== "string") return null;
  const ms = Date.parse(text);
  return Number.isFinite(ms) && ms <= now.getTime() + DAY_MS ? ms : null;
}

function utcDateTime(ms: number): string {
  return new Date(ms).toISOString().replace(/\.\d{3}Z$/, "Z");
}

/**
 * A guest's reply to an event the user organised: who answered what, and the
 * change of the own copy when it applies (not for one occurrence, not when
 * the copy already holds a newer answer of that guest).
 */
export function replyOutcome(reply: CalendarEvent, copy: CalendarEvent | null, who: Who, now: Date): ReplyOutcome {
  const me = comparedAddress(who.me);
  const answered = Object.values(reply.participants ?? {}).filter(
    (p) => p && comparedAddress(p.calendarAddress) !== me && ANSWERS.includes((p.participationStatus ?? "").toLowerCase()),
  );
  if (answered.length === 0) return { kind: "none" };
  const sender = comparedAddress(who.sender);
  const replier = sender ? answered.find((p) => comparedAddress(p.calendarAddress) === sender) : undefined;
  if (!replier) return { kind: "mismatch" };
  const status = (replier.participationStatus ?? "").toLowerCase() as Answer;
  const name = replier.name?.trim() || comparedAddress(replier.calendarAddress);
  if (reply.recurrenceId) return { kind: "reply", name, status, occurrence: reply.recurrenceId, update: [] };
  const update: JmapCallTriple[] = [];
  const inCopy = participantOf(copy, sender);
  if (copy?.id && me && organizerOf(copy) === me && inCopy) {
    const [key, held] = inCopy;
    const replied = timeOf(reply.updated, now);
    const stored = timeOf(held.scheduleUpdated, now);
    if (replied === null || stored === null || replied >= stored) {
      update.push([
        "CalendarEvent/set",
        {
          sendSchedulingMessages: false,
          update: { [copy.id]: { [`participants/${key}/participationStatus`]: status, [`participants/${key}/scheduleUpdated`]: utcDateTime(replied ?? now.getTime()) } },
        },
        "u",
      ]);
    }
  }
  return { kind: "reply", name, status, occurrence: null, update };
}

/** What the card says about a guest's reply; `date` is the occurrence's day as shown. */
export function replyText(outcome: ReplyOutcome, date: string | null, t: AnswerTexts = answerTexts()): string | null {
  if (outcome.kind === "none") return null;
  if (outcome.kind === "mismatch") return t.mismatch;
  const said = t.said[outcome.status];
  if (outcome.occurrence !== null) return fillPlaceholders(t.repliedFor, { name: outcome.name, date: date ?? outcome.occurrence, said });
  return fillPlaceholders(t.replied, { name: outcome.name, said });
}

// --- the user's answer ------------------------------------------------------

/** The event the user's calendar keeps after an answer: the invitation with the user's status. */
export function answerEvent(invitation: CalendarEvent, me: { email: string; name?: string | null }, answer: Answer): Record<string, unknown> {
  const participants: Record<string, Participant> = { ...(invitation.participants ?? {}) };
  const mine = participantOf(invitation, me.email);
  if (mine) {
    const { expectReply: _dropped, ...rest } = mine[1];
    participants[mine[0]] = { ...rest, participationStatus: answer };
  } else {
    participants.me = { "@type": "Participant", name: me.name?.trim() || null, calendarAddress: `mailto:${me.email}`, roles: { attendee: true }, participationStatus: answer };
  }
  return { "@type": "Event", uid: invitation.uid, ...copiedProperties(invitation, true), participants };
}

/** The calendar change of an answer: a decline destroys the own copy, else the copy is updated or the event created. */
export function answerCalls(event: Record<string, unknown>, answer: Answer, copyId: string | null, calendarId: string | null): JmapCallTriple[] | null {
  if (answer === "declined") return copyId ? removeCalls(copyId) : [];
  if (copyId) return [["CalendarEvent/set", { sendSchedulingMessages: false, update: { [copyId]: event } }, "u"]];
  if (!calendarId) return null;
  return [["CalendarEvent/set", { sendSchedulingMessages: false, create: { e: { ...event, calendarIds: { [calendarId]: true } } } }, "c"]];
}

export function removeCalls(copyId: string): JmapCallTriple[] {
  return [["CalendarEvent/set", { sendSchedulingMessages: false, destroy: [copyId] }, "d"]];
}

const COPY_PROPERTIES = ["id", "uid", "recurrenceId", "sequence", "title", "start", "timeZone", "duration", "showWithoutTime", "participants", "organizerCalendarAddress", "calendarIds"];

/** The user's events with the invitation's uid. */
export function ownCopyCalls(uid: string): JmapCallTriple[] {
  return [
    ["CalendarEvent/query", { filter: { uid } }, "q"],
    ["CalendarEvent/get", { "#ids": { resultOf: "q", name: "CalendarEvent/query", path: "/ids" }, properties: COPY_PROPERTIES }, "g"],
  ];
}

/** The own copy among them: the one without a recurrence id, else the first. */
export function ownCopyOf(list: unknown): CalendarEvent | null {
  if (!Array.isArray(list)) return null;
  const events = list.filter((e): e is CalendarEvent => !!e && typeof e === "object" && typeof (e as CalendarEvent).uid === "string");
  return events.find((e) => !e.recurrenceId) ?? events[0] ?? null;
}

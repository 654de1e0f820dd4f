// What the event editor writes: participants from the guest list, the meeting
// line and link, the event object, the checks before saving, and the save and
// delete paths as CalendarEvent/set calls (an invitation, one occurrence of a
// series, a series or single event). The server call and the reply mail to an
// organiser are handed in, so the paths run without a page.

import { jmapErrorText, type JmapCallTriple, type JmapResults } from "../../../lib/api";
import { calendarAddress, type Answer } from "../../mail/answers/answer-mail";
import { alertsFor, escapeSegment, participationPath } from "../data-logic";
import { deviceZone, formatDuration, type CalEvent } from "../time-logic";
import {
  dayDiff,
  formEnd,
  formStart,
  isInvited,
  meetingOf,
  meetingUriOf,
  ownParticipantKey,
  participantEntries,
  ruleFromRepeat,
  timingChanged,
  type EditorPrefs,
  type EditorTarget,
  type EventForm,
  type Guest,
  type Scope,
} from "./form-logic";
import type { EditorTexts } from "./texts";

export type Identity = { email: string; name: string };
export type Status = Answer | "needs-action";

/** Where new meeting rooms are opened. */
export const MEETING_ROOM_BASE = "https://meet.jit.si/";

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function str(value: unknown): string | undefined {
  return typeof value === "string" ? value : undefined;
}

// ---------------------------------------------------------------------------
// Participants.

/**
 * The participants written for the guest list: the user first (as owner),
 * kept guests with their entries, new guests asked for an answer; null when
 * no guest with an address is left besides the user.
 */
export function participantsFor(guests: readonly Guest[], me: Identity, existing: unknown, now: number): Record<string, unknown> | null {
  const own = calendarAddress(me.email);
  const entries = participantEntries({ participants: existing });
  const byAddress = new Map(entries.map(([key, p]) => [calendarAddress(str(p.calendarAddress)), [key, p] as const]));
  const seen = new Set<string>([own]);
  const chosen = guests.filter((g) => {
    const address = calendarAddress(g.email);
    if (address === "" || seen.has(address)) return false;
    seen.add(address);
    return true;
  });
  if (chosen.length === 0) return null;
  const ownKey = byAddress.get(own)?.[0] ?? "owner";
  const out: Record<string, unknown> = {
    [ownKey]: {
      "@type": "Participant",
      name: me.name.trim() || null,
      calendarAddress: `mailto:${me.email.trim()}`,
      roles: { owner: true, attendee: true },
      participationStatus: "accepted",
    },
  };
  const stamp = now.toString(36);
  chosen.forEach((guest, index) => {
    const known = byAddress.get(calendarAddress(guest.email));
    if (known) {
      const entry = structuredClone(known[1]);
      if (!str(entry.name)?.trim() && guest.name) entry.name = guest.name;
      out[known[0]] = entry;
      return;
    }
    out[`p${stamp}${index}`] = {
      "@type": "Participant",
      name: guest.name?.trim() || null,
      calendarAddress: `mailto:${guest.email.trim()}`,
      roles: { attendee: true },
      participationStatus: "needs-action",
      expectReply: true,
    };
  });
  return out;
}

/** Every participant but the owner asked again for an answer. */
export function resetAnswers(participants: Record<string, unknown>): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(participants)) {
    const p = value as Record<string, unknown>;
    const owner = isObject(p.roles) && p.roles.owner === true;
    out[key] = owner ? p : { ...p, participationStatus: "needs-action", expectReply: true };
  }
  return out;
}

function hasParticipants(ev: CalEvent | null | undefined): boolean {
  return isObject(ev?.participants) && Object.keys(ev.participants).length > 0;
}

// ---------------------------------------------------------------------------
// Meeting link and description.

/** 32 lower-case hex digits of 16 secure random bytes. */
export function roomToken(random: (bytes: Uint8Array) => Uint8Array = (b) => crypto.getRandomValues(b)): string {
  return Array.from(random(new Uint8Array(16)), (b) => b.toString(16).padStart(2, "0")).join("");
}

/** The link of a new meeting room. */
export function newRoomLink(random?: (bytes: Uint8Array) => Uint8Array): string {
  return `${MEETING_ROOM_BASE}quelmar-${roomToken(random)}`;
}

const MEETING_LINE = /^[\p{L}\p{N}_-]+: https:\/\/\S+$/u;

/** The description without a trailing meeting line that holds the current link; trimmed. */
export function withoutMeetingLine(description: string, link: string): string {
  const lines = description.trimEnd().split(/\r?\n/);
  const last = lines.at(-1)?.trim() ?? "";
  if (link !== "" && MEETING_LINE.test(last) && last.includes(link)) lines.pop();
  return lines.join("\n").trim();
}

export type MeetingFields = { description: string | null; virtualLocations: Record<string, unknown> | null };

/**
 * The description and virtual locations to write; a string when the meeting
 * cannot get a link (Teams or Zoom without the user's own link).
 */
export function meetingFields(form: EventForm, stored: CalEvent | null, prefs: EditorPrefs, t: EditorTexts, newLink: () => string = () => newRoomLink()): MeetingFields | string {
  const current = meetingUriOf(stored);
  const rest = withoutMeetingLine(form.description, current);
  if (form.meeting === "none") return { description: rest || null, virtualLocations: null };
  let link: string;
  if (current !== "" && meetingOf(stored) === form.meeting) link = current;
  else if (form.meeting === "jitsi") link = newLink();
  else link = prefs.meetLink;
  if (!link) return t.form.meetingNeedsLink;
  return {
    description: `${rest}${rest ? "\n\n" : ""}${t.form.meetingLine}: ${link}`,
    virtualLocations: { v1: { "@type": "VirtualLocation", name: form.meeting, uri: link } },
  };
}

// ---------------------------------------------------------------------------
// Checks and the event object.

/** The first reason the form cannot be saved (before the meeting check), null when it can. */
export function formProblem(form: EventForm, t: EditorTexts): string | null {
  if (form.title.trim() === "") return t.errors.titleRequired;
  const start = formStart(form).getTime();
  const end = formEnd(form).getTime();
  if (!(end > start)) return t.errors.endBeforeStart;
  return null;
}

/** The timing members of the written object. */
export function timingOf(form: EventForm): Record<string, unknown> {
  if (form.allDay) {
    const days = dayDiff(form.startDay, form.endDay) + 1;
    return { start: `${form.startDay}T00:00:00`, timeZone: null, duration: `P${Math.max(1, days)}D`, showWithoutTime: true };
  }
  const ms = formEnd(form).getTime() - formStart(form).getTime();
  return { start: `${form.startDay}T${form.startTime}:00`, timeZone: deviceZone(), duration: formatDuration(ms, false), showWithoutTime: false };
}

function locationsOf(form: EventForm): Record<string, unknown> | null {
  const name = form.location.trim();
  return name ? { l1: { "@type": "Location", name } } : null;
}

/** The members an override of one occurrence holds (alerts only when touched). */
export function overrideObject(form: EventForm, meeting: MeetingFields): Record<string, unknown> {
  const out: Record<string, unknown> = { title: form.title.trim(), ...timingOf(form), ...meeting, locations: locationsOf(form) };
  if (form.reminderTouched) out.alerts = alertsFor(form.reminder);
  return out;
}

/** The whole event object written for a series or a single event. */
export function eventObject(form: EventForm, meeting: MeetingFields, rule: Record<string, unknown> | null, participants: Record<string, unknown> | null, isNew: boolean): Record<string, unknown> {
  const out: Record<string, unknown> = {
    "@type": "Event",
    title: form.title.trim(),
    ...timingOf(form),
    description: meeting.description,
    virtualLocations: meeting.virtualLocations,
    locations: locationsOf(form),
    calendarIds: { [form.calendarId]: true },
    recurrenceRule: rule,
    participants,
  };
  if (isNew || form.reminderTouched) out.alerts = alertsFor(form.reminder);
  return out;
}

const LOCAL_TIME = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2})(?::(\d{2}))?$/;

/** A local date-time text as minutes of wall-clock time; null when it is none. */
function wallMinutesOf(text: unknown): number | null {
  const m = typeof text === "string" ? LOCAL_TIME.exec(text) : null;
  return m ? Date.UTC(+m[1], +m[2] - 1, +m[3], +m[4], +m[5], m[6] ? +m[6] : 0) / 60_000 : null;
}

/** Wall-clock minutes as a local date-time text YYYY-MM-DDTHH:MM:SS. */
function localText(minutes: number): string {
  return new Date(minutes * 60_000).toISOString().slice(0, 19);
}

const TIME_MEMBERS = new Set(["start", "timeZone", "duration", "showWithoutTime"]);

/**
 * The overrides and exclusions of a series whose start moves from `before`
 * to the written object's start: each keyed anew by the same wall-clock
 * shift, as the occurrences its rule makes move with the start. An override
 * that only placed its occurrence where the series now puts it anyway is
 * dropped. Null when the keys stay as they are.
 */
export function rekeyedOverrides(overrides: unknown, before: unknown, written: Record<string, unknown>): Record<string, unknown> | null {
  if (!isObject(overrides) || Object.keys(overrides).length === 0) return null;
  const from = wallMinutesOf(before);
  const to = wallMinutesOf(written.start);
  if (from === null || to === null || from === to) return null;
  const out: Record<string, unknown> = {};
  for (const [key, override] of Object.entries(overrides)) {
    const at = wallMinutesOf(key);
    if (at === null) {
      out[key] = override;
      continue;
    }
    const moved = localText(at + to - from);
    const timeOnly =
      isObject(override) &&
      Object.keys(override).every((member) => TIME_MEMBERS.has(member)) &&
      override.start === moved &&
      (override.duration === undefined || override.duration === written.duration) &&
      (override.timeZone === undefined || override.timeZone === written.timeZone) &&
      (override.showWithoutTime === undefined || override.showWithoutTime === written.showWithoutTime);
    if (!timeOnly) out[moved] = override;
  }
  return out;
}

// ---------------------------------------------------------------------------
// Saving and deleting.

export type SaveDeps = {
  jmap: (calls: JmapCallTriple[]) => Promise<JmapResults>;
  /** Sends the reply mail to the organiser; its failure text, null when sent. */
  reply: (event: { uid: string; title: string; organizer: string; sequence: number }, answer: Answer) => Promise<string | null>;
  now?: () => number;
  newLink?: () => string;
};

export type SaveInput = {
  target: EditorTarget;
  scope: Scope;
  form: EventForm;
  /** The form as first shown for this scope. */
  shown: EventForm;
  identity: Identity;
  prefs: EditorPrefs;
  texts: EditorTexts;
  /** The chosen answer of an invitation. */
  answer?: Status;
};

export type Outcome = { ok: true; notice: string; cursor: Date | null } | { ok: false; error: string };

function refused(results: JmapResults, callId: string, kind: "notCreated" | "notUpdated" | "notDestroyed", key: string, fallback: string): string | null {
  const failures = results.get(callId)?.args[kind];
  return isObject(failures) && key in failures ? jmapErrorText(failures[key] as { type?: unknown }, fallback) : null;
}

function thrownText(error: unknown, fallback: string): string {
  return error instanceof Error && error.message ? error.message : fallback;
}

function setCall(args: Record<string, unknown>, callId: string): JmapCallTriple[] {
  return [["CalendarEvent/set", args, callId]];
}

/** The patch member of one occurrence's override. */
export function overridePath(recurrenceId: string): string {
  return `recurrenceOverrides/${escapeSegment(recurrenceId)}`;
}

/** The stored answer of the user in an invitation. */
export function ownStatus(ev: CalEvent, email: string): Status {
  const key = ownParticipantKey(ev, email);
  const p = key ? (ev.participants as Record<string, Record<string, unknown>>)[key] : undefined;
  const status = str(p?.participationStatus);
  return status === "accepted" || status === "tentative" || status === "declined" ? status : "needs-action";
}

function replyEvent(ev: CalEvent) {
  return {
    uid: str(ev.uid) ?? "",
    title: str(ev.title) ?? "",
    organizer: str(ev.organizerCalendarAddress) ?? "",
    sequence: typeof ev.sequence === "number" ? ev.sequence : 0,
  };
}

/** Writes the answer (and a touched reminder) of an invitation, then replies to the organiser. */
export async function saveInvitation(ev: CalEvent, form: Pick<EventForm, "reminder" | "reminderTouched">, answer: Status, identity: Identity, t: EditorTexts, deps: SaveDeps): Promise<string | null> {
  const id = str(ev.id) ?? "";
  const key = ownParticipantKey(ev, identity.email);
  const changed = answer !== ownStatus(ev, identity.email);
  const patch: Record<string, unknown> = {};
  if (changed && key !== null) patch[participationPath(key)] = answer;
  if (form.reminderTouched) patch.alerts = alertsFor(form.reminder);
  if (Object.keys(patch).length > 0) {
    const results = await deps.jmap(setCall({ sendSchedulingMessages: false, update: { [id]: patch } }, "u"));
    const failed = refused(results, "u", "notUpdated", id, t.errors.saveFailed);
    if (failed) return failed;
  }
  if (changed && answer !== "needs-action") return deps.reply(replyEvent(ev), answer);
  return null;
}

async function saveOccurrence(input: SaveInput, series: CalEvent, rid: string, meeting: MeetingFields, deps: SaveDeps): Promise<Outcome> {
  const { form, identity, texts: t } = input;
  const seriesId = str(series.id) ?? "";
  const override = overrideObject(form, meeting);
  const existing = isObject(series.recurrenceOverrides) && isObject(series.recurrenceOverrides[rid]) ? series.recurrenceOverrides[rid] : {};
  const done: Outcome = { ok: true, notice: t.toasts.occurrenceUpdated, cursor: formStart(form) };
  const participants = participantsFor(form.guests, identity, series.participants, deps.now?.() ?? Date.now());
  if (participants) {
    const written = { ...existing, ...override, participants: timingChanged(form, input.shown) ? resetAnswers(participants) : participants };
    return updateSeries(seriesId, { [overridePath(rid)]: written }, true, t, deps, done);
  }
  if (participantEntries(series).some(([, p]) => calendarAddress(str(p.calendarAddress)) !== calendarAddress(identity.email))) {
    // Without guests the occurrence leaves the meeting: a private copy, and the series cancels it for the others.
    const copy: Record<string, unknown> = { ...override, "@type": "Event", calendarIds: { [form.calendarId]: true } };
    if (!form.reminderTouched) copy.alerts = series.alerts ?? null;
    const created = await deps.jmap(setCall({ sendSchedulingMessages: false, create: { neu: copy } }, "c"));
    const notCreated = refused(created, "c", "notCreated", "neu", t.errors.saveFailed);
    if (notCreated) return { ok: false, error: notCreated };
    const copyId = str((created.get("c")?.args.created as Record<string, { id?: unknown }> | undefined)?.neu?.id);
    const outcome = await updateSeries(seriesId, { [overridePath(rid)]: { excluded: true } }, true, t, deps, done).catch(
      (error: unknown): Outcome => ({ ok: false, error: thrownText(error, t.errors.saveFailed) }),
    );
    if (!outcome.ok && copyId) {
      await deps.jmap(setCall({ sendSchedulingMessages: false, destroy: [copyId] }, "d")).catch(() => undefined);
    }
    return outcome;
  }
  return updateSeries(seriesId, { [overridePath(rid)]: { ...existing, ...override } }, false, t, deps, done);
}

async function updateSeries(id: string, patch: Record<string, unknown>, schedule: boolean, t: EditorTexts, deps: SaveDeps, done: Outcome): Promise<Outcome> {
  const results = await deps.jmap(setCall({ sendSchedulingMessages: schedule, update: { [id]: patch } }, "u"));
  const failed = refused(results, "u", "notUpdated", id, t.errors.saveFailed);
  return failed ? { ok: false, error: failed } : done;
}

/** Runs the checks and the save path the target and scope call for. */
export async function saveEvent(input: SaveInput, deps: SaveDeps): Promise<Outcome> {
  const { target, scope, form, identity, prefs, texts: t } = input;
  try {
    const problem = formProblem(form, t);
    if (problem) return { ok: false, error: problem };
    const stored = target.kind === "edit" ? target.event : null;
    if (stored && isInvited(stored, identity.email)) {
      const failed = await saveInvitation(stored, form, input.answer ?? ownStatus(stored, identity.email), identity, t, deps);
      return failed ? { ok: false, error: failed } : { ok: true, notice: t.toasts.updated, cursor: null };
    }
    const meeting = meetingFields(form, stored, prefs, t, deps.newLink);
    if (typeof meeting === "string") return { ok: false, error: meeting };
    if (target.kind === "edit" && scope === "occurrence" && target.recurrenceId !== undefined) {
      return await saveOccurrence(input, target.event, target.recurrenceId, meeting, deps);
    }
    const participants = participantsFor(form.guests, identity, stored?.participants, deps.now?.() ?? Date.now());
    const object = eventObject(form, meeting, ruleFromRepeat(form.repeat, stored?.recurrenceRule), participants, stored === null);
    const schedule = participants !== null || hasParticipants(stored);
    if (stored) {
      const id = str(stored.id) ?? "";
      const overrides = object.recurrenceRule ? rekeyedOverrides(stored.recurrenceOverrides, stored.start, object) : null;
      if (overrides !== null) object.recurrenceOverrides = overrides;
      const results = await deps.jmap(setCall({ sendSchedulingMessages: schedule, update: { [id]: object } }, "s"));
      const failed = refused(results, "s", "notUpdated", id, t.errors.saveFailed);
      return failed ? { ok: false, error: failed } : { ok: true, notice: t.toasts.updated, cursor: formStart(form) };
    }
    const results = await deps.jmap(setCall({ sendSchedulingMessages: schedule, create: { neu: object } }, "s"));
    const failed = refused(results, "s", "notCreated", "neu", t.errors.saveFailed);
    return failed ? { ok: false, error: failed } : { ok: true, notice: t.toasts.created, cursor: formStart(form) };
  } catch (error) {
    return { ok: false, error: thrownText(error, t.errors.saveFailed) };
  }
}

/** Deleting removes the whole series (asks the series question). */
export function deletesSeries(target: Extract<EditorTarget, { kind: "edit" }>, scope: Scope, email: string): boolean {
  return isObject(target.event.recurrenceRule) && (scope === "series" || target.recurrenceId === undefined || isInvited(target.event, email));
}

/** Deletes as the target and scope call for: an invitation whole (declining it), one occurrence, or the event. */
export async function deleteEvent(target: Extract<EditorTarget, { kind: "edit" }>, scope: Scope, identity: Identity, t: EditorTexts, deps: SaveDeps): Promise<Outcome> {
  const ev = target.event;
  const id = str(ev.id) ?? "";
  try {
    if (isInvited(ev, identity.email)) {
      const results = await deps.jmap(setCall({ sendSchedulingMessages: false, destroy: [id] }, "d"));
      const failed = refused(results, "d", "notDestroyed", id, t.errors.deleteFailed);
      if (failed) return { ok: false, error: failed };
      if (ev.status !== "cancelled") {
        const replyFailed = await deps.reply(replyEvent(ev), "declined");
        if (replyFailed) return { ok: false, error: replyFailed };
      }
      return { ok: true, notice: t.toasts.deleted, cursor: null };
    }
    const schedule = hasParticipants(ev);
    if (scope === "occurrence" && target.recurrenceId !== undefined) {
      const results = await deps.jmap(setCall({ sendSchedulingMessages: schedule, update: { [id]: { [overridePath(target.recurrenceId)]: { excluded: true } } } }, "u"));
      const failed = refused(results, "u", "notUpdated", id, t.errors.deleteFailed);
      return failed ? { ok: false, error: failed } : { ok: true, notice: t.toasts.occurrenceDeleted, cursor: null };
    }
    const results = await deps.jmap(setCall({ sendSchedulingMessages: schedule, destroy: [id] }, "d"));
    const failed = refused(results, "d", "notDestroyed", id, t.errors.deleteFailed);
    return failed ? { ok: false, error: failed } : { ok: true, notice: t.toasts.deleted, cursor: null };
  } catch (error) {
    return { ok: false, error: thrownText(error, t.errors.deleteFailed) };
  }
}

// The event editor's form: built from a new slot or a stored event (series or
// one occurrence), the repeat rule read into presets and written back, the
// reminder's choices and labels, time choices and the length kept when the
// start moves. No DOM; the clock and the zone are the device's.

import { fillPlaceholders } from "../../../lib/texts/texts";
import { calendarAddress } from "../../mail/answers/answer-mail";
import { reminderMinutes } from "../data-logic";
import { DAY_MS, MINUTE_MS, addDays, dayKey, dayStart, occurrenceOf, timeText, wallToInstant, type CalEvent } from "../time-logic";
import type { EditorTexts } from "./texts";

export type Guest = { name: string | null; email: string };
export type RepeatPreset = "none" | "daily" | "weekdays" | "weekly" | "monthly" | "yearly" | "custom";
export type RepeatEnd = "never" | "until" | "count";
export type Meeting = "none" | "jitsi" | "teams" | "zoom";
export type Scope = "occurrence" | "series";
export type Repeat = { preset: RepeatPreset; end: RepeatEnd; until: string; count: number };

export type EventForm = {
  title: string;
  allDay: boolean;
  startDay: string;
  endDay: string;
  startTime: string;
  endTime: string;
  location: string;
  description: string;
  calendarId: string;
  repeat: Repeat;
  reminder: number | null;
  reminderTouched: boolean;
  guests: Guest[];
  meeting: Meeting;
  meetingUri: string;
};

export type EditorTarget =
  | { kind: "new"; start: Date; allDay?: boolean; title?: string; guests?: Guest[] }
  | { kind: "edit"; event: CalEvent; recurrenceId?: string; occurrence?: CalEvent };

/** The preferences the editor reads. */
export type EditorPrefs = { reminder: number; meetProvider: Meeting; meetLink: string };

export const NEW_EVENT_MINUTES = 60;
export const UNTIL_DAYS = 30;
export const DEFAULT_COUNT = 10;
export const MEETINGS: readonly Meeting[] = ["none", "jitsi", "teams", "zoom"];
export const PRESETS: readonly RepeatPreset[] = ["none", "daily", "weekdays", "weekly", "monthly", "yearly"];
export const REMINDER_CHOICES: readonly (number | null)[] = [null, 0, 5, 15, 30, 60, 1440];

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function str(value: unknown): string | undefined {
  return typeof value === "string" ? value : undefined;
}

const DAY = /^(\d{4})-(\d{2})-(\d{2})$/;

/** A day key n days later (calendar days, no clock involved). */
export function addDayKey(day: string, n: number): string {
  const m = DAY.exec(day);
  if (!m) return day;
  return new Date(Date.UTC(+m[1], +m[2] - 1, +m[3] + n)).toISOString().slice(0, 10);
}

/** Whole calendar days from day a to day b. */
export function dayDiff(a: string, b: string): number {
  const ta = Date.parse(`${a}T00:00:00Z`);
  const tb = Date.parse(`${b}T00:00:00Z`);
  return Math.round((tb - ta) / DAY_MS);
}

/** Minutes after midnight of a time text HH:MM (NaN when unreadable). */
export function minutesOf(time: string): number {
  const m = /^(\d{2}):(\d{2})$/.exec(time);
  return m ? +m[1] * 60 + +m[2] : NaN;
}

/** The time text of minutes after midnight. */
export function timeOfMinutes(minutes: number): string {
  const m = ((minutes % 1440) + 1440) % 1440;
  return `${String(Math.floor(m / 60)).padStart(2, "0")}:${String(m % 60).padStart(2, "0")}`;
}

/** The form's start instant: local midnight for all-day events. */
export function formStart(form: Pick<EventForm, "allDay" | "startDay" | "startTime">): Date {
  return form.allDay ? dayStart(wallToInstant(`${form.startDay}T12:00`)) : wallToInstant(`${form.startDay}T${form.startTime}`);
}

/** The form's end instant: for all-day events the midnight after the last day. */
export function formEnd(form: Pick<EventForm, "allDay" | "endDay" | "endTime">): Date {
  return form.allDay ? dayStart(wallToInstant(`${addDayKey(form.endDay, 1)}T12:00`)) : wallToInstant(`${form.endDay}T${form.endTime}`);
}

// ---------------------------------------------------------------------------
// The people of an event.

/** The participants of an event as [key, participant] pairs. */
export function participantEntries(ev: CalEvent | null | undefined): [string, Record<string, unknown>][] {
  return isObject(ev?.participants) ? Object.entries(ev.participants).filter((e): e is [string, Record<string, unknown>] => isObject(e[1])) : [];
}

/** The key of the user's participant, null when the user is not listed. */
export function ownParticipantKey(ev: CalEvent | null | undefined, email: string): string | null {
  const own = calendarAddress(email);
  return participantEntries(ev).find(([, p]) => calendarAddress(str(p.calendarAddress)) === own)?.[0] ?? null;
}

/** The user is invited: someone else organises the event and lists the user. */
export function isInvited(ev: CalEvent, email: string): boolean {
  const organizer = calendarAddress(str(ev.organizerCalendarAddress));
  return organizer !== "" && organizer !== calendarAddress(email) && ownParticipantKey(ev, email) !== null;
}

/** The organiser's name for the invitation hint: the organiser participant's name, else the address. */
export function organizerName(ev: CalEvent): string {
  const organizer = calendarAddress(str(ev.organizerCalendarAddress));
  const entry = participantEntries(ev).find(([, p]) => calendarAddress(str(p.calendarAddress)) === organizer);
  return str(entry?.[1].name)?.trim() || organizer;
}

/** Every participant except the user, as guests. */
export function guestsOf(ev: CalEvent, email: string): Guest[] {
  const own = calendarAddress(email);
  return participantEntries(ev)
    .filter(([, p]) => calendarAddress(str(p.calendarAddress)) !== own)
    .map(([, p]) => ({ name: str(p.name) ?? null, email: (str(p.calendarAddress) ?? "").trim().replace(/^mailto:/i, "") }));
}

/** Participants besides the user. */
export function hasOtherParticipants(ev: CalEvent, email: string): boolean {
  return guestsOf(ev, email).length > 0;
}

// ---------------------------------------------------------------------------
// Online meetings.

/** The first virtual location of an event. */
export function firstVirtualLocation(ev: CalEvent | null | undefined): Record<string, unknown> | null {
  const list = isObject(ev?.virtualLocations) ? Object.values(ev.virtualLocations).filter(isObject) : [];
  return list[0] ?? null;
}

/** The provider of a stored event's meeting. */
export function meetingOf(ev: CalEvent | null | undefined): Meeting {
  const first = firstVirtualLocation(ev);
  if (!first || !str(first.uri)) return "none";
  const name = (str(first.name) ?? "").toLowerCase();
  return (MEETINGS as readonly string[]).includes(name) ? (name as Meeting) : "jitsi";
}

/** The meeting link of a stored event ("" without one). */
export function meetingUriOf(ev: CalEvent | null | undefined): string {
  return str(firstVirtualLocation(ev)?.uri) ?? "";
}

/** An address that may be opened outside: http and https only. */
export function isWebLink(uri: string): boolean {
  try {
    const url = new URL(uri);
    return url.protocol === "https:" || url.protocol === "http:";
  } catch {
    return false;
  }
}

// ---------------------------------------------------------------------------
// Repeat rules.

const PLAIN_RULE_MEMBERS = new Set(["@type", "frequency", "interval", "byDay", "count", "until", "rscale", "skip", "firstDayOfWeek"]);
const WEEKDAYS = ["mo", "tu", "we", "th", "fr"];

function presetOf(rule: Record<string, unknown>): RepeatPreset {
  if (rule.interval !== undefined && rule.interval !== 1) return "custom";
  if (Object.keys(rule).some((k) => !PLAIN_RULE_MEMBERS.has(k))) return "custom";
  const byDay = rule.byDay;
  if (byDay !== undefined && !Array.isArray(byDay)) return "custom";
  const days = Array.isArray(byDay) ? byDay : null;
  if (days?.some((d) => !isObject(d) || d.nthOfPeriod !== undefined)) return "custom";
  const frequency = rule.frequency;
  if (days === null) {
    if (frequency === "daily" || frequency === "weekly" || frequency === "monthly" || frequency === "yearly") return frequency;
    return "custom";
  }
  const names = days.map((d) => str((d as Record<string, unknown>).day));
  if (frequency === "weekly" && names.length === WEEKDAYS.length && WEEKDAYS.every((w) => names.includes(w))) return "weekdays";
  return "custom";
}

/** The repeat part of the form from a rule; `until` defaults to start + 30 days. */
export function repeatFromRule(rule: unknown, start: Date): Repeat {
  const repeat: Repeat = { preset: "none", end: "never", until: dayKey(addDays(start, UNTIL_DAYS)), count: DEFAULT_COUNT };
  if (!isObject(rule)) return repeat;
  repeat.preset = presetOf(rule);
  if (typeof rule.count === "number") {
    repeat.end = "count";
    repeat.count = rule.count;
  } else if (typeof rule.until === "string") {
    repeat.end = "until";
    repeat.until = rule.until.slice(0, 10);
  }
  return repeat;
}

/** The rule written for the form: "custom" keeps the event's rule as it is. */
export function ruleFromRepeat(repeat: Repeat, existing: unknown): Record<string, unknown> | null {
  if (repeat.preset === "none") return null;
  if (repeat.preset === "custom") return isObject(existing) ? existing : null;
  const frequency = repeat.preset === "weekdays" ? "weekly" : repeat.preset;
  const rule: Record<string, unknown> = { "@type": "RecurrenceRule", frequency };
  if (repeat.preset === "weekdays") rule.byDay = WEEKDAYS.map((day) => ({ "@type": "NDay", day }));
  if (repeat.end === "count") {
    const count = Math.round(repeat.count);
    rule.count = Number.isFinite(count) ? Math.min(999, Math.max(1, count)) : 1;
  } else if (repeat.end === "until" && DAY.test(repeat.until)) {
    rule.until = `${repeat.until}T23:59:59`;
  }
  return rule;
}

// ---------------------------------------------------------------------------
// Reminders.

/** The reminder choices: the fixed ones plus the current value when it is another one. */
export function reminderChoices(current: number | null): (number | null)[] {
  return REMINDER_CHOICES.includes(current) ? [...REMINDER_CHOICES] : [...REMINDER_CHOICES, current];
}

/** A length in days, or hours and minutes. */
export function lengthLabel(minutes: number, t: EditorTexts): string {
  if (minutes > 0 && minutes % 1440 === 0) {
    const n = minutes / 1440;
    return fillPlaceholders(n === 1 ? t.fields.day : t.fields.days, { n });
  }
  const h = Math.floor(minutes / 60);
  const m = minutes % 60;
  if (h && m) return fillPlaceholders(t.fields.hoursMinutes, { h, m });
  if (h) return fillPlaceholders(t.fields.hours, { h });
  return fillPlaceholders(t.fields.minutes, { m });
}

/** The label of a reminder choice. */
export function reminderLabel(minutes: number | null, t: EditorTexts): string {
  if (minutes === null) return t.form.reminderNone;
  if (minutes === 0) return t.form.reminderAtStart;
  return fillPlaceholders(t.form.reminderBefore, { d: lengthLabel(minutes, t) });
}

// ---------------------------------------------------------------------------
// Building the form.

/** A series opened on one of its occurrences offers both scopes (not for invitations). */
export function offersScopes(target: EditorTarget, email: string): boolean {
  return target.kind === "edit" && target.recurrenceId !== undefined && isObject(target.event.recurrenceRule) && !isInvited(target.event, email);
}

/** The scope the editor opens with. */
export function initialScope(target: EditorTarget, email: string): Scope {
  return offersScopes(target, email) ? "occurrence" : "series";
}

/** The form of a new event. */
export function newForm(target: Extract<EditorTarget, { kind: "new" }>, defaultCalendarId: string, prefs: EditorPrefs): EventForm {
  const start = target.start;
  const end = new Date(start.getTime() + NEW_EVENT_MINUTES * MINUTE_MS);
  const allDay = target.allDay === true;
  return {
    title: target.title ?? "",
    allDay,
    startDay: dayKey(start),
    endDay: allDay ? dayKey(start) : dayKey(end),
    startTime: timeText(start),
    endTime: timeText(end),
    location: "",
    description: "",
    calendarId: defaultCalendarId,
    repeat: repeatFromRule(null, start),
    reminder: allDay || prefs.reminder === 0 ? null : prefs.reminder,
    reminderTouched: true,
    guests: [...(target.guests ?? [])],
    meeting: prefs.meetProvider,
    meetingUri: "",
  };
}

/** The form of a stored event, from the occurrence (scope "occurrence") or the series. */
export function editForm(target: Extract<EditorTarget, { kind: "edit" }>, scope: Scope, defaultCalendarId: string, email: string): EventForm {
  const series = target.event;
  const source = scope === "occurrence" && target.occurrence ? target.occurrence : series;
  const occ = occurrenceOf(source);
  let startDay = dayKey(occ.start);
  let endDay: string;
  let startTime: string;
  let endTime: string;
  if (occ.allDay) {
    const days = Math.max(1, Math.round((occ.end.getTime() - occ.start.getTime()) / DAY_MS));
    endDay = addDayKey(startDay, days - 1);
    startTime = "09:00";
    endTime = "10:00";
  } else {
    endDay = dayKey(occ.end);
    startTime = timeText(occ.start);
    endTime = timeText(occ.end);
  }
  if (!DAY.test(startDay)) startDay = dayKey(new Date());
  if (!(endDay >= startDay)) endDay = startDay;
  const locations = isObject(source.locations) ? Object.values(source.locations).filter(isObject) : [];
  const calendarIds = isObject(series.calendarIds) ? Object.keys(series.calendarIds) : [];
  return {
    title: str(source.title) ?? "",
    allDay: occ.allDay,
    startDay,
    endDay,
    startTime,
    endTime,
    location: str(locations[0]?.name) ?? "",
    description: str(source.description) ?? "",
    calendarId: calendarIds[0] ?? defaultCalendarId,
    repeat: repeatFromRule(scope === "occurrence" && target.recurrenceId !== undefined ? null : series.recurrenceRule, occ.start),
    reminder: reminderMinutes(source.alerts),
    reminderTouched: false,
    guests: guestsOf(source, email),
    meeting: meetingOf(source),
    meetingUri: meetingUriOf(source),
  };
}

/** Length-keeping start change: all-day events keep their days, timed ones their minutes. */
export function withStart(form: EventForm, startDay: string, startTime: string): EventForm {
  if (form.allDay) {
    const days = Math.max(0, dayDiff(form.startDay, form.endDay));
    return { ...form, startDay, startTime, endDay: addDayKey(startDay, days) };
  }
  const span = formEnd(form).getTime() - formStart(form).getTime();
  const end = new Date(formStart({ allDay: false, startDay, startTime }).getTime() + span);
  return { ...form, startDay, startTime, endDay: dayKey(end), endTime: timeText(end) };
}

/** The times of a day in quarter hours, plus the current value when it is another one. */
export function timeChoices(current: string): string[] {
  const list = Array.from({ length: 96 }, (_, i) => timeOfMinutes(i * 15));
  if (/^\d{2}:\d{2}$/.test(current) && !list.includes(current)) list.push(current);
  return list.sort();
}

/** The end times offered: after the start on the same day, each with the length it makes. */
export function endTimeChoices(form: EventForm, t: EditorTexts): { time: string; hint: string | null }[] {
  const sameDay = form.startDay === form.endDay;
  const start = minutesOf(form.startTime);
  return timeChoices(form.endTime)
    .filter((time) => !sameDay || minutesOf(time) > start)
    .map((time) => ({ time, hint: sameDay ? lengthLabel(minutesOf(time) - start, t) : null }));
}

/** Changed timing against the form as first shown. */
export function timingChanged(form: EventForm, shown: EventForm): boolean {
  return (
    form.allDay !== shown.allDay ||
    form.startDay !== shown.startDay ||
    form.startTime !== shown.startTime ||
    form.endDay !== shown.endDay ||
    form.endTime !== shown.endTime
  );
}

// ---------------------------------------------------------------------------
// Rooms.

export type Room = { name: string; email: string };

/** The bookable rooms of a directory answer. */
export function roomsOf(answer: unknown): Room[] {
  const people = isObject(answer) && Array.isArray(answer.people) ? answer.people : [];
  return people
    .filter((p): p is Record<string, unknown> => isObject(p) && p.kind === "room" && typeof p.email === "string")
    .map((p) => ({ name: str(p.name) ?? (p.email as string), email: p.email as string }));
}

/** The room among the guests, when there is one. */
export function roomOf(form: EventForm, rooms: readonly Room[]): Room | null {
  return rooms.find((r) => form.guests.some((g) => calendarAddress(g.email) === calendarAddress(r.email))) ?? null;
}

/** Chooses a room (or none): the previous one leaves the guests, the location follows when it named it or was blank. */
export function chooseRoom(form: EventForm, rooms: readonly Room[], room: Room | null): EventForm {
  const previous = roomOf(form, rooms);
  const guests = previous ? form.guests.filter((g) => calendarAddress(g.email) !== calendarAddress(previous.email)) : [...form.guests];
  const namedPrevious = previous !== null && form.location.trim() === previous.name;
  let location = form.location;
  if (room) {
    guests.push({ name: room.name, email: room.email });
    if (form.location.trim() === "" || namedPrevious) location = room.name;
  } else if (namedPrevious) {
    location = "";
  }
  return { ...form, guests, location };
}

// ---------------------------------------------------------------------------
// Hints.

export type Hint = "invited" | "detach" | "series" | "past";

/** The hints shown above the form. */
export function editorHints(target: EditorTarget, scope: Scope, form: EventForm, email: string, now: Date): Hint[] {
  if (target.kind === "new") return [];
  const hints: Hint[] = [];
  const invited = isInvited(target.event, email);
  const series = isObject(target.event.recurrenceRule);
  if (invited) hints.push("invited");
  if (!invited && series && scope === "occurrence" && (form.guests.length > 0 || hasOtherParticipants(target.event, email))) hints.push("detach");
  if (!invited && series && scope === "series") hints.push("series");
  if (!invited && (!series || scope === "occurrence") && formEnd(form).getTime() < now.getTime() && form.guests.length > 0) hints.push("past");
  return hints;
}

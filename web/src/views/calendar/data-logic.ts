// The calendar's data side: the loading of one date range (the server expands
// series; overrides of single occurrences are merged here), the cache of
// loaded ranges, the calendars, the identity for invitations, workplace
// markers and the patch paths the views write.

import { jmapCall, jmapErrorText, pagedBatches, type JmapCallTriple, type JmapResults } from "../../lib/api";
import { DAY_MS, MINUTE_MS, deviceZone, formatDuration, localDateTime, parseDuration, utcQueryText, type CalEvent } from "./time-logic";

/** The event properties every calendar request asks for, in this order. */
export const EVENT_PROPERTIES = [
  "virtualLocations",
  "@type",
  "id",
  "baseEventId",
  "recurrenceId",
  "uid",
  "title",
  "start",
  "timeZone",
  "duration",
  "showWithoutTime",
  "description",
  "locations",
  "calendarIds",
  "utcStart",
  "utcEnd",
  "recurrenceRule",
  "recurrenceOverrides",
  "alerts",
  "participants",
  "organizerCalendarAddress",
  "sequence",
  "status",
] as const;

export type Calendar = { id: string; name: string; color: string; isDefault: boolean };

type Jmap = (calls: JmapCallTriple[]) => Promise<JmapResults>;

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function str(value: unknown): string | undefined {
  return typeof value === "string" ? value : undefined;
}

function listOf(results: JmapResults, callId: string): Record<string, unknown>[] {
  const list = results.get(callId)?.args.list;
  return Array.isArray(list) ? list.filter(isObject) : [];
}

/** The query filter of a range: one day more on each side, as UTC texts without zone letter. */
export function rangeFilter(from: Date, to: Date): { after: string; before: string } {
  return { after: utcQueryText(new Date(from.getTime() - DAY_MS)), before: utcQueryText(new Date(to.getTime() + DAY_MS)) };
}

/** The batch that loads the calendars and the expanded events of a range. */
export function rangeCalls(from: Date, to: Date): JmapCallTriple[] {
  return [
    ["Calendar/get", { properties: ["id", "name", "color", "isDefault"] }, "c"],
    ["CalendarEvent/query", { filter: rangeFilter(from, to), expandRecurrences: true }, "q"],
    ["CalendarEvent/get", { "#ids": { resultOf: "q", name: "CalendarEvent/query", path: "/ids" }, properties: EVENT_PROPERTIES }, "g"],
  ];
}

/** The query and get of a range's expanded events from `position` on (a server may cap each answer). */
export function rangePageCalls(from: Date, to: Date, position: number): JmapCallTriple[] {
  return [
    ["CalendarEvent/query", { filter: rangeFilter(from, to), expandRecurrences: true, position }, "q"],
    ["CalendarEvent/get", { "#ids": { resultOf: "q", name: "CalendarEvent/query", path: "/ids" }, properties: EVENT_PROPERTIES }, "g"],
  ];
}

/** The base events to fetch: of every entry with a `recurrenceId` and a `baseEventId`, once each. */
export function baseIdsOf(list: readonly CalEvent[]): string[] {
  const ids = new Set<string>();
  for (const entry of list) {
    const base = str(entry.baseEventId);
    if (base !== undefined && str(entry.recurrenceId) !== undefined) ids.add(base);
  }
  return [...ids];
}

/** One segment of a patch path: "~1" is "/", "~0" is "~". */
function unescapeSegment(segment: string): string {
  return segment.replace(/~1/g, "/").replace(/~0/g, "~");
}

/** One segment written into a patch path. */
export function escapeSegment(segment: string): string {
  return segment.replace(/~/g, "~0").replace(/\//g, "~1");
}

/** The patch path of a participant's answer. */
export function participationPath(participantKey: string): string {
  return `participants/${escapeSegment(participantKey)}/participationStatus`;
}

/**
 * Applies a patch object in place: each key a "/"-separated path, missing or
 * non-object members on the way created, null deleting the last member,
 * anything else deep-copied into it.
 */
export function applyPatch(target: Record<string, unknown>, patch: Record<string, unknown>): void {
  for (const [path, value] of Object.entries(patch)) {
    const segments = path.split("/").map(unescapeSegment);
    const last = segments.pop() as string;
    let node = target;
    for (const segment of segments) {
      const next = node[segment];
      if (!isObject(next)) node[segment] = {};
      node = node[segment] as Record<string, unknown>;
    }
    if (value === null) delete node[last];
    else node[last] = structuredClone(value);
  }
}

function entryKey(baseId: string, rid: string, start: string): string {
  return JSON.stringify([baseId, rid, start]);
}

/** The first entry with a text `utcStart` of each base, recurrence id and start. */
function timedEntries(list: readonly CalEvent[]): Map<string, CalEvent> {
  const found = new Map<string, CalEvent>();
  for (const entry of list) {
    const baseId = str(entry.baseEventId);
    const rid = str(entry.recurrenceId);
    const start = str(entry.start);
    if (baseId === undefined || rid === undefined || start === undefined || typeof entry.utcStart !== "string") continue;
    const key = entryKey(baseId, rid, start);
    if (!found.has(key)) found.set(key, entry);
  }
  return found;
}

/**
 * Merges the overrides of single occurrences into the returned entries, in
 * their order: repeats skipped, excluded occurrences dropped, overridden ones
 * rebuilt from their base; then tasks and entries without a text start dropped.
 */
export function mergeOverrides(list: readonly CalEvent[], bases: ReadonlyMap<string, CalEvent>): CalEvent[] {
  const seen = new Set<string>();
  // The server's instant of a moved start is found among the returned
  // entries; they are indexed once, when the first override needs it.
  let siblings: Map<string, CalEvent> | undefined;
  const merged: CalEvent[] = [];
  for (const entry of list) {
    const baseId = str(entry.baseEventId);
    const base = baseId !== undefined ? bases.get(baseId) : undefined;
    const rid = str(entry.recurrenceId);
    const overrides = base?.recurrenceOverrides;
    const override = base && rid !== undefined && isObject(overrides) ? overrides[rid] : undefined;
    const key = base && isObject(override) ? `${str(base.id) ?? baseId}|${rid}` : `id|${str(entry.id) ?? ""}|${rid ?? ""}`;
    if (seen.has(key)) continue;
    seen.add(key);
    if (!base || rid === undefined || !isObject(override)) {
      merged.push(entry);
      continue;
    }
    if (override.excluded === true) continue;
    // The series' rule and overrides are replaced below: not copied first.
    const shown: CalEvent = {
      ...structuredClone({ ...base, recurrenceRule: null, recurrenceOverrides: null }),
      id: entry.id,
      baseEventId: base.id,
      recurrenceId: rid,
      start: rid,
      recurrenceRule: null,
      recurrenceOverrides: null,
    };
    applyPatch(shown, override);
    siblings ??= timedEntries(list);
    const sibling = typeof shown.start === "string" ? siblings.get(entryKey(baseId as string, rid, shown.start)) : undefined;
    if (sibling) {
      const start = new Date(sibling.utcStart as string).getTime();
      shown.utcStart = sibling.utcStart;
      shown.utcEnd = new Date(start + (parseDuration(shown.duration) ?? 0)).toISOString();
    } else {
      shown.utcStart = null;
      shown.utcEnd = null;
    }
    merged.push(shown);
  }
  return merged.filter((ev) => ev["@type"] !== "Task" && typeof ev.start === "string");
}

function calendarOf(entry: Record<string, unknown>): Calendar | null {
  const id = str(entry.id);
  if (id === undefined) return null;
  return { id, name: str(entry.name) ?? "", color: str(entry.color) ?? "", isDefault: entry.isDefault === true };
}

/** Loads one range: calendars and merged events (base events fetched when occurrences have them). */
export async function loadRange(from: Date, to: Date, jmap: Jmap = jmapCall): Promise<{ cals: Calendar[]; events: CalEvent[] }> {
  const replies = await pagedBatches(jmap, rangeCalls(from, to), (position) => rangePageCalls(from, to, position));
  const cals = listOf(replies[0], "c")
    .map(calendarOf)
    .filter((c): c is Calendar => c !== null);
  const list = replies.flatMap((results) => listOf(results, "g"));
  const ids = baseIdsOf(list);
  const bases = new Map<string, CalEvent>();
  if (ids.length > 0) {
    const fetched = await jmap([["CalendarEvent/get", { ids, properties: EVENT_PROPERTIES }, "b"]]);
    for (const base of listOf(fetched, "b")) {
      const id = str(base.id);
      if (id !== undefined) bases.set(id, base);
    }
  }
  return { cals, events: mergeOverrides(list, bases) };
}

/** The answer of a load: its value, its failure, or null when a newer load started meanwhile. */
export type LoadOutcome<T> = { ok: true; value: T } | { ok: false; error: unknown };

/** Wraps a load so that only the newest call's result or failure comes through. */
export function newestOnly<A extends unknown[], T>(run: (...args: A) => Promise<T>): (...args: A) => Promise<LoadOutcome<T> | null> {
  let generation = 0;
  return async (...args) => {
    const mine = ++generation;
    try {
      const value = await run(...args);
      return mine === generation ? { ok: true, value } : null;
    } catch (error) {
      return mine === generation ? { ok: false, error } : null;
    }
  };
}

/** The key of a range in the cache: start and end in ms. */
export function rangeKey(from: Date, to: Date): string {
  return `${from.getTime()}-${to.getTime()}`;
}

/** The loaded ranges of the page (the 12 newest stored) and the last calendar list. */
export class CalendarCache {
  static readonly MAX_RANGES = 12;
  cals: Calendar[] = [];
  readonly ranges = new Map<string, CalEvent[]>();

  store(key: string, events: CalEvent[]): void {
    this.ranges.delete(key);
    this.ranges.set(key, events);
    while (this.ranges.size > CalendarCache.MAX_RANGES) {
      this.ranges.delete(this.ranges.keys().next().value as string);
    }
  }
}

/** The calendar new events go to: the one marked default, else the first. */
export function defaultCalendar(cals: readonly Calendar[]): Calendar | undefined {
  return cals.find((c) => c.isDefault) ?? cals[0];
}

/** A calendar's shown name: the server's built-in default calendar under the given name. */
export function calendarName(cal: Calendar, defaultName: string): string {
  return cal.isDefault && cal.name.toLowerCase().includes("stalwart") ? defaultName : cal.name;
}

/** What opens for an entry: an occurrence of another event opens with its base, else on its own. */
export type OpenTarget = { event: CalEvent; recurrenceId?: string; occurrence?: CalEvent };

/** Fetches the base of an occurrence to open; the entry itself when that fails or finds nothing. */
export async function openTarget(entry: CalEvent, jmap: Jmap = jmapCall): Promise<OpenTarget> {
  const baseId = str(entry.baseEventId);
  if (baseId === undefined || baseId === entry.id) return { event: entry };
  try {
    const [base] = listOf(await jmap([["CalendarEvent/get", { ids: [baseId], properties: EVENT_PROPERTIES }, "g"]]), "g");
    if (base) return { event: base, recurrenceId: str(entry.recurrenceId), occurrence: entry };
  } catch {
    // the occurrence opens on its own
  }
  return { event: entry };
}

/** The patch that moves a timed event to new instants, in the device's zone. */
export function movePatch(start: Date, end: Date): Record<string, unknown> {
  return { start: localDateTime(start), timeZone: deviceZone(), duration: formatDuration(end.getTime() - start.getTime(), false) };
}

/**
 * Writes a patch to one event without scheduling messages; the text of a
 * refused update (the quota text or the fallback), null when it was taken.
 * A failure of the call itself is thrown.
 */
export async function updateEvent(id: string, patch: Record<string, unknown>, fallback: string, jmap: Jmap = jmapCall): Promise<string | null> {
  const results = await jmap([["CalendarEvent/set", { sendSchedulingMessages: false, update: { [id]: patch } }, "u"]]);
  const refused = results.get("u")?.args.notUpdated;
  return isObject(refused) && id in refused ? jmapErrorText(refused[id] as { type?: unknown }, fallback) : null;
}

/** Runs the workplace set call; false when it failed or the new marker was not created. */
export async function saveWorkplace(args: Record<string, unknown>, jmap: Jmap = jmapCall): Promise<boolean> {
  try {
    const refused = (await jmap([["CalendarEvent/set", args, "w"]])).get("w")?.args.notCreated;
    return !(isObject(refused) && "w" in refused);
  } catch {
    return false;
  }
}

export type CalendarIdentity = { identityId: string; email: string; name: string; sentId: string };

/** The identity for invitations: the user's own address (any case), else the first; null without any. */
export function pickIdentity(identities: readonly Record<string, unknown>[], mailboxes: readonly Record<string, unknown>[], user: string): CalendarIdentity | null {
  const chosen = identities.find((i) => str(i.email)?.toLowerCase() === user.toLowerCase()) ?? identities[0];
  if (!chosen) return null;
  return {
    identityId: str(chosen.id) ?? "",
    email: str(chosen.email) ?? "",
    name: str(chosen.name) ?? "",
    sentId: str(mailboxes.find((m) => m.role === "sent")?.id) ?? "",
  };
}

/** Loads the identity: identities and mailboxes in one batch. */
export async function loadIdentity(user: string, jmap: Jmap = jmapCall): Promise<CalendarIdentity | null> {
  const results = await jmap([
    ["Identity/get", {}, "i"],
    ["Mailbox/get", { properties: ["id", "role"] }, "m"],
  ]);
  return pickIdentity(listOf(results, "i"), listOf(results, "m"), user);
}

// ---------------------------------------------------------------------------
// Workplace markers: all-day events that say where the user works that day.

export type Workplace = "office" | "home";
const MARKER_PREFIX = "qm-arbeitsort-";

export function isWorkplaceMarker(ev: CalEvent): boolean {
  return str(ev.uid)?.startsWith(MARKER_PREFIX) === true;
}

/** The events to draw: everything but workplace markers. */
export function drawnEvents(events: readonly CalEvent[]): CalEvent[] {
  return events.filter((ev) => !isWorkplaceMarker(ev));
}

/** The marker of a day (the last one whose start begins with the day key). */
export function markerOfDay(events: readonly CalEvent[], day: string): CalEvent | undefined {
  return events.filter((ev) => isWorkplaceMarker(ev) && str(ev.start)?.startsWith(day)).at(-1);
}

/** The kind a marker names, null when it names neither. */
export function workplaceOf(marker: CalEvent | undefined): Workplace | null {
  const kind = marker ? str(marker.uid)?.slice(MARKER_PREFIX.length).split("-")[0] : undefined;
  return kind === "office" || kind === "home" ? kind : null;
}

/** The button's cycle: none → office → home → none. */
export function nextWorkplace(current: Workplace | null): Workplace | null {
  return current === null ? "office" : current === "office" ? "home" : null;
}

function randomBase36(length: number): string {
  const bytes = crypto.getRandomValues(new Uint8Array(length));
  return Array.from(bytes, (b) => (b % 36).toString(36)).join("");
}

/** The arguments of the one set call that changes a day's marker. */
export function workplaceSetArgs(
  day: string,
  current: CalEvent | undefined,
  next: Workplace | null,
  calendarId: string,
  titles: Record<Workplace, string>,
): Record<string, unknown> {
  const args: Record<string, unknown> = { sendSchedulingMessages: false };
  const currentId = current ? str(current.id) : undefined;
  if (currentId !== undefined) args.destroy = [currentId];
  if (next !== null) {
    args.create = {
      w: {
        "@type": "Event",
        uid: `${MARKER_PREFIX}${next}-${day}-${randomBase36(8)}`,
        title: titles[next],
        start: `${day}T00:00:00`,
        duration: "P1D",
        showWithoutTime: true,
        freeBusyStatus: "free",
        calendarIds: { [calendarId]: true },
      },
    };
  }
  return args;
}

// ---------------------------------------------------------------------------
// Reminders stored as alerts.

/**
 * The reminder of an event in minutes: the first offset alert relative to the
 * start whose offset is at or before the start; null without one.
 */
export function reminderMinutes(alerts: unknown): number | null {
  if (!isObject(alerts)) return null;
  for (const alert of Object.values(alerts)) {
    const trigger = isObject(alert) ? alert.trigger : undefined;
    if (!isObject(trigger)) continue;
    if (trigger["@type"] !== undefined && trigger["@type"] !== "OffsetTrigger") continue;
    if (trigger.relativeTo !== undefined && trigger.relativeTo !== "start") continue;
    const offset = parseDuration(trigger.offset);
    if (offset === null || offset > 0) continue;
    return Math.round(-offset / MINUTE_MS) + 0;
  }
  return null;
}

/** The alerts written for a reminder (null for none). */
export function alertsFor(minutes: number | null): Record<string, unknown> | null {
  if (minutes === null) return null;
  const offset = minutes === 0 ? "PT0S" : minutes % 1440 === 0 ? `-P${minutes / 1440}D` : `-PT${minutes}M`;
  return { a1: { "@type": "Alert", trigger: { "@type": "OffsetTrigger", offset, relativeTo: "start" }, action: "display" } };
}

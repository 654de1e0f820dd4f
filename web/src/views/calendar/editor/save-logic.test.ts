import { describe, expect, it } from "vitest";
import type { JmapCallTriple, JmapResults } from "../../../lib/api";
import { editForm, newForm, withStart, type EditorTarget, type EventForm } from "./form-logic";
import {
  rekeyedOverrides,
  deleteEvent,
  deletesSeries,
  eventObject,
  formProblem,
  meetingFields,
  newRoomLink,
  participantsFor,
  saveEvent,
  timingOf,
  withoutMeetingLine,
  type SaveDeps,
} from "./save-logic";
import { EDITOR_TEXTS } from "./texts";

const t = EDITOR_TEXTS.de;
const me = { email: "me@example.org", name: "Me" };
const prefs = { reminder: 15, meetProvider: "none" as const, meetLink: "" };
const NOW = 1_700_000_000_000;
const STAMP = NOW.toString(36);
const participant = (email: string, extra: Record<string, unknown> = {}) => ({ "@type": "Participant", calendarAddress: `mailto:${email}`, ...extra });

/** A server that records each batch and answers from a list of replies by call id. */
function server(...answers: Record<string, Record<string, unknown>>[]) {
  const calls: JmapCallTriple[][] = [];
  const jmap = async (batch: JmapCallTriple[]): Promise<JmapResults> => {
    calls.push(batch);
    const answer = answers.shift() ?? {};
    if ("throw" in answer) throw new Error(String(answer.throw.message));
    return new Map(batch.map(([name, , id]) => [id, { name, args: answer[id] ?? {} }]));
  };
  const replies: [string, string][] = [];
  const deps: SaveDeps = {
    jmap,
    reply: async (ev, answer) => {
      replies.push([ev.uid, answer]);
      return replyFails ? "Die Antwort konnte nicht gesendet werden." : null;
    },
    now: () => NOW,
    newLink: () => "https://meet.jit.si/quelmar-00112233445566778899aabbccddeeff",
  };
  let replyFails = false;
  return { calls, replies, deps, failReply: () => (replyFails = true) };
}

describe("participants", () => {
  it("puts the user first as owner and asks new guests for an answer", () => {
    const out = participantsFor(
      [{ name: "Ann", email: "ann@example.org" }, { name: null, email: " " }, { name: "Self", email: "ME@example.org" }, { name: "Bo", email: "bo@example.org" }],
      me,
      null,
      NOW,
    );
    expect(Object.keys(out ?? {})).toEqual(["owner", `p${STAMP}0`, `p${STAMP}1`]);
    expect(out?.owner).toEqual({ "@type": "Participant", name: "Me", calendarAddress: "mailto:me@example.org", roles: { owner: true, attendee: true }, participationStatus: "accepted" });
    expect(out?.[`p${STAMP}1`]).toEqual({ "@type": "Participant", name: "Bo", calendarAddress: "mailto:bo@example.org", roles: { attendee: true }, participationStatus: "needs-action", expectReply: true });
  });

  it("keeps known participants under their keys, naming them when nameless", () => {
    const existing = { "my/key": participant("me@example.org"), a: participant("ANN@example.org", { participationStatus: "accepted" }) };
    const out = participantsFor([{ name: "Ann", email: "ann@example.org" }], me, existing, NOW);
    expect(Object.keys(out ?? {})).toEqual(["my/key", "a"]);
    expect(out?.a).toEqual({ ...existing.a, name: "Ann" });
  });

  it("gives none without guests", () => {
    expect(participantsFor([{ name: null, email: "me@example.org" }], me, null, NOW)).toBeNull();
  });
});

describe("meeting line", () => {
  const link = "https://meet.jit.si/quelmar-abc";
  it.each([
    [`Agenda\n\nOnline-Besprechung: ${link}`, "Agenda"],
    [`Agenda\n\nMeeting: ${link}\n`, "Agenda"],
    [`Agenda\n\nOnline meeting: ${link}`, `Agenda\n\nOnline meeting: ${link}`],
    [`Agenda\n\nLink: https://other.example/x`, "Agenda\n\nLink: https://other.example/x"],
    [`Online-Besprechung: ${link}`, ""],
  ])("%j leaves %j", (description, rest) => {
    expect(withoutMeetingLine(description, link)).toBe(rest);
  });

  it.each(["de", "en", "nl"] as const)("the %s line is found again at the next save, so it is written once", (language) => {
    const texts = EDITOR_TEXTS[language];
    const form = { ...newForm({ kind: "new", start: new Date(2025, 4, 12, 9) }, "c", prefs), description: "Agenda", meeting: "jitsi" as const };
    const first = meetingFields(form, null, prefs, texts, () => link);
    if (typeof first === "string") throw new Error(first);
    const stored = { virtualLocations: first.virtualLocations, description: first.description };
    const second = meetingFields({ ...form, description: first.description ?? "" }, stored, prefs, texts, () => "https://meet.jit.si/other");
    expect(second).toEqual(first);
  });

  it("makes Jitsi rooms of 32 hex digits from 16 random bytes", () => {
    expect(newRoomLink((b) => b.fill(0xab))).toBe(`https://meet.jit.si/quelmar-${"ab".repeat(16)}`);
    expect(newRoomLink()).toMatch(/^https:\/\/meet\.jit\.si\/quelmar-[0-9a-f]{32}$/);
  });

  it.each([
    ["teams", "", t.form.meetingNeedsLink],
    ["zoom", "https://zoom.example/my", { description: "Online-Besprechung: https://zoom.example/my", virtualLocations: { v1: { "@type": "VirtualLocation", name: "zoom", uri: "https://zoom.example/my" } } }],
    ["none", "", { description: null, virtualLocations: null }],
  ] as const)("%s with the link %j", (meeting, meetLink, expected) => {
    const form = { ...newForm({ kind: "new", start: new Date(2025, 4, 12, 9) }, "c", prefs), meeting };
    expect(meetingFields(form, null, { ...prefs, meetLink }, t)).toEqual(expected);
  });
});

describe("checks and the written object", () => {
  const form = newForm({ kind: "new", start: new Date(2025, 4, 12, 9) }, "c", prefs);
  it.each([
    [{ title: "  " }, t.errors.titleRequired],
    [{ title: "x", endTime: "09:00" }, t.errors.endBeforeStart],
    [{ title: "x", endTime: "08:00" }, t.errors.endBeforeStart],
    [{ title: "x", allDay: true, endDay: "2025-05-11" }, t.errors.endBeforeStart],
    [{ title: "x", allDay: true }, null],
    [{ title: "x" }, null],
  ])("%j: %s", (change, problem) => {
    expect(formProblem({ ...form, ...change }, t)).toBe(problem);
  });

  it.each([
    [{ allDay: true, startDay: "2025-05-30", endDay: "2025-06-01" }, { start: "2025-05-30T00:00:00", timeZone: null, duration: "P3D", showWithoutTime: true }],
    [{ startTime: "09:00", endTime: "10:30" }, { start: "2025-05-12T09:00:00", duration: "PT1H30M", showWithoutTime: false }],
    [{ startTime: "23:30", endDay: "2025-05-13", endTime: "00:15" }, { start: "2025-05-12T23:30:00", duration: "PT45M" }],
  ])("timing of %j", (change, expected) => {
    expect(timingOf({ ...form, ...change })).toMatchObject(expected);
  });

  it("writes alerts for new events and touched reminders only", () => {
    const meeting = { description: null, virtualLocations: null };
    expect(eventObject(form, meeting, null, null, true).alerts).toEqual({ a1: { "@type": "Alert", trigger: { "@type": "OffsetTrigger", offset: "-PT15M", relativeTo: "start" }, action: "display" } });
    expect("alerts" in eventObject({ ...form, reminderTouched: false }, meeting, null, null, false)).toBe(false);
    expect(eventObject({ ...form, reminder: 1440 }, meeting, null, null, false).alerts).toMatchObject({ a1: { trigger: { offset: "-P1D" } } });
  });
});

const seriesEvent = {
  id: "s1",
  uid: "u1",
  title: "Jour fixe",
  start: "2025-05-12T09:00:00",
  timeZone: "Europe/Berlin",
  duration: "PT1H",
  calendarIds: { work: true },
  recurrenceRule: { "@type": "RecurrenceRule", frequency: "weekly" },
  recurrenceOverrides: { "2025-05-19T09:00:00": { title: "Old" } },
  alerts: { a: { trigger: { offset: "-PT30M" } } },
  participants: {
    own: participant("me@example.org", { roles: { owner: true, attendee: true }, participationStatus: "accepted" }),
    ann: participant("ann@example.org", { roles: { attendee: true }, participationStatus: "accepted" }),
  },
};
const RID = "2025-05-19T09:00:00";
const occurrence = { ...seriesEvent, id: "o1", recurrenceId: RID, start: RID, recurrenceRule: null };
const occTarget: EditorTarget = { kind: "edit", event: seriesEvent, recurrenceId: RID, occurrence };

function input(target: EditorTarget, scope: "occurrence" | "series", change: (form: EventForm) => EventForm = (f) => f) {
  const shown = target.kind === "new" ? newForm(target, "work", prefs) : editForm(target, scope, "work", me.email);
  return { target, scope, form: change(shown), shown, identity: me, prefs, texts: t };
}

function setArgs(batch: JmapCallTriple[] | undefined): Record<string, unknown> {
  return batch?.[0][1] ?? {};
}

describe("overrides of a series whose start moves", () => {
  const written = { start: "2025-05-12T10:00:00", timeZone: "Europe/Berlin", duration: "PT1H", showWithoutTime: false };
  it.each<[string, unknown, string, Record<string, unknown> | null]>([
    ["the start stays: keys stay", { "2025-05-19T10:00:00": { excluded: true } }, "2025-05-12T10:00:00", null],
    ["no overrides", {}, "2025-05-12T09:00:00", null],
    [
      "an hour later: exclusions and changed occurrences follow",
      { "2025-05-19T09:00:00": { excluded: true }, "2025-05-26T09:00:00": { title: "Anders" } },
      "2025-05-12T09:00:00",
      { "2025-05-19T10:00:00": { excluded: true }, "2025-05-26T10:00:00": { title: "Anders" } },
    ],
    [
      "a moved occurrence that now falls where the series puts it is dropped, one elsewhere kept",
      { "2025-05-19T09:00:00": { start: "2025-05-19T10:00:00", duration: "PT1H" }, "2025-05-26T09:00:00": { start: "2025-05-26T10:00:00", duration: "PT2H" } },
      "2025-05-12T09:00:00",
      { "2025-05-26T10:00:00": { start: "2025-05-26T10:00:00", duration: "PT2H" } },
    ],
    [
      "a day and a half hour earlier, across a month's end",
      { "2025-06-01T10:30:00": { excluded: true }, "kein Datum": { title: "x" } },
      "2025-05-13T10:30:00",
      { "2025-05-31T10:00:00": { excluded: true }, "kein Datum": { title: "x" } },
    ],
  ])("%s", (_, overrides, before, expected) => {
    expect(rekeyedOverrides(overrides, before, written)).toEqual(expected);
  });
});

describe("saving one occurrence", () => {
  it("with guests and a new time: the others are asked again, and scheduling messages go out", async () => {
    const s = server({});
    const result = await saveEvent(input(occTarget, "occurrence", (f) => withStart(f, f.startDay, "11:00")), s.deps);
    expect(result).toMatchObject({ ok: true, notice: "Termin geändert" });
    const args = setArgs(s.calls[0]);
    expect(args.sendSchedulingMessages).toBe(true);
    const written = (args.update as Record<string, Record<string, Record<string, unknown>>>).s1["recurrenceOverrides/2025-05-19T09:00:00"];
    expect(written.title).toBe("Jour fixe");
    expect(written.start).toBe("2025-05-19T11:00:00");
    expect("alerts" in written).toBe(false);
    expect(written.participants).toMatchObject({
      own: { participationStatus: "accepted" },
      ann: { participationStatus: "needs-action", expectReply: true },
    });
  });

  it("with guests and the same time: the answers stay", async () => {
    const s = server({});
    await saveEvent(input(occTarget, "occurrence", (f) => ({ ...f, title: "Neu" })), s.deps);
    const written = (setArgs(s.calls[0]).update as Record<string, Record<string, Record<string, unknown>>>).s1["recurrenceOverrides/2025-05-19T09:00:00"];
    expect(written.participants).toMatchObject({ ann: { participationStatus: "accepted" } });
    expect(written.title).toBe("Neu");
  });

  it("without guests in a meeting series: a private copy, then the occurrence cancelled for the others", async () => {
    const s = server({ c: { created: { neu: { id: "copy1" } } } }, {});
    const result = await saveEvent(input(occTarget, "occurrence", (f) => ({ ...f, guests: [] })), s.deps);
    expect(result.ok).toBe(true);
    expect(s.calls.map((b) => b[0][2])).toEqual(["c", "u"]);
    const copy = (setArgs(s.calls[0]).create as Record<string, Record<string, unknown>>).neu;
    expect(setArgs(s.calls[0]).sendSchedulingMessages).toBe(false);
    expect(copy).toMatchObject({ "@type": "Event", calendarIds: { work: true }, alerts: seriesEvent.alerts });
    expect("participants" in copy).toBe(false);
    expect(setArgs(s.calls[1])).toEqual({ sendSchedulingMessages: true, update: { s1: { "recurrenceOverrides/2025-05-19T09:00:00": { excluded: true } } } });
  });

  it.each([
    ["refused", { u: { notUpdated: { s1: { type: "forbidden" } } } }, t.errors.saveFailed],
    ["failing", { throw: { message: "Keine Verbindung" } }, "Keine Verbindung"],
  ])("without guests, the series update %s: the copy is destroyed again", async (_, answer, error) => {
    const s = server({ c: { created: { neu: { id: "copy1" } } } }, answer, {});
    const result = await saveEvent(input(occTarget, "occurrence", (f) => ({ ...f, guests: [] })), s.deps);
    expect(result).toEqual({ ok: false, error });
    expect(setArgs(s.calls[2])).toEqual({ sendSchedulingMessages: false, destroy: ["copy1"] });
  });

  it("of a private series: the override merged over the old one, no scheduling messages", async () => {
    const own = { ...seriesEvent, participants: null };
    const s = server({});
    await saveEvent(input({ kind: "edit", event: own, recurrenceId: RID, occurrence: { ...occurrence, participants: null } }, "occurrence", (f) => ({ ...f, location: "Raum 2", reminder: null, reminderTouched: true })), s.deps);
    const args = setArgs(s.calls[0]);
    expect(args.sendSchedulingMessages).toBe(false);
    expect((args.update as Record<string, Record<string, unknown>>).s1["recurrenceOverrides/2025-05-19T09:00:00"]).toMatchObject({
      locations: { l1: { "@type": "Location", name: "Raum 2" } },
      alerts: null,
    });
  });
});

describe("saving a series or a new event", () => {
  it("creates a new meeting under neu with scheduling messages and a fresh room", async () => {
    const s = server({ s: { created: { neu: { id: "e1" } } } });
    const target: EditorTarget = { kind: "new", start: new Date(2025, 4, 12, 9), guests: [{ name: "Ann", email: "ann@example.org" }] };
    const result = await saveEvent(input(target, "series", (f) => ({ ...f, title: " Plan ", meeting: "jitsi" })), s.deps);
    expect(result).toMatchObject({ ok: true, notice: "Termin angelegt" });
    const args = setArgs(s.calls[0]);
    expect(args.sendSchedulingMessages).toBe(true);
    const created = (args.create as Record<string, Record<string, unknown>>).neu;
    expect(created).toMatchObject({
      "@type": "Event",
      title: "Plan",
      start: "2025-05-12T09:00:00",
      duration: "PT1H",
      calendarIds: { work: true },
      recurrenceRule: null,
      description: "Online-Besprechung: https://meet.jit.si/quelmar-00112233445566778899aabbccddeeff",
      participants: { owner: { participationStatus: "accepted" }, [`p${STAMP}0`]: { participationStatus: "needs-action" } },
    });
  });

  it("moving a series to 10:00 keys its overrides and exclusions anew and writes them with the series", async () => {
    const moved = {
      ...seriesEvent,
      participants: null,
      recurrenceOverrides: {
        "2025-05-19T09:00:00": { excluded: true },
        "2025-05-26T09:00:00": { start: "2025-05-26T11:30:00", title: "Später" },
        "2025-06-02T09:00:00": { start: "2025-06-02T10:00:00" },
      },
    };
    const s = server({});
    await saveEvent(input({ kind: "edit", event: moved }, "series", (f) => withStart(f, "2025-05-12", "10:00")), s.deps);
    const patch = (setArgs(s.calls[0]).update as Record<string, Record<string, unknown>>).s1;
    expect(patch.start).toBe("2025-05-12T10:00:00");
    expect(patch.recurrenceOverrides).toEqual({
      "2025-05-19T10:00:00": { excluded: true },
      "2025-05-26T10:00:00": { start: "2025-05-26T11:30:00", title: "Später" },
    });
  });

  it("updates a stored series with the whole object, keeping a custom rule", async () => {
    const custom = { ...seriesEvent, recurrenceRule: { "@type": "RecurrenceRule", frequency: "weekly", interval: 2 } };
    const s = server({});
    const result = await saveEvent(input({ kind: "edit", event: custom, recurrenceId: RID, occurrence }, "series", (f) => ({ ...f, guests: [] })), s.deps);
    expect(result).toMatchObject({ ok: true, notice: "Termin geändert" });
    const args = setArgs(s.calls[0]);
    expect(args.sendSchedulingMessages).toBe(true);
    const patch = (args.update as Record<string, Record<string, unknown>>).s1;
    expect(patch.recurrenceRule).toBe(custom.recurrenceRule);
    expect(patch.participants).toBeNull();
    expect("alerts" in patch).toBe(false);
  });

  it.each([
    [{ s: { notCreated: { neu: { type: "overQuota" } } } }, "Ihr Postfach ist voll. Bitte löschen Sie Mails oder wenden Sie sich an Ihre IT."],
    [{ s: { notCreated: { neu: { type: "invalidProperties", description: "secret detail" } } } }, t.errors.saveFailed],
  ])("shows a refused creation as its text", async (answer, error) => {
    const s = server(answer);
    expect(await saveEvent(input({ kind: "new", start: new Date(2025, 4, 12, 9) }, "series", (f) => ({ ...f, title: "x" })), s.deps)).toEqual({ ok: false, error });
  });

  it("stops before the server on a failed check", async () => {
    const s = server();
    expect(await saveEvent(input({ kind: "new", start: new Date(2025, 4, 12, 9) }, "series", (f) => ({ ...f, title: "x", meeting: "teams" })), s.deps)).toEqual({ ok: false, error: t.form.meetingNeedsLink });
    expect(s.calls).toEqual([]);
  });
});

describe("answering an invitation", () => {
  const invitation = {
    ...seriesEvent,
    organizerCalendarAddress: "mailto:boss@example.org",
    sequence: 2,
    participants: { boss: participant("boss@example.org", { roles: { owner: true } }), "me/~x": participant("me@example.org", { participationStatus: "needs-action" }) },
  };
  const target: EditorTarget = { kind: "edit", event: invitation };

  it("writes the answer under an escaped path, then replies to the organiser", async () => {
    const s = server({});
    const result = await saveEvent({ ...input(target, "series"), answer: "accepted" }, s.deps);
    expect(result).toMatchObject({ ok: true, notice: "Termin geändert" });
    expect(setArgs(s.calls[0])).toEqual({ sendSchedulingMessages: false, update: { s1: { "participants/me~1~0x/participationStatus": "accepted" } } });
    expect(s.replies).toEqual([["u1", "accepted"]]);
  });

  it("writes a touched reminder alone without a reply", async () => {
    const s = server({});
    await saveEvent({ ...input(target, "series", (f) => ({ ...f, reminder: 5, reminderTouched: true })), answer: "needs-action" }, s.deps);
    expect(Object.keys((setArgs(s.calls[0]).update as Record<string, Record<string, unknown>>).s1)).toEqual(["alerts"]);
    expect(s.replies).toEqual([]);
  });

  it("reports a failed reply although the answer is stored", async () => {
    const s = server({});
    s.failReply();
    expect(await saveEvent({ ...input(target, "series"), answer: "declined" }, s.deps)).toEqual({ ok: false, error: "Die Antwort konnte nicht gesendet werden." });
    expect(s.calls).toHaveLength(1);
  });

  it("is deleted whole, declining unless cancelled", async () => {
    const s = server({}, {});
    expect(await deleteEvent({ kind: "edit", event: invitation, recurrenceId: RID }, "series", me, t, s.deps)).toMatchObject({ ok: true, notice: "Termin gelöscht" });
    expect(setArgs(s.calls[0])).toEqual({ sendSchedulingMessages: false, destroy: ["s1"] });
    await deleteEvent({ kind: "edit", event: { ...invitation, status: "cancelled" } }, "series", me, t, s.deps);
    expect(s.replies).toEqual([["u1", "declined"]]);
  });
});

describe("deleting", () => {
  it.each([
    ["one occurrence", occTarget, "occurrence", "u", { sendSchedulingMessages: true, update: { s1: { "recurrenceOverrides/2025-05-19T09:00:00": { excluded: true } } } }, "Termin aus der Serie entfernt"],
    ["the series", occTarget, "series", "d", { sendSchedulingMessages: true, destroy: ["s1"] }, "Termin gelöscht"],
    ["a private event", { kind: "edit", event: { id: "e9", participants: {} } }, "series", "d", { sendSchedulingMessages: false, destroy: ["e9"] }, "Termin gelöscht"],
  ] as const)("%s", async (_, target, scope, callId, args, notice) => {
    const s = server({});
    expect(await deleteEvent(target, scope, me, t, s.deps)).toMatchObject({ ok: true, notice });
    expect(s.calls[0]).toEqual([["CalendarEvent/set", args, callId]]);
  });

  it("shows a refused delete with the delete text", async () => {
    const s = server({ d: { notDestroyed: { e9: { type: "forbidden" } } } });
    expect(await deleteEvent({ kind: "edit", event: { id: "e9" } }, "series", me, t, s.deps)).toEqual({ ok: false, error: t.errors.deleteFailed });
  });

  it.each([
    ["occurrence", false],
    ["series", true],
  ] as const)("asks the series question for scope %s: %s", (scope, whole) => {
    expect(deletesSeries(occTarget, scope, me.email)).toBe(whole);
  });
});

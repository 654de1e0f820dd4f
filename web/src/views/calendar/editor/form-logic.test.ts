import { describe, expect, it } from "vitest";
import { EDITOR_TEXTS } from "./texts";
import {
  chooseRoom,
  editForm,
  editorHints,
  endTimeChoices,
  initialScope,
  isInvited,
  meetingOf,
  newForm,
  offersScopes,
  reminderChoices,
  reminderLabel,
  repeatFromRule,
  roomsOf,
  ruleFromRepeat,
  timeChoices,
  withStart,
  type EditorTarget,
  type EventForm,
  type Repeat,
} from "./form-logic";

const t = EDITOR_TEXTS.de;
const ME = "me@example.org";
const prefs = { reminder: 15, meetProvider: "none" as const, meetLink: "" };

describe("a new event's form", () => {
  it("lasts 60 minutes, repeats never with until + 30 days and count 10, and reminds as the preference says", () => {
    const form = newForm({ kind: "new", start: new Date(2025, 4, 12, 23, 30) }, "cal1", prefs);
    expect(form).toMatchObject({
      startDay: "2025-05-12",
      startTime: "23:30",
      endDay: "2025-05-13",
      endTime: "00:30",
      calendarId: "cal1",
      repeat: { preset: "none", end: "never", until: "2025-06-11", count: 10 },
      reminder: 15,
      reminderTouched: true,
      meeting: "none",
    });
  });

  it.each([
    ["all-day", { allDay: true }, 15, null],
    ["preference 0", {}, 0, null],
    ["preference 60", {}, 60, 60],
  ])("reminder for %s", (_, extra, reminder, expected) => {
    const form = newForm({ kind: "new", start: new Date(2025, 4, 12, 9), ...extra }, "c", { ...prefs, reminder });
    expect(form.reminder).toBe(expected);
  });

  it("takes title, guests and the meeting provider from target and preferences", () => {
    const guests = [{ name: "Ann", email: "ann@example.org" }];
    const form = newForm({ kind: "new", start: new Date(2025, 4, 12, 9), title: "Plan", guests }, "c", { ...prefs, meetProvider: "jitsi" });
    expect([form.title, form.guests, form.meeting]).toEqual(["Plan", guests, "jitsi"]);
  });
});

describe("repeat rules", () => {
  const start = new Date(2025, 4, 12, 9);
  it.each([
    [null, "none"],
    [{ frequency: "daily" }, "daily"],
    [{ "@type": "RecurrenceRule", frequency: "weekly", interval: 1 }, "weekly"],
    [{ frequency: "weekly", byDay: ["mo", "tu", "we", "th", "fr"].map((day) => ({ "@type": "NDay", day })) }, "weekdays"],
    [{ frequency: "weekly", interval: 2, byDay: ["mo", "tu", "we", "th", "fr"].map((day) => ({ day })) }, "custom"],
    [{ frequency: "weekly", byDay: [{ day: "mo" }] }, "custom"],
    [{ frequency: "monthly", byDay: [{ day: "mo", nthOfPeriod: 1 }] }, "custom"],
    [{ frequency: "monthly" }, "monthly"],
    [{ frequency: "yearly", rscale: "gregorian", skip: "omit", firstDayOfWeek: "mo" }, "yearly"],
    [{ frequency: "daily", byMonth: ["1"] }, "custom"],
    [{ frequency: "hourly" }, "custom"],
  ])("%j reads as %s", (rule, preset) => {
    expect(repeatFromRule(rule, start).preset).toBe(preset);
  });

  it.each([
    [{ frequency: "daily", count: 4, until: "2025-07-01T00:00:00" }, { end: "count", count: 4, until: "2025-06-11" }],
    [{ frequency: "daily", until: "2025-07-01T00:00:00" }, { end: "until", count: 10, until: "2025-07-01" }],
    [{ frequency: "daily" }, { end: "never", count: 10, until: "2025-06-11" }],
  ])("the end of %j", (rule, expected) => {
    expect(repeatFromRule(rule, start)).toMatchObject(expected);
  });

  const repeat = (r: Partial<Repeat>): Repeat => ({ preset: "daily", end: "never", until: "2025-06-01", count: 10, ...r });
  it.each([
    [repeat({ preset: "none" }), null],
    [repeat({}), { "@type": "RecurrenceRule", frequency: "daily" }],
    [
      repeat({ preset: "weekdays" }),
      { "@type": "RecurrenceRule", frequency: "weekly", byDay: ["mo", "tu", "we", "th", "fr"].map((day) => ({ "@type": "NDay", day })) },
    ],
    [repeat({ preset: "monthly", end: "count", count: 0 }), { "@type": "RecurrenceRule", frequency: "monthly", count: 1 }],
    [repeat({ preset: "yearly", end: "count", count: 5000 }), { "@type": "RecurrenceRule", frequency: "yearly", count: 999 }],
    [repeat({ preset: "weekly", end: "count", count: 4.6 }), { "@type": "RecurrenceRule", frequency: "weekly", count: 5 }],
    [repeat({ end: "until", until: "2025-06-30" }), { "@type": "RecurrenceRule", frequency: "daily", until: "2025-06-30T23:59:59" }],
    [repeat({ end: "until", until: "30.06.2025" }), { "@type": "RecurrenceRule", frequency: "daily" }],
  ])("%j is written as %j", (form, rule) => {
    expect(ruleFromRepeat(form, { frequency: "hourly" })).toEqual(rule);
  });

  it("writes a custom rule back unchanged", () => {
    const rule = { "@type": "RecurrenceRule", frequency: "weekly", interval: 2, byDay: [{ day: "mo" }], until: "2025-09-01T00:00:00" };
    expect(ruleFromRepeat(repeatFromRule(rule, start), rule)).toBe(rule);
  });
});

describe("reminders", () => {
  it.each([
    [null, "Keine"],
    [0, "Zu Beginn"],
    [15, "15 Min. vorher"],
    [60, "1 Std. vorher"],
    [90, "1 Std. 30 Min. vorher"],
    [1440, "1 Tag vorher"],
    [2880, "2 Tage vorher"],
  ])("%s minutes read %s", (minutes, label) => {
    expect(reminderLabel(minutes, t)).toBe(label);
  });

  it("offers the event's own value besides the fixed ones", () => {
    expect(reminderChoices(15)).toEqual([null, 0, 5, 15, 30, 60, 1440]);
    expect(reminderChoices(120)).toEqual([null, 0, 5, 15, 30, 60, 1440, 120]);
  });
});

const participant = (email: string, extra: Record<string, unknown> = {}) => ({ "@type": "Participant", calendarAddress: `mailto:${email}`, ...extra });

const series = {
  id: "s1",
  title: "Jour fixe",
  start: "2025-05-12T09:00:00",
  timeZone: "Europe/Berlin",
  duration: "PT1H",
  calendarIds: { work: true, other: true },
  recurrenceRule: { "@type": "RecurrenceRule", frequency: "weekly" },
  alerts: { a: { trigger: { offset: "-P1D" } } },
  locations: { l: { name: "Raum 1" } },
  virtualLocations: { v: { name: "Zoom", uri: "https://zoom.example/j/1" } },
  participants: {
    me: participant("ME@example.org", { roles: { owner: true } }),
    ann: participant("ann@example.org", { name: "Ann" }),
  },
};

describe("a stored event's form", () => {
  it("reads the series: times, location, calendar, rule, reminder, guests without the user and the meeting", () => {
    const form = editForm({ kind: "edit", event: series }, "series", "def", ME);
    expect(form).toMatchObject({
      title: "Jour fixe",
      allDay: false,
      location: "Raum 1",
      calendarId: "work",
      repeat: { preset: "weekly", end: "never" },
      reminder: 1440,
      reminderTouched: false,
      guests: [{ name: "Ann", email: "ann@example.org" }],
      meeting: "zoom",
      meetingUri: "https://zoom.example/j/1",
    });
    expect(form.endDay).toBe(form.startDay);
  });

  it("reads one occurrence from the occurrence, without a rule", () => {
    const occurrence = { ...series, id: "o1", recurrenceId: "2025-05-19T09:00:00", start: "2025-05-19T10:00:00", utcStart: "2025-05-19T08:00:00Z", utcEnd: "2025-05-19T09:30:00Z", title: "Moved" };
    const target: EditorTarget = { kind: "edit", event: series, recurrenceId: "2025-05-19T09:00:00", occurrence };
    expect(offersScopes(target, ME)).toBe(true);
    expect(initialScope(target, ME)).toBe("occurrence");
    const form = editForm(target, "occurrence", "def", ME);
    const start = new Date("2025-05-19T08:00:00Z");
    expect(form.title).toBe("Moved");
    expect(form.repeat.preset).toBe("none");
    expect(form.startTime).toBe(`${String(start.getHours()).padStart(2, "0")}:00`);
    expect(form.endTime).toBe(`${String(start.getHours() + 1).padStart(2, "0")}:30`);
  });

  it.each([
    ["P1D", "2025-05-12"],
    ["P3D", "2025-05-14"],
    ["PT0S", "2025-05-12"],
  ])("an all-day event of %s ends on its last day %s and shows 09:00–10:00", (duration, endDay) => {
    const form = editForm({ kind: "edit", event: { id: "a", start: "2025-05-12T00:00:00", showWithoutTime: true, duration } }, "series", "def", ME);
    expect([form.startDay, form.endDay, form.startTime, form.endTime, form.calendarId]).toEqual(["2025-05-12", endDay, "09:00", "10:00", "def"]);
  });

  it("offers no scopes for an invitation of a series", () => {
    const invitation = { ...series, organizerCalendarAddress: "mailto:boss@example.org" };
    const target: EditorTarget = { kind: "edit", event: invitation, recurrenceId: "2025-05-19T09:00:00", occurrence: invitation };
    expect(isInvited(invitation, ME)).toBe(true);
    expect(offersScopes(target, ME)).toBe(false);
    expect(initialScope(target, ME)).toBe("series");
  });

  it.each([
    [{}, false],
    [{ organizerCalendarAddress: "MAILTO:Me@Example.org" }, false],
    [{ organizerCalendarAddress: "mailto:boss@example.org" }, true],
    [{ organizerCalendarAddress: "mailto:boss@example.org", participants: { a: participant("ann@example.org") } }, false],
  ])("invited with %j: %s", (extra, invited) => {
    expect(isInvited({ ...series, ...extra }, ME)).toBe(invited);
  });

  it.each([
    [undefined, "none"],
    [{ v: { name: "Teams" } }, "none"],
    [{ v: { name: "TEAMS", uri: "https://t.example/x" } }, "teams"],
    [{ v: { name: "Webex", uri: "https://w.example/x" } }, "jitsi"],
  ])("the meeting of %j is %s", (virtualLocations, meeting) => {
    expect(meetingOf({ virtualLocations })).toBe(meeting);
  });
});

describe("times", () => {
  const base = newForm({ kind: "new", start: new Date(2025, 4, 12, 9) }, "c", prefs);
  it("keeps a timed event's minutes when the start changes", () => {
    const form: EventForm = { ...base, endTime: "11:15" };
    expect(withStart(form, "2025-05-12", "23:00")).toMatchObject({ startTime: "23:00", endDay: "2025-05-13", endTime: "01:15" });
  });

  it("keeps an all-day event's days when the start changes", () => {
    const form: EventForm = { ...base, allDay: true, startDay: "2025-05-30", endDay: "2025-06-02" };
    expect(withStart(form, "2025-06-10", "09:00")).toMatchObject({ startDay: "2025-06-10", endDay: "2025-06-13" });
  });

  it("offers 96 quarter hours and an odd current time", () => {
    expect(timeChoices("09:00")).toHaveLength(96);
    expect(timeChoices("09:07")).toContain("09:07");
  });

  it("offers end times after the start on the same day, with their length", () => {
    const choices = endTimeChoices({ ...base, startTime: "22:30", endTime: "23:30" }, t);
    expect(choices.map((c) => c.time)).toEqual(["22:45", "23:00", "23:15", "23:30", "23:45"]);
    expect(choices[3].hint).toBe("1 Std.");
    expect(endTimeChoices({ ...base, endDay: "2025-05-13" }, t)).toHaveLength(96);
  });
});

describe("rooms", () => {
  const rooms = roomsOf({ people: [{ kind: "person", name: "Ann", email: "ann@example.org" }, { kind: "room", name: "Raum 1", email: "r1@example.org" }, { kind: "room", name: "Raum 2", email: "r2@example.org" }] });
  const base: EventForm = { ...newForm({ kind: "new", start: new Date(2025, 4, 12, 9) }, "c", prefs), guests: [{ name: "Ann", email: "ann@example.org" }] };

  it("lists only rooms", () => {
    expect(rooms.map((r) => r.name)).toEqual(["Raum 1", "Raum 2"]);
  });

  it("replaces the previous room and the location that named it", () => {
    const one = chooseRoom(base, rooms, rooms[0]);
    expect([one.location, one.guests.map((g) => g.email)]).toEqual(["Raum 1", ["ann@example.org", "r1@example.org"]]);
    const two = chooseRoom(one, rooms, rooms[1]);
    expect([two.location, two.guests.map((g) => g.email)]).toEqual(["Raum 2", ["ann@example.org", "r2@example.org"]]);
    const none = chooseRoom(two, rooms, null);
    expect([none.location, none.guests.map((g) => g.email)]).toEqual(["", ["ann@example.org"]]);
  });

  it("keeps a location the user typed", () => {
    const typed = chooseRoom({ ...base, location: "Kantine" }, rooms, rooms[0]);
    expect(chooseRoom(typed, rooms, null).location).toBe("Kantine");
  });
});

describe("hints", () => {
  const past = { ...series, recurrenceRule: null, start: "2020-01-01T09:00:00" };
  it.each([
    ["an invitation", { kind: "edit", event: { ...series, organizerCalendarAddress: "mailto:boss@example.org" } }, "series", ["invited"]],
    ["one occurrence with guests", { kind: "edit", event: series, recurrenceId: "2025-05-19T09:00:00" }, "occurrence", ["detach"]],
    ["the series", { kind: "edit", event: series, recurrenceId: "2025-05-19T09:00:00" }, "series", ["series"]],
    ["a past meeting", { kind: "edit", event: past }, "series", ["past"]],
    ["a new event", { kind: "new", start: new Date(2020, 0, 1) }, "series", []],
  ] as const)("%s", (_, target, scope, hints) => {
    const form = target.kind === "new" ? newForm(target, "c", prefs) : editForm(target, scope, "c", ME);
    expect(editorHints(target, scope, form, ME, new Date(2025, 0, 1))).toEqual(hints);
  });
});

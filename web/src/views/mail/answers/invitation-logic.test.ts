import { describe, expect, it } from "vitest";
import {
  answerCalls,
  answerEvent,
  cardHead,
  comparedAddress,
  invitationPart,
  myStatus,
  ownCopyBehind,
  ownCopyCalls,
  ownCopyOf,
  replyOutcome,
  organizerLine,
  replyText,
  statusText,
  takeOverCalls,
  type CalendarEvent,
  type CalendarPart,
} from "./invitation-logic";
import { ANSWER_TEXTS } from "./texts";

const NOW = new Date("2026-12-15T10:00:00Z");

const invitation = (more: Partial<CalendarEvent> = {}): CalendarEvent => ({
  method: "request",
  uid: "u1",
  sequence: 3,
  title: "Planung",
  start: "2026-12-20T10:00:00",
  timeZone: "Europe/Berlin",
  duration: "PT1H",
  organizerCalendarAddress: "mailto:Boss@Example.com",
  participants: {
    p0: { calendarAddress: "mailto:boss@example.com", name: "Chefin", roles: { owner: true } },
    p1: { calendarAddress: "MAILTO:anna@example.org", name: "Anna", roles: { attendee: true }, participationStatus: "needs-action", expectReply: true },
  },
  ...more,
});

const copy = (more: Partial<CalendarEvent> = {}): CalendarEvent => ({ ...invitation({ sequence: 2, method: undefined }), id: "ev1", ...more });

describe("the invitation part", () => {
  it.each([
    ["none", { type: "multipart/mixed", subParts: [{ type: "text/plain", blobId: "b0" }] }, null],
    ["nested, any case", { type: "multipart/mixed", subParts: [{ type: "multipart/alternative", subParts: [{ type: "Text/Calendar", blobId: "b1" }] }] }, "b1"],
    ["text/calendar before an earlier application/ics", { subParts: [{ type: "application/ICS", blobId: "b2" }, { type: "text/calendar", blobId: "b3" }] }, "b3"],
    ["application/ics alone", { subParts: [{ type: "application/ics", blobId: "b2" }] }, "b2"],
    ["a calendar part without blob is skipped", { subParts: [{ type: "text/calendar" }, { type: "application/ics", blobId: "b4" }] }, "b4"],
  ])("%s", (_, structure, blob) => {
    expect(invitationPart<CalendarPart>(structure)?.blobId ?? null).toBe(blob);
  });
});

it.each([
  ["mailto:Anna@Example.org", "anna@example.org"],
  ["MAILTO: anna@example.org ", "anna@example.org"],
  [" Anna@Example.org", "anna@example.org"],
])("compares %j as %j", (given, compared) => {
  expect(comparedAddress(given)).toBe(compared);
});

describe("the card head", () => {
  it.each([
    ["a cancellation", invitation({ method: "CANCEL" }), null, "Termin abgesagt", true],
    ["a reply", invitation({ method: "reply" }), null, "Antwort auf Einladung", false],
    ["a newer request with own copy", invitation(), copy(), "Aktualisierte Einladung", false],
    ["the same sequence", invitation({ sequence: 2 }), copy(), "Einladung", false],
    ["no own copy", invitation(), null, "Einladung", false],
    ["no method", invitation({ method: undefined }), null, "Einladung", false],
  ])("%s", (_, inv, own, text, cancelled) => {
    expect(cardHead(inv, own)).toEqual({ text, cancelled });
  });
});

describe("my status", () => {
  it.each([
    ["listed without status", copy({ participants: { a: { calendarAddress: "mailto:anna@example.org" } } }), "needs-action", "Antwort: Keine Antwort"],
    ["accepted", copy({ participants: { a: { calendarAddress: "mailto:anna@example.org", participationStatus: "accepted" } } }), "accepted", "Antwort: Zugesagt"],
    ["tentative", copy({ participants: { a: { calendarAddress: "anna@example.org", participationStatus: "tentative" } } }), "tentative", "Antwort: Mit Vorbehalt"],
    ["declined", copy({ participants: { a: { calendarAddress: "anna@example.org", participationStatus: "DECLINED" } } }), "declined", "Antwort: Abgesagt"],
  ])("%s", (_, own, status, text) => {
    expect(myStatus(own, "Anna@example.org")).toBe(status);
    expect(statusText(status)).toBe(text);
  });
  it("is unknown without own copy or when the copy does not list the user", () => {
    expect(myStatus(null, "anna@example.org")).toBeNull();
    expect(myStatus(copy(), "nobody@example.org")).toBeNull();
  });
});

describe("the own copy behind an update", () => {
  const who = { me: "anna@example.org", sender: "boss@example.com" };
  it.each([
    ["sequence 3 against 2 from the organiser", invitation(), copy(), who, true],
    ["the same sequence", invitation({ sequence: 2 }), copy(), who, false],
    ["sent by someone else", invitation(), copy(), { ...who, sender: "eve@example.com" }, false],
    ["the user organises", invitation({ organizerCalendarAddress: "mailto:anna@example.org" }), copy(), { me: "anna@example.org", sender: "anna@example.org" }, false],
    ["one occurrence", invitation({ recurrenceId: "2026-12-20T10:00:00" }), copy(), who, false],
    ["no own copy", invitation(), null, who, false],
    ["unknown user", invitation(), copy(), { ...who, me: null }, false],
    ["a cancellation", invitation({ method: "cancel" }), copy(), who, false],
    ["the copy has another owner", invitation(), copy({ participants: { o: { calendarAddress: "mailto:eve@example.com", roles: { owner: true } } } }), who, false],
  ])("%s", (_, inv, own, given, behind) => {
    expect(ownCopyBehind(inv, own, given)).toBe(behind);
  });

  it("takes over the changes without the guests", () => {
    const [[name, args, id]] = takeOverCalls("ev1", invitation({ description: "Raum 4" }));
    expect([name, id, args.sendSchedulingMessages]).toEqual(["CalendarEvent/set", "u", false]);
    expect(args.update).toEqual({
      ev1: { title: "Planung", start: "2026-12-20T10:00:00", timeZone: "Europe/Berlin", duration: "PT1H", description: "Raum 4", sequence: 3 },
    });
  });
});

describe("a guest's reply", () => {
  const organised = copy({
    organizerCalendarAddress: "mailto:anna@example.org",
    participants: {
      o: { calendarAddress: "mailto:anna@example.org", roles: { owner: true } },
      g: { calendarAddress: "mailto:bob@example.com", participationStatus: "needs-action", scheduleUpdated: "2026-12-14T09:00:00Z" },
    },
  });
  const reply = (status: string, more: Partial<CalendarEvent> = {}): CalendarEvent => ({
    method: "reply",
    uid: "u1",
    updated: "2026-12-15T09:00:00Z",
    organizerCalendarAddress: "mailto:anna@example.org",
    participants: { a: { calendarAddress: "mailto:Bob@example.com", name: "Bob", participationStatus: status } },
    ...more,
  });
  const who = { me: "anna@example.org", sender: "bob@example.com" };
  const patch = (status: string, when: string) => [
    ["CalendarEvent/set", { sendSchedulingMessages: false, update: { ev1: { "participants/g/participationStatus": status, "participants/g/scheduleUpdated": when } } }, "u"],
  ];

  it.each([
    ["an acceptance", reply("accepted"), who, "Bob hat zugesagt.", patch("accepted", "2026-12-15T09:00:00Z")],
    ["a tentative one", reply("tentative"), who, "Bob hat mit Vorbehalt zugesagt.", patch("tentative", "2026-12-15T09:00:00Z")],
    ["a decline", reply("DECLINED"), who, "Bob hat abgesagt.", patch("declined", "2026-12-15T09:00:00Z")],
    ["older than the stored answer", reply("accepted", { updated: "2026-12-13T09:00:00Z" }), who, "Bob hat zugesagt.", []],
    ["dated far ahead (counts as absent)", reply("accepted", { updated: "2027-01-01T00:00:00Z" }), who, "Bob hat zugesagt.", patch("accepted", "2026-12-15T10:00:00Z")],
  ])("%s", (_, given, sender, text, update) => {
    const outcome = replyOutcome(given, organised, sender, NOW);
    expect(replyText(outcome, null)).toBe(text);
    expect(outcome.kind === "reply" ? outcome.update : null).toEqual(update);
  });

  it("applies over a stored answer dated far ahead", () => {
    const ahead = copy({ ...organised, participants: { ...organised.participants, g: { calendarAddress: "bob@example.com", scheduleUpdated: "2030-01-01T00:00:00Z" } } });
    const outcome = replyOutcome(reply("accepted", { updated: "2026-12-01T00:00:00Z" }), ahead, who, NOW);
    expect(outcome.kind === "reply" && outcome.update.length).toBe(1);
  });

  it("shows a reply from someone not among the guests as a mismatch and changes nothing", () => {
    const outcome = replyOutcome(reply("accepted"), organised, { ...who, sender: "eve@example.com" }, NOW);
    expect(outcome).toEqual({ kind: "mismatch" });
    expect(replyText(outcome, null)).toBe("Der Absender passt nicht zum Gast. Nicht im Kalender eingetragen.");
  });

  it("says nothing without an answering guest", () => {
    expect(replyOutcome(reply("needs-action"), organised, who, NOW)).toEqual({ kind: "none" });
  });

  it("only shows a reply for one occurrence", () => {
    const outcome = replyOutcome(reply("accepted", { recurrenceId: "2026-12-22T10:00:00" }), organised, who, NOW);
    expect(outcome.kind === "reply" && outcome.update).toEqual([]);
    expect(replyText(outcome, "Dienstag, 22. Dezember 2026")).toBe("Bob hat für Dienstag, 22. Dezember 2026 zugesagt. Nicht im Kalender eingetragen.");
  });

  it.each([
    ["the user does not organise the copy", copy({ participants: organised.participants })],
    ["the guest is not in the copy", copy({ ...organised, participants: { o: { calendarAddress: "anna@example.org", roles: { owner: true } } } })],
    ["there is no own copy", null],
  ])("changes nothing when %s", (_, own) => {
    const outcome = replyOutcome(reply("accepted"), own, who, NOW);
    expect(outcome.kind === "reply" && outcome.update).toEqual([]);
  });
});

describe("the user's answer", () => {
  const me = { email: "anna@example.org", name: "Anna" };

  it("sets the user's status and drops expectReply", () => {
    const event = answerEvent(invitation(), me, "accepted");
    expect(event["@type"]).toBe("Event");
    expect(event.uid).toBe("u1");
    expect((event.participants as Record<string, unknown>).p1).toEqual({ calendarAddress: "MAILTO:anna@example.org", name: "Anna", roles: { attendee: true }, participationStatus: "accepted" });
    expect(event).not.toHaveProperty("method");
    expect(event).not.toHaveProperty("organizerCalendarAddress");
  });

  it("adds the user when not listed", () => {
    const event = answerEvent(invitation(), { email: "carl@example.org", name: null }, "tentative");
    expect((event.participants as Record<string, unknown>).me).toEqual({
      "@type": "Participant",
      name: null,
      calendarAddress: "mailto:carl@example.org",
      roles: { attendee: true },
      participationStatus: "tentative",
    });
  });

  it.each([
    ["accept with a copy", "accepted", "ev1", "c1", [["CalendarEvent/set", { sendSchedulingMessages: false, update: { ev1: { x: 1 } } }, "u"]]],
    ["accept without a copy", "accepted", null, "c1", [["CalendarEvent/set", { sendSchedulingMessages: false, create: { e: { x: 1, calendarIds: { c1: true } } } }, "c"]]],
    ["accept without a calendar", "tentative", null, null, null],
    ["decline with a copy", "declined", "ev1", null, [["CalendarEvent/set", { sendSchedulingMessages: false, destroy: ["ev1"] }, "d"]]],
    ["decline without a copy", "declined", null, null, []],
  ] as const)("%s", (_, answer, copyId, calendarId, calls) => {
    expect(answerCalls({ x: 1 }, answer, copyId, calendarId)).toEqual(calls);
  });
});

describe("the own copy", () => {
  it("is asked for by uid", () => {
    const [[q, qArgs, qId], [g, gArgs, gId]] = ownCopyCalls("u1");
    expect([q, qArgs, qId, g, gId]).toEqual(["CalendarEvent/query", { filter: { uid: "u1" } }, "q", "CalendarEvent/get", "g"]);
    expect(gArgs["#ids"]).toEqual({ resultOf: "q", name: "CalendarEvent/query", path: "/ids" });
  });
  it.each([
    ["the one without recurrence id", [{ id: "a", uid: "u", recurrenceId: "x" }, { id: "b", uid: "u" }], "b"],
    ["else the first", [{ id: "a", uid: "u", recurrenceId: "x" }, { id: "b", uid: "u", recurrenceId: "y" }], "a"],
    ["none", [], null],
  ])("%s", (_, list, id) => {
    expect(ownCopyOf(list)?.id ?? null).toBe(id);
  });
});

describe("in the page's language", () => {
  it.each<["en" | "nl", string[]]>([
    ["en", ["Event cancelled", "Reply: Tentative", "Reply: No reply", "Organiser: anna@example.org", "Bob has declined.", "Bob has accepted for Tuesday. Not entered in the calendar."]],
    ["nl", ["Afspraak geannuleerd", "Antwoord: Onder voorbehoud", "Antwoord: Geen antwoord", "Organisator: anna@example.org", "Bob heeft afgewezen.", "Bob heeft voor dinsdag geaccepteerd. Niet in de agenda gezet."]],
  ])("%s", (language, expected) => {
    const t = ANSWER_TEXTS[language];
    const organiser: CalendarEvent = { uid: "u", organizerCalendarAddress: "mailto:anna@example.org" };
    expect([
      cardHead({ uid: "u", method: "cancel" }, null, t).text,
      statusText("tentative", t),
      statusText("needs-action", t),
      organizerLine(organiser, t),
      replyText({ kind: "reply", name: "Bob", status: "declined", occurrence: null, update: [] }, null, t),
      replyText({ kind: "reply", name: "Bob", status: "accepted", occurrence: "2026-12-22T10:00:00", update: [] }, language === "en" ? "Tuesday" : "dinsdag", t),
    ]).toEqual(expected);
  });
});

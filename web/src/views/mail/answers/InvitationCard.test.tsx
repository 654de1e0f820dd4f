import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeAll, describe, expect, it } from "vitest";
import { allowBusyMachine, movePage, setUpLocalApi, until } from "../../../test/local-api";
import { InvitationCard } from "./InvitationCard";

allowBusyMachine();
const api = setUpLocalApi();
beforeAll(() => movePage(`${api.origin}/mail`));
afterEach(cleanup);

type Call = [string, Record<string, unknown>, string];

const organiser = { calendarAddress: "mailto:boss@example.com", name: "Chefin", roles: { owner: true } };
const anna = { calendarAddress: "mailto:anna@example.org", name: "Anna", roles: { attendee: true }, participationStatus: "needs-action", expectReply: true };

const event = (more: Record<string, unknown> = {}) => ({
  "@type": "Event",
  method: "request",
  uid: "u1",
  sequence: 3,
  title: "Planung",
  start: "2026-12-20T10:00:00",
  timeZone: "Etc/UTC",
  duration: "PT1H",
  locations: { l1: { name: "Raum 4" } },
  organizerCalendarAddress: "mailto:boss@example.com",
  participants: { p0: organiser, p1: anna },
  ...more,
});

/** The server: the parsed invitation, the user's events with its uid, and the sending path. */
function serve(invitation: unknown, copies: unknown[]) {
  api.on("POST /api/upload", { json: { blobId: "Breply", size: 10, type: "message/rfc822" } });
  api.on("POST /api/jmap", (seen) => {
    const body = JSON.parse(seen.body) as { calls: Call[] };
    const answer = ([name, , id]: Call): Call => {
      if (name === "CalendarEvent/parse") return [name, invitation ? { parsed: { B1: [invitation] } } : { parsed: {}, notParsable: ["B1"] }, id];
      if (name === "CalendarEvent/query") return [name, { ids: copies.map((c) => (c as { id: string }).id) }, id];
      if (name === "CalendarEvent/get") return [name, { list: copies }, id];
      if (name === "CalendarEvent/set") return [name, { created: { e: { id: "ev9" } }, updated: { ev1: null }, destroyed: ["ev1"] }, id];
      if (name === "Calendar/get") return [name, { list: [{ id: "c0" }, { id: "c1", isDefault: true }] }, id];
      if (name === "Email/import") return [name, { created: { mdn: { id: "r1" } } }, id];
      if (name === "EmailSubmission/set") return [name, { created: { s: { id: "S1" } } }, id];
      return [name, {}, id];
    };
    return { json: { methodResponses: body.calls.map(answer) } };
  });
}

const context = (notices: string[]) => ({
  identity: { id: "id1", email: "anna@example.org", name: "Anna" },
  sentId: "sent",
  excludedMailboxes: ["sent"],
  notice: (n: { text: string }) => notices.push(n.text),
});

const mail = (from = "boss@example.com") => ({
  id: "m1",
  from: [{ name: "Chefin", email: from }],
  bodyStructure: { type: "multipart/mixed", subParts: [{ type: "text/plain", blobId: "B0" }, { type: "text/calendar", blobId: "B1" }] },
});

function jmapCalls(): Call[] {
  return api.calls("POST /api/jmap").flatMap((c) => (JSON.parse(c.body) as { calls: Call[] }).calls);
}

describe("invitation card", () => {
  it("accepts a new invitation into the default calendar and answers the organiser", async () => {
    serve(event(), []);
    const notices: string[] = [];
    render(<InvitationCard mail={mail()} context={context(notices)} />);
    await until(() => expect(screen.getByText("Einladung")).toBeTruthy());
    expect(screen.getByText("Planung")).toBeTruthy();
    expect(screen.getByText("Raum 4")).toBeTruthy();
    expect(screen.getByText("Organisator: Chefin")).toBeTruthy();
    fireEvent.click(screen.getByText("Annehmen"));
    await until(() => expect(notices).toEqual(["Zusage gesendet"]));
    const set = jmapCalls().find(([name]) => name === "CalendarEvent/set");
    const created = (set?.[1].create as Record<string, Record<string, unknown>>).e;
    expect(created.calendarIds).toEqual({ c1: true });
    expect((created.participants as Record<string, unknown>).p1).toEqual({ ...anna, expectReply: undefined, participationStatus: "accepted" });
    const upload = api.calls("POST /api/upload")[0].body;
    expect(upload).toContain("To: <boss@example.com>\r\n");
    expect(upload).toContain("Subject: Zugesagt: Planung\r\n");
    expect(upload).toContain("Content-Type: text/calendar; method=REPLY; charset=utf-8\r\n");
    expect(jmapCalls().some(([name, args]) => name === "EmailSubmission/set" && JSON.stringify(args).includes('"emailId":"r1"'))).toBe(true);
  });

  it("shows an update of the organiser and takes it over into the own copy", async () => {
    serve(event(), [{ ...event({ sequence: 2, method: undefined }), id: "ev1", participants: { p0: organiser, p1: { ...anna, participationStatus: "accepted" } } }]);
    const notices: string[] = [];
    render(<InvitationCard mail={mail()} context={context(notices)} />);
    await until(() => expect(screen.getByText("Aktualisierte Einladung")).toBeTruthy());
    expect(screen.getByText("Antwort: Zugesagt")).toBeTruthy();
    expect(screen.getByText(/^In Ihrem Kalender steht noch: /)).toBeTruthy();
    fireEvent.click(screen.getByText("Änderung übernehmen"));
    await until(() => expect(notices).toEqual(["Im Kalender übernommen"]));
    const set = jmapCalls().find(([name]) => name === "CalendarEvent/set");
    expect(set?.[1].sendSchedulingMessages).toBe(false);
    expect(Object.keys((set?.[1].update as Record<string, Record<string, unknown>>).ev1)).not.toContain("participants");
  });

  it("offers no take-over when someone else sent the update", async () => {
    serve(event(), [{ ...event({ sequence: 2 }), id: "ev1" }]);
    render(<InvitationCard mail={mail("eve@example.com")} context={context([])} />);
    await until(() => expect(screen.getByText("Aktualisierte Einladung")).toBeTruthy());
    expect(screen.queryByText("Änderung übernehmen")).toBeNull();
  });

  it("removes a cancelled event from the calendar", async () => {
    serve(event({ method: "cancel" }), [{ ...event(), id: "ev1" }]);
    const notices: string[] = [];
    render(<InvitationCard mail={mail()} context={context(notices)} />);
    await until(() => expect(screen.getByText("Termin abgesagt")).toBeTruthy());
    expect(screen.queryByText("Annehmen")).toBeNull();
    fireEvent.click(screen.getByText("Aus dem Kalender entfernen"));
    await until(() => expect(notices).toEqual(["Aus dem Kalender entfernt"]));
    expect(jmapCalls().find(([name]) => name === "CalendarEvent/set")?.[1]).toEqual({ sendSchedulingMessages: false, destroy: ["ev1"] });
  });

  it("shows a reply from someone not among the guests as a mismatch and changes nothing", async () => {
    const reply = event({ method: "reply", organizerCalendarAddress: "mailto:anna@example.org", participants: { a: { calendarAddress: "mailto:bob@example.com", participationStatus: "accepted" } } });
    serve(reply, [{ ...event({ organizerCalendarAddress: "mailto:anna@example.org" }), id: "ev1" }]);
    render(<InvitationCard mail={{ ...mail("eve@example.com"), id: "m-eve" }} context={context([])} />);
    await until(() => expect(screen.getByText("Der Absender passt nicht zum Gast. Nicht im Kalender eingetragen.")).toBeTruthy());
    expect(screen.getByText("Antwort auf Einladung")).toBeTruthy();
    expect(jmapCalls().some(([name]) => name === "CalendarEvent/set")).toBe(false);
  });

  it("takes a guest's reply into the own event once", async () => {
    const reply = event({ method: "reply", updated: "2026-12-14T09:00:00Z", organizerCalendarAddress: "mailto:anna@example.org", participants: { a: { calendarAddress: "mailto:bob@example.com", name: "Bob", participationStatus: "declined" } } });
    const own = { ...event({ organizerCalendarAddress: "mailto:anna@example.org", participants: { o: { calendarAddress: "mailto:anna@example.org", roles: { owner: true } }, g: { calendarAddress: "mailto:bob@example.com" } } }), id: "ev1" };
    serve(reply, [own]);
    render(<InvitationCard mail={{ ...mail("bob@example.com"), id: "m-bob" }} context={context([])} />);
    await until(() => expect(screen.getByText("Bob hat abgesagt.")).toBeTruthy());
    expect(jmapCalls().filter(([name]) => name === "CalendarEvent/set").map(([, args]) => args)).toEqual([
      { sendSchedulingMessages: false, update: { ev1: { "participants/g/participationStatus": "declined", "participants/g/scheduleUpdated": "2026-12-14T09:00:00Z" } } },
    ]);
  });

  it("says when the invitation cannot be read", async () => {
    serve(null, []);
    render(<InvitationCard mail={{ ...mail(), id: "m-bad" }} context={context([])} />);
    await until(() => expect(screen.getByText("Die Einladung konnte nicht gelesen werden.")).toBeTruthy());
  });
});

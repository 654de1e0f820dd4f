import { cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { allowBusyMachine, movePage, setUpLocalApi, until } from "../../../test/local-api";
import { EventEditor, type EditorDone, type EditorTarget } from "./index";

allowBusyMachine();
const api = setUpLocalApi();
beforeAll(() => movePage(`${api.origin}/calendar`));
afterEach(cleanup);

type Call = [string, Record<string, unknown>, string];

const identity = { identityId: "id1", email: "me@example.org", name: "Mia", sentId: "sent" };
const calendars = [{ id: "work", name: "Arbeit", color: "#336699", isDefault: true }];
const participant = (email: string, extra: Record<string, unknown> = {}) => ({ "@type": "Participant", calendarAddress: `mailto:${email}`, ...extra });

/** The server: sets answered as given, the directory with one room, Ann busy 9:30–10:30 local. */
function serve(setAnswer: (call: Call) => Record<string, unknown> = () => ({})) {
  api.on("GET /api/directory", { json: { people: [{ kind: "room", name: "Raum Nord", email: "nord@example.org" }, { kind: "person", name: "Ann", email: "ann@example.org" }] } });
  api.on("POST /api/availability", (seen) => {
    const { from } = JSON.parse(seen.body) as { from: string };
    const day = new Date(from).getTime();
    const at = (minutes: number) => new Date(day + minutes * 60_000).toISOString();
    return { json: { results: { "ann@example.org": { busy: [{ start: at(570), end: at(630), status: "busy" }] } } } };
  });
  api.on("POST /api/upload", { json: { blobId: "Breply", size: 10, type: "message/rfc822" } });
  api.on("POST /api/jmap", (seen) => {
    const body = JSON.parse(seen.body) as { calls: Call[] };
    const answer = (call: Call): Call => {
      const [name, , id] = call;
      if (name === "CalendarEvent/set") return [name, setAnswer(call), id];
      if (name === "Email/import") return [name, { created: { mdn: { id: "r1" } } }, id];
      if (name === "EmailSubmission/set") return [name, { created: { s: { id: "S1" } } }, id];
      return [name, { list: [] }, id];
    };
    return { json: { methodResponses: body.calls.map(answer) } };
  });
}

function setCalls(): Call[] {
  return api
    .calls("POST /api/jmap")
    .flatMap((c) => (JSON.parse(c.body) as { calls: Call[] }).calls)
    .filter(([name]) => name === "CalendarEvent/set");
}

function open(target: EditorTarget) {
  const done: EditorDone[] = [];
  const closed: boolean[] = [];
  render(<EventEditor target={target} calendars={calendars} identity={identity} onClose={() => closed.push(true)} onDone={(d) => done.push(d)} />);
  return { done, closed, dialog: () => document.querySelector("[data-qm-event-editor]") as HTMLElement };
}

beforeEach(() => serve());

describe("event editor", () => {
  it("creates a meeting with a guest, shows the overlap and offers the next free time", async () => {
    const { done, dialog } = open({ kind: "new", start: new Date(2026, 5, 10, 9, 0) });
    const d = within(dialog());
    fireEvent.change(d.getByLabelText("Titel"), { target: { value: "Planung" } });
    const guests = d.getByLabelText("Teilnehmer");
    fireEvent.change(guests, { target: { value: "ann@example.org" } });
    fireEvent.keyDown(guests, { key: "Enter" });
    await until(() => expect(d.getByRole("status").textContent).toBe("Überschneidung: ann@example.org"));
    fireEvent.click(d.getByText("Nächste freie Zeit 10:30"));
    expect((d.getByLabelText("Beginn (Uhrzeit)") as HTMLSelectElement).value).toBe("10:30");
    await until(() => expect(d.getByRole("status").textContent).toBe("Alle verfügbar"));
    fireEvent.click(d.getByText("Speichern"));
    await until(() => expect(done).toHaveLength(1));
    expect(done[0].notice).toBe("Termin angelegt");
    const [[, args, id]] = setCalls();
    expect(id).toBe("s");
    expect(args.sendSchedulingMessages).toBe(true);
    const created = (args.create as Record<string, Record<string, unknown>>).neu;
    expect(created).toMatchObject({ title: "Planung", start: "2026-06-10T10:30:00", duration: "PT1H", calendarIds: { work: true } });
    expect(Object.values(created.participants as Record<string, { calendarAddress: string; participationStatus: string }>).map((p) => [p.calendarAddress, p.participationStatus])).toEqual([
      ["mailto:me@example.org", "accepted"],
      ["mailto:ann@example.org", "needs-action"],
    ]);
  });

  it("moves the event by keyboard on the availability strip", async () => {
    const { dialog } = open({ kind: "new", start: new Date(2026, 5, 10, 9, 0), guests: [{ name: "Ann", email: "ann@example.org" }] });
    const d = within(dialog());
    const [block] = await d.findAllByRole("slider");
    fireEvent.keyDown(block, { key: "ArrowRight" });
    expect((d.getByLabelText("Beginn (Uhrzeit)") as HTMLSelectElement).value).toBe("09:15");
    fireEvent.keyDown(d.getAllByRole("slider")[1], { key: "ArrowRight", shiftKey: true });
    expect((d.getByLabelText("Ende (Uhrzeit)") as HTMLSelectElement).value).toBe("10:30");
  });

  it("refuses a blank title without calling the server", async () => {
    const { done, dialog } = open({ kind: "new", start: new Date(2026, 5, 10, 9, 0) });
    fireEvent.click(within(dialog()).getByText("Speichern"));
    await until(() => expect(within(dialog()).getByRole("alert").textContent).toBe("Bitte einen Titel angeben."));
    expect(done).toEqual([]);
    expect(setCalls()).toEqual([]);
  });

  it("keeps the dialog open with the error text when the server refuses", async () => {
    serve(() => ({ notCreated: { neu: { type: "overQuota" } } }));
    const { done, dialog } = open({ kind: "new", start: new Date(2026, 5, 10, 9, 0), title: "Plan" });
    fireEvent.click(within(dialog()).getByText("Speichern"));
    await until(() => expect(within(dialog()).getByRole("alert").textContent).toBe("Ihr Postfach ist voll. Bitte löschen Sie Mails oder wenden Sie sich an Ihre IT."));
    expect(done).toEqual([]);
  });

  const series = {
    id: "s1",
    uid: "u1",
    title: "Jour fixe",
    start: "2026-06-01T09:00:00",
    timeZone: "Europe/Berlin",
    duration: "PT1H",
    calendarIds: { work: true },
    recurrenceRule: { "@type": "RecurrenceRule", frequency: "weekly" },
    participants: { own: participant("me@example.org", { roles: { owner: true } }), ann: participant("ann@example.org", { name: "Ann", participationStatus: "accepted" }) },
  };
  const RID = "2026-06-08T09:00:00";
  const occurrenceTarget: EditorTarget = { kind: "edit", event: series, recurrenceId: RID, occurrence: { ...series, id: "o1", recurrenceId: RID, start: RID, recurrenceRule: null } };

  it("offers both scopes for an occurrence and rebuilds the form for the series", async () => {
    const { dialog } = open(occurrenceTarget);
    const d = within(dialog());
    expect(d.getByRole("tab", { name: "Nur dieser Termin" }).getAttribute("aria-selected")).toBe("true");
    expect(d.getByText("Die Teilnehmer bekommen eine Änderung nur für diesen Termin.")).toBeTruthy();
    expect(d.queryByLabelText("Wiederholung")).toBeNull();
    fireEvent.click(d.getByRole("tab", { name: "Ganze Serie" }));
    expect(d.getByText("Änderungen gelten für die ganze Serie.")).toBeTruthy();
    expect((d.getByLabelText("Wiederholung") as HTMLSelectElement).value).toBe("weekly");
  });

  it("deletes one occurrence after asking", async () => {
    const { done, dialog } = open(occurrenceTarget);
    fireEvent.click(within(dialog()).getByText("Löschen"));
    const confirm = await screen.findByText("„Jour fixe“ wird gelöscht.");
    fireEvent.click(within(confirm.closest("[data-qm-confirm]") as HTMLElement).getByText("Löschen"));
    await until(() => expect(done).toEqual([{ notice: "Termin aus der Serie entfernt", cursor: null }]));
    expect(setCalls()).toEqual([["CalendarEvent/set", { sendSchedulingMessages: true, update: { s1: { [`recurrenceOverrides/${RID}`]: { excluded: true } } } }, "u"]]);
  });

  it("answers an invitation: the status stored, then the reply mail sent", async () => {
    const invitation = { ...series, recurrenceRule: null, organizerCalendarAddress: "mailto:boss@example.org", participants: { boss: participant("boss@example.org", { name: "Chefin", roles: { owner: true } }), me: participant("me@example.org", { participationStatus: "needs-action" }) } };
    const { done, dialog } = open({ kind: "edit", event: invitation });
    const d = within(dialog());
    expect(d.getByText("Einladung von Chefin. Änderbar sind die eigene Antwort und die Erinnerung.")).toBeTruthy();
    expect((d.getByLabelText("Titel") as HTMLInputElement).disabled).toBe(true);
    fireEvent.change(d.getByLabelText("Ihre Antwort"), { target: { value: "accepted" } });
    fireEvent.click(d.getByText("Speichern"));
    await until(() => expect(done).toEqual([{ notice: "Termin geändert", cursor: null }]));
    expect(setCalls()).toEqual([["CalendarEvent/set", { sendSchedulingMessages: false, update: { s1: { "participants/me/participationStatus": "accepted" } } }, "u"]]);
    expect(api.calls("POST /api/upload")).toHaveLength(1);
    const submitted = api.calls("POST /api/jmap").flatMap((c) => (JSON.parse(c.body) as { calls: Call[] }).calls).filter(([name]) => name === "EmailSubmission/set");
    expect(submitted).toEqual([["EmailSubmission/set", { create: { s: { identityId: "id1", emailId: "r1" } } }, "s"]]);
  });
});

import { cleanup, fireEvent, render, within } from "@testing-library/react";
import { afterEach, beforeAll, describe, expect, it } from "vitest";
import { allowBusyMachine, movePage, setUpLocalApi, until } from "../../../test/local-api";
import { timeLines } from "./EventView";
import { EventView, type EditorDone } from "./index";
import { EDITOR_TEXTS } from "./texts";

allowBusyMachine();
const api = setUpLocalApi();
beforeAll(() => movePage(`${api.origin}/calendar`));
afterEach(cleanup);

type Call = [string, Record<string, unknown>, string];
const identity = { identityId: "id1", email: "me@example.org", name: "Mia", sentId: "sent" };
const calendars = [{ id: "work", name: "Arbeit", color: "#336699", isDefault: true }];
const participant = (email: string, extra: Record<string, unknown> = {}) => ({ "@type": "Participant", calendarAddress: `mailto:${email}`, ...extra });

function jmapCalls(): Call[] {
  return api.calls("POST /api/jmap").flatMap((c) => (JSON.parse(c.body) as { calls: Call[] }).calls);
}

describe("time lines", () => {
  const t = EDITOR_TEXTS.de;
  it.each([
    [{ start: "2026-06-10T00:00:00", showWithoutTime: true, duration: "P1D" }, ["Mittwoch, 10. Juni 2026", "Ganztägig"]],
    [{ start: "2026-06-10T00:00:00", showWithoutTime: true, duration: "P2D" }, ["Mittwoch, 10. Juni 2026 bis Donnerstag, 11. Juni 2026", "Ganztägig"]],
    [{ start: "2026-06-10T09:00:00", duration: "PT1H30M" }, ["Mittwoch, 10. Juni 2026", "09:00 bis 10:30 · 1 Std. 30 Min."]],
    [{ start: "2026-06-10T22:00:00", duration: "PT4H" }, ["Mi., 10. Juni, 22:00 bis Do., 11. Juni, 02:00"]],
  ])("%j", (ev, lines) => {
    expect(timeLines(ev, t)).toEqual(lines);
  });
});

describe("event view", () => {
  const invitation = {
    id: "e1",
    uid: "u1",
    title: "Planung",
    start: "2026-06-10T09:00:00",
    duration: "PT1H",
    calendarIds: { work: true },
    description: "Unterlagen: https://files.example/plan and javascript:alert(1)",
    organizerCalendarAddress: "mailto:boss@example.org",
    participants: { boss: participant("boss@example.org", { name: "Chefin", roles: { owner: true }, participationStatus: "accepted" }), me: participant("me@example.org") },
  };

  it("accepts an invitation: the status stored, the reply sent, the notice given", async () => {
    api.on("POST /api/upload", { json: { blobId: "Breply", size: 10, type: "message/rfc822" } });
    api.on("POST /api/jmap", (seen) => {
      const body = JSON.parse(seen.body) as { calls: Call[] };
      const answer = ([name, , id]: Call): Call => {
        if (name === "Email/import") return [name, { created: { mdn: { id: "r1" } } }, id];
        if (name === "EmailSubmission/set") return [name, { created: { s: { id: "S1" } } }, id];
        return [name, {}, id];
      };
      return { json: { methodResponses: body.calls.map(answer) } };
    });
    const done: EditorDone[] = [];
    render(<EventView target={{ kind: "edit", event: invitation }} calendars={calendars} identity={identity} colour="#336699" onClose={() => undefined} onEdit={() => undefined} onDone={(d) => done.push(d)} />);
    const d = within(document.querySelector("[data-qm-event-view]") as HTMLElement);
    expect(d.getByText("Organisator: Chefin")).toBeTruthy();
    expect(d.getByText("Chefin – Zugesagt (Organisator)")).toBeTruthy();
    expect(d.getByRole("button", { name: "https://files.example/plan" })).toBeTruthy();
    expect(d.queryByRole("button", { name: /javascript/ })).toBeNull();
    expect(d.getByText("Details")).toBeTruthy();
    fireEvent.click(d.getByText("Annehmen"));
    await until(() => expect(done).toEqual([{ notice: "Zusage gesendet", cursor: null }]));
    expect(jmapCalls()[0]).toEqual(["CalendarEvent/set", { sendSchedulingMessages: false, update: { e1: { "participants/me/participationStatus": "accepted" } } }, "u"]);
    expect(jmapCalls().map(([name]) => name)).toEqual(["CalendarEvent/set", "Email/import", "EmailSubmission/set"]);
  });

  it("waits for the identity before editing", () => {
    render(<EventView target={{ kind: "edit", event: { ...invitation, organizerCalendarAddress: null } }} calendars={calendars} identity={null} colour="#336699" onClose={() => undefined} onEdit={() => undefined} onDone={() => undefined} />);
    const d = within(document.querySelector("[data-qm-event-view]") as HTMLElement);
    expect((d.getByText("Bearbeiten") as HTMLButtonElement).disabled).toBe(true);
  });
});

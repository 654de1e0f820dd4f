import { describe, expect, it } from "vitest";
import { EMPTY_FORM, defaultPeriod, formDirty, formFromServer, formProblem, mergeReloaded, pickIdentity, utcInstant, vacationPayload, type SettingsForm } from "./form-logic";

const NOW = new Date(2026, 2, 10, 14, 30); // 10 March 2026, local time
const form = (over: Partial<SettingsForm>): SettingsForm => ({ ...EMPTY_FORM, ...defaultPeriod(NOW), ...over });

describe("building the form", () => {
  it("offers tomorrow 08:00 until today + 8 days 17:00 without a stored period", () => {
    expect(defaultPeriod(new Date(2026, 2, 31, 23, 59))).toEqual({ vacFromDay: "2026-04-01", vacFromTime: "08:00", vacToDay: "2026-04-08", vacToTime: "17:00" });
  });

  it("reads the server's vacation", () => {
    const from = new Date(2026, 6, 1, 9, 15);
    const built = formFromServer("Anna Berg", {
      enabled: true, from: from.toISOString(), to: null, subject: "Urlaub", text: "Bin weg\nbis Juli", html: null,
      externalMode: "none", externalHtml: "<p>Away</p>", declineInvites: true,
    }, NOW);
    expect(built).toEqual({
      name: "Anna Berg", vacEnabled: true, vacTimed: true,
      vacFromDay: "2026-07-01", vacFromTime: "09:15", vacToDay: "2026-03-18", vacToTime: "17:00",
      vacSubject: "Urlaub", vacBody: "<p>Bin weg</p><p>bis Juli</p>",
      vacExternalMode: "none", vacExternalBody: "<p>Away</p>", vacDecline: true,
    });
  });

  it.each([
    [null, "all", false],
    [{ externalMode: "other", from: "kein Datum" }, "all", false],
    [{ externalMode: "none" }, "none", false],
  ])("vacation %j: external mode %s, timed %s", (vacation, mode, timed) => {
    const built = formFromServer("", vacation, NOW);
    expect([built.vacExternalMode, built.vacTimed, built.vacEnabled]).toEqual([mode, timed, false]);
  });
});

describe("a reload while the user types", () => {
  const shownFrom = form({ name: "Anna", vacSubject: "Alt" });
  const reloaded = form({ name: "Anna Berg", vacEnabled: true, vacSubject: "Neu" });

  it("keeps every member the user changed and takes the rest", () => {
    const shown = { ...shownFrom, name: "Anna B." };
    expect(mergeReloaded(shown, shownFrom, reloaded)).toEqual({ ...reloaded, name: "Anna B." });
  });

  it("compares rich texts by their text, not by identity", () => {
    const shown = { ...shownFrom, vacBody: "<p>Hallo</p>" };
    const merged = mergeReloaded(shown, { ...shownFrom, vacBody: "<p>Hallo</p>" }, reloaded);
    expect(merged).toEqual(reloaded);
  });

  it("takes the reload as it is without a shown form", () => {
    expect(mergeReloaded(EMPTY_FORM, null, reloaded)).toBe(reloaded);
  });

  it("is dirty when the JSON text differs", () => {
    expect(formDirty(form({}), form({}))).toBe(false);
    expect(formDirty(form({ vacDecline: true }), form({}))).toBe(true);
  });
});

describe("checks before saving", () => {
  it.each<[string, Partial<SettingsForm>, string | null]>([
    ["off with no text", { vacEnabled: false }, null],
    ["on with only blanks", { vacEnabled: true, vacBody: "<p>  </p><p>&nbsp;</p>" }, "Bitte einen Text für die automatische Antwort angeben."],
    ["on with a text", { vacEnabled: true, vacBody: "<p>Bin weg</p>" }, null],
    ["end before start", { vacEnabled: true, vacBody: "<p>x</p>", vacTimed: true, vacToDay: "2026-03-11", vacToTime: "07:00" }, "Das Ende liegt vor dem Beginn."],
    ["end equal to start", { vacTimed: true, vacToDay: "2026-03-11", vacToTime: "08:00" }, "Das Ende liegt vor dem Beginn."],
    ["end after start", { vacTimed: true, vacToDay: "2026-03-11", vacToTime: "08:01" }, null],
  ])("%s", (_, over, problem) => {
    expect(formProblem(form(over))?.text ?? null).toBe(problem);
  });
});

describe("the vacation written on saving", () => {
  it("writes local times as UTC instants without milliseconds", () => {
    const instant = utcInstant("2026-07-01", "09:15");
    expect(instant).toMatch(/^2026-0[67]-\d\dT\d\d:\d\d:00Z$/);
    expect(new Date(instant!).getTime()).toBe(new Date(2026, 6, 1, 9, 15).getTime());
    expect(utcInstant("2026-07-01", "")).toBeNull();
  });

  it("sends the period only when timed, the text by HTML to text and the HTML as an outgoing document", () => {
    const sent = vacationPayload(form({ vacEnabled: true, vacSubject: "  Urlaub ", vacBody: "<p>Bin <b>weg</b></p><p></p>", vacDecline: true }));
    expect(sent).toMatchObject({ enabled: true, from: null, to: null, subject: "Urlaub", text: "Bin weg", externalMode: "all", externalText: null, externalHtml: null, declineInvites: true });
    expect(sent.html).toMatch(/^<!DOCTYPE html>.*<p style="margin:0">Bin <b>weg<\/b><\/p><p style="margin:0"><br><\/p>.*<\/html>$/s);
    const timed = vacationPayload(form({ vacTimed: true }));
    expect([timed.from, timed.to]).toEqual([utcInstant("2026-03-11", "08:00"), utcInstant("2026-03-18", "17:00")]);
  });

  it.each<[string, Partial<SettingsForm>, boolean]>([
    ["all with a text", { vacExternalMode: "all", vacExternalBody: "<p>Away</p>" }, true],
    ["all without a text (the internal reply is used)", { vacExternalMode: "all", vacExternalBody: "<p> </p>" }, false],
    ["none with a text", { vacExternalMode: "none", vacExternalBody: "<p>Away</p>" }, false],
  ])("external reply: %s", (_, over, sent) => {
    const payload = vacationPayload(form({ vacBody: "<p>Weg</p>", ...over }));
    expect(payload.externalText).toBe(sent ? "Away" : null);
    expect(payload.externalHtml === null).toBe(!sent);
  });

  it("sends no HTML without a text", () => {
    expect(vacationPayload(form({ vacBody: "" }))).toMatchObject({ text: "", html: null });
  });
});

describe("the sending identity", () => {
  it.each([
    [[{ id: "a", name: "Team", email: "team@firma.de" }, { id: "b", name: "Anna", email: "Anna@Firma.de" }], "b"],
    [[{ id: "a", name: "Team", email: "team@firma.de" }], "a"],
    [[{ name: "ohne id" }], null],
    [null, null],
  ])("%j → %s", (list, id) => {
    expect(pickIdentity(list, "anna@firma.de")?.id ?? null).toBe(id);
  });
});

import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { movePage, useLocalApi } from "../test/local-api";
import { writePrefs } from "../lib/prefs";
import { LOCAL } from "../lib/storage-keys";
import { ActivityBell, MAIL_ACTIVITY_EVENT, readActivityCache, resetActivity, setActivity, shownActivity } from "./activity";
import { diagnosticText, HelpDialogs, openHelp, openShortcuts, ShortcutOverview } from "./help";

const api = useLocalApi();
beforeAll(() => movePage(`${api.origin}/mail`));
beforeEach(() => {
  localStorage.clear();
  resetActivity();
  window.__qmNoPortal = undefined;
});
afterEach(cleanup);

const bell = () => document.querySelector("[data-qm-bell]");

describe("activity cache", () => {
  it.each([
    ["the user's entry", { user: "Anna@Example.org", held: 2, scheduled: 1.7, waiting: 3 }, { held: 2, scheduled: 1, waiting: 3 }],
    ["another user's entry", { user: "bob@example.org", held: 2, scheduled: 1, waiting: 3 }, { held: 0, scheduled: 0, waiting: 0 }],
    ["bad numbers", { user: "anna@example.org", held: -4, scheduled: "7", waiting: Infinity }, { held: 0, scheduled: 0, waiting: 0 }],
  ])("reads %s", (_, entry, counts) => {
    localStorage.setItem(LOCAL.activity, JSON.stringify(entry));
    expect(readActivityCache("anna@example.org")).toEqual(counts);
  });

  it("shows the store's kinds once known and the cache for the others", () => {
    const cache = { held: 5, scheduled: 6, waiting: 7 };
    const s = { held: 1, scheduled: 0, waiting: 0, total: 1, heldKnown: true, reported: false };
    expect(shownActivity(s, cache)).toEqual({ held: 1, scheduled: 6, waiting: 7, total: 14 });
  });
});

describe("activity bell", () => {
  it("ignores another user's cache, then counts held mails and the mail view's report", async () => {
    localStorage.setItem(LOCAL.activity, JSON.stringify({ user: "bob@example.org", held: 9, scheduled: 9, waiting: 9 }));
    let release: () => void = () => undefined;
    api.on("POST /api/workspace", () => new Promise((resolve) => (release = () => resolve({ json: { items: [{}, {}] } }))));
    render(<ActivityBell user="anna@example.org" />);
    expect(bell()?.getAttribute("aria-label")).toBe("Aktivität");
    await waitFor(() => expect(api.calls("POST /api/workspace")).toHaveLength(1));
    expect(JSON.parse(api.calls("POST /api/workspace")[0].body)).toEqual({ op: "quarantine", data: { op: "list" } });
    act(() => release());
    await waitFor(() => expect(bell()?.getAttribute("aria-label")).toBe("Aktivität, 2 neu"));
    act(() => void window.dispatchEvent(new CustomEvent(MAIL_ACTIVITY_EVENT, { detail: { scheduled: 1, waiting: 120 } })));
    expect(bell()?.textContent).toBe("99+");
    expect(JSON.parse(localStorage.getItem(LOCAL.activity)!)).toEqual({ user: "anna@example.org", held: 2, scheduled: 1, waiting: 120 });
  });

  it("is absent when empty if asked to hide, and appears with the first count", () => {
    api.on("POST /api/workspace", { status: 503, json: { error: "offline" } });
    render(<ActivityBell user="anna@example.org" hideWhenEmpty onOpen={() => undefined} />);
    expect(bell()).toBeNull();
    act(() => setActivity({ scheduled: 1, waiting: 0 }));
    expect(bell()?.getAttribute("aria-label")).toBe("Aktivität, 1 neu");
  });
});

describe("help dialogs", () => {
  it.each([
    ["with", true, (body: Record<string, unknown>) => expect(body.diagnostics).toBe(diagnosticText())],
    ["without", false, (body: Record<string, unknown>) => expect(Object.keys(body)).toEqual(["message"])],
  ])("sends a problem report %s diagnostics", async (_, diag, check) => {
    api.on("POST /api/workspace", { json: { ok: true } });
    render(<HelpDialogs />);
    act(() => openHelp("problem"));
    const send = screen.getByRole("button", { name: "Senden" }) as HTMLButtonElement;
    expect(send.disabled).toBe(true);
    fireEvent.change(screen.getByLabelText("Was ist passiert?"), { target: { value: "  Nichts geht  " } });
    if (!diag) fireEvent.click(screen.getByLabelText("Technische Angaben mitsenden"));
    fireEvent.click(send);
    await screen.findByText("Danke! Ihre Meldung ist angekommen.");
    const sent = api.calls("POST /api/workspace").map((c) => JSON.parse(c.body) as { op: string; data: Record<string, unknown> });
    const { data } = sent.find((c) => c.op === "problem")!;
    expect(data.message).toBe("Nichts geht");
    check(data);
  });

  it("tells when the report failed", async () => {
    api.on("POST /api/workspace", { status: 500, json: { error: "boom" } });
    render(<HelpDialogs />);
    act(() => openHelp("problem"));
    fireEvent.change(screen.getByLabelText("Was ist passiert?"), { target: { value: "x" } });
    fireEvent.click(screen.getByRole("button", { name: "Senden" }));
    expect((await screen.findByRole("alert")).textContent).toContain("ließ sich nicht senden");
  });

  it("shows the version in about and returns there from the licences", async () => {
    api.on("POST /app/status", { json: { version: "1.0.17", platform: "linux" } });
    api.on("GET /licenses.txt", { text: "react MIT" });
    render(<HelpDialogs />);
    act(() => openHelp("about"));
    await waitFor(() => expect(document.querySelector("[data-qm-version]")?.textContent).toBe("Version 1.0.17"));
    fireEvent.click(screen.getByText("Open-Source-Lizenzen"));
    await screen.findByText("react MIT");
    fireEvent.click(screen.getByRole("button", { name: "Schließen" }));
    expect(document.querySelector("[data-qm-help-about]")).not.toBeNull();
  });

  it("the shortcut overview follows the chosen keymap", () => {
    writePrefs({ keymap: "gmail" });
    render(<ShortcutOverview />);
    act(() => openShortcuts());
    expect(document.querySelector('[data-qm-shortcut="read"]')?.textContent).toBe("Gelesen / ungelesenUmschalt + U / Umschalt + I");
    expect(screen.getByText("Strg + K / /")).toBeTruthy();
  });
});

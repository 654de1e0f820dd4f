import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { movePage, setUpLocalApi } from "../../test/local-api";
import { writePrefs } from "../../lib/prefs";
import { openHelp, openShortcuts } from "../../lib/events";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { diagnosticText, HelpDialogs, ShortcutOverview } from "./help";

const api = setUpLocalApi();
beforeAll(() => movePage(`${api.origin}/mail`));
beforeEach(() => {
  localStorage.clear();
  window.__qmNoPortal = undefined;
});
afterEach(cleanup);

describe("help dialogs", () => {
  it("reports the program's version from the build", () => {
    // Tests run in web/, beside the top CMakeLists.txt's folder.
    const cmake = readFileSync(join(process.cwd(), "..", "CMakeLists.txt"), "utf8");
    const version = /project\([^)]*VERSION\s+([\d.]+)/.exec(cmake)?.[1];
    expect(version).toBeDefined();
    expect(diagnosticText().split("\n")[0]).toBe(`Version: app-${version}`);
  });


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
    api.on("POST /app/status", { json: { version: "9.8.7", platform: "linux" } });
    api.on("GET /licenses.txt", { text: "react MIT" });
    render(<HelpDialogs />);
    act(() => openHelp("about"));
    await waitFor(() => expect(document.querySelector("[data-qm-version]")?.textContent).toBe("Version 9.8.7"));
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

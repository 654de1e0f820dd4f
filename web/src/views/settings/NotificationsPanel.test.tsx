import { act } from "react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { forgetDesktopShell } from "../../lib/bridge";
import { readPrefs, writePrefs } from "../../lib/prefs";
import { LOCAL } from "../../lib/storage-keys";
import { $, mount, type Mounted } from "../../test/dom";
import { movePage, setUpLocalApi, until } from "../../test/local-api";
import { NotificationsPanel } from "./NotificationsPanel";

const api = setUpLocalApi();
let page: Mounted | undefined;

const DENIED = "Mitteilungen sind für diese App nicht erlaubt. Sie können sie in den Einstellungen Ihres Systems erlauben.";

beforeEach(() => {
  localStorage.clear();
  forgetDesktopShell();
  movePage(`${api.origin}/mail`);
  api.on("POST /app/status", { json: { platform: "linux", version: "1.0.0" } });
});
afterEach(() => {
  page?.unmount();
  page = undefined;
});

const switchOf = (mark: string) => $(`[${mark}]`) as HTMLInputElement;

/** Flips a switch as a click does and waits until the panel is ready again. */
async function flip(mark: string) {
  act(() => switchOf(mark).click());
  await until(() => expect(switchOf(mark).disabled).toBe(false));
}

describe("new mail notifications", () => {
  it("show as on in the desktop app until the user chooses; switching off is a choice", async () => {
    page = mount(<NotificationsPanel />);
    await until(() => expect(switchOf("data-qm-notify-mail").checked).toBe(true));
    await flip("data-qm-notify-mail");
    expect(readPrefs()).toMatchObject({ notifyMail: false, notifyMailChosen: true });
    await until(() => expect(switchOf("data-qm-notify-mail").checked).toBe(false));
    expect(api.calls("POST /app/notifications/ask")).toHaveLength(0);
  });

  it.each([
    [true, true, null],
    [false, false, DENIED],
    [undefined, false, DENIED],
  ])("switched on, the system answering %s, are stored as %s", async (granted, stored, denied) => {
    writePrefs({ notifyMail: false, notifyMailChosen: true });
    api.on("POST /app/notifications/ask", granted === undefined ? { status: 500, json: {} } : { json: { granted } });
    page = mount(<NotificationsPanel />);
    await until(() => expect(switchOf("data-qm-notify-mail").disabled).toBe(false));
    expect(switchOf("data-qm-notify-mail").checked).toBe(false);
    await flip("data-qm-notify-mail");
    expect(api.calls("POST /app/notifications/ask")).toHaveLength(1);
    expect(readPrefs()).toMatchObject({ notifyMail: stored, notifyMailChosen: true });
    await until(() => expect(switchOf("data-qm-notify-mail").checked).toBe(stored));
    expect($("[data-qm-notify-denied]")?.textContent ?? null).toBe(denied);
  });
});

describe("reminder notifications", () => {
  it.each([
    [true, "1", null],
    [false, "0", DENIED],
  ])("switched on, the system answering %s, store %j", async (granted, stored, denied) => {
    api.on("POST /app/notifications/ask", { json: { granted } });
    page = mount(<NotificationsPanel />);
    expect(switchOf("data-qm-notify-reminders").checked).toBe(false);
    await flip("data-qm-notify-reminders");
    expect(api.calls("POST /app/notifications/ask")).toHaveLength(1);
    expect(localStorage.getItem(LOCAL.notifyReminders)).toBe(stored);
    expect(switchOf("data-qm-notify-reminders").checked).toBe(stored === "1");
    expect($("[data-qm-notify-denied]")?.textContent ?? null).toBe(denied);
  });

  it("switched off store 0 without asking", async () => {
    localStorage.setItem(LOCAL.notifyReminders, "1");
    page = mount(<NotificationsPanel />);
    expect(switchOf("data-qm-notify-reminders").checked).toBe(true);
    await flip("data-qm-notify-reminders");
    expect(localStorage.getItem(LOCAL.notifyReminders)).toBe("0");
    expect(api.calls("POST /app/notifications/ask")).toHaveLength(0);
  });
});

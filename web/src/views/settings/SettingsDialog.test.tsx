import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FeaturesContext, UserContext } from "../../lib/contexts";
import { DEFAULT_FEATURES } from "../../lib/model";
import { de } from "../../lib/texts/de";
import { emit, listen } from "../../lib/events";
import { readPrefs, writePrefs } from "../../lib/prefs";
import { windowNavigation } from "../../lib/router";
import { $, buttonWithText, click, mount, recordAssigned, submit, typeInto, type Mounted } from "../../test/dom";
import { movePage, setUpLocalApi, until } from "../../test/local-api";
import { SETTINGS_TEXTS } from "./texts";
import { TextsProvider } from "../../lib/texts/provider";
import { setTextsState } from "../../lib/texts/texts";
import { SETTINGS_GROUPS } from "./tabs-logic";
import { SettingsHost } from "./SettingsHost";

const api = setUpLocalApi();
const assigned = recordAssigned();
let page: Mounted | undefined;
let user = 0;

type Call = [string, Record<string, unknown>, string];

function serveJmap(name = "Anna Berg", notUpdated = false) {
  api.on("POST /api/jmap", (seen) => {
    const calls = (JSON.parse(seen.body) as { calls: Call[] }).calls;
    return {
      json: {
        methodResponses: calls.map(([method, , id]) =>
          method === "Identity/get"
            ? [method, { list: [{ id: "other", name: "Team", email: "team@example.org" }, { id: "id1", name, email: `anna${user}@example.org` }] }, id]
            : [method, notUpdated ? { notUpdated: { id1: { type: "overQuota" } } } : { updated: { id1: null } }, id],
        ),
      },
    };
  });
}

/** Answers JMAP batches with `boxes` for Mailbox/get and an empty list for every other method. */
function serveMailboxes(boxes: Record<string, unknown>[]) {
  api.on("POST /api/jmap", (seen) => {
    const calls = (JSON.parse(seen.body) as { calls: Call[] }).calls;
    return { json: { methodResponses: calls.map(([method, , id]) => [method, { list: method === "Mailbox/get" ? boxes : [] }, id]) } };
  });
}

function open(tab?: string) {
  page = mount(
    <UserContext.Provider value={`anna${user}@example.org`}>
      <SettingsHost />
    </UserContext.Provider>,
  );
  act(() => emit("qm:open-settings", tab as string));
}

beforeEach(() => {
  movePage(`${api.origin}/mail`);
  // Every test is another user, so the form cache of one never shows in the next.
  user++;
  api.on("GET /api/mail-settings", { json: { vacation: { enabled: false, subject: "Urlaub", text: "Bin weg" }, rules: [] } });
});
afterEach(() => {
  page?.unmount();
  page = undefined;
  vi.restoreAllMocks();
});

const nameField = () => $("[data-qm-settings-name]") as HTMLInputElement | null;
const note = () => $("[data-qm-settings-note]")?.textContent ?? "";

describe("settings dialog", () => {
  it("opens on the asked tab, loads the display name and saves it trimmed with the vacation", async () => {
    serveJmap();
    api.on("PUT /api/mail-settings", { json: {} });
    let changed = 0;
    const stop = listen("qm:settings-changed", () => changed++);
    open("accounts");
    await until(() => expect($("[data-qm-settings-panel]")?.getAttribute("data-qm-settings-panel")).toBe("accounts"));
    // The user's own address is on the second identity.
    await until(() => expect(nameField()?.value).toBe("Anna Berg"));
    typeInto(nameField(), "  Anna B. ");
    expect(note()).toBe("Nicht gespeichert");
    click(buttonWithText("Speichern"));
    await until(() => expect(note()).toBe("Gespeichert"));
    stop();
    const set = api.calls("POST /api/jmap").map((c) => JSON.parse(c.body) as { calls: Call[] }).find((b) => b.calls[0][0] === "Identity/set");
    expect(set?.calls[0][1]).toEqual({ update: { id1: { name: "Anna B." } } });
    expect(api.bodyOf("PUT /api/mail-settings").vacation).toMatchObject({ enabled: false, from: null, to: null, subject: "Urlaub", text: "Bin weg", externalText: null, declineInvites: false });
    expect(changed).toBe(1);
  });

  it("refuses automatic replies without a text and opens the vacation tab", async () => {
    api.on("GET /api/mail-settings", { json: { vacation: { enabled: true, text: "" } } });
    serveJmap();
    open();
    await until(() => expect($("[data-qm-settings-panel]")?.getAttribute("data-qm-settings-panel")).toBe("general"));
    await until(() => expect(api.calls("GET /api/mail-settings")).toHaveLength(1));
    click($("[data-qm-settings-tab='accounts']"));
    await until(() => expect(nameField()?.value).not.toBe(""));
    typeInto(nameField(), "Neu");
    click(buttonWithText("Speichern"));
    await until(() => expect(note()).toBe("Bitte einen Text für die automatische Antwort angeben."));
    expect($("[data-qm-settings-panel]")?.getAttribute("data-qm-settings-panel")).toBe("vacation");
    expect(api.calls("PUT /api/mail-settings")).toHaveLength(0);
  });

  it("shows the quota text of a refused name and keeps the form unsaved", async () => {
    serveJmap("Anna Berg", true);
    open("accounts");
    await until(() => expect(nameField()?.value).not.toBe(""));
    typeInto(nameField(), "Neu");
    click(buttonWithText("Speichern"));
    await until(() => expect(note()).toBe(de.errors.quotaFull));
    expect(buttonWithText("Verwerfen")).toBeDefined();
    expect(api.calls("PUT /api/mail-settings")).toHaveLength(0);
  });

  it("shows the load failure when nothing is cached", async () => {
    serveJmap();
    api.on("GET /api/mail-settings", { status: 500, json: {} });
    open("vacation");
    await until(() => expect($("[data-qm-settings-error]")?.textContent).toBe("Die Einstellungen konnten nicht geladen werden."));
  });

  it("finds tabs by search and says when nothing matches", async () => {
    serveJmap();
    open();
    await until(() => expect($("[data-qm-settings-tab='general']")).not.toBeNull());
    typeInto($("input[type='search']"), "ruhige");
    expect([...document.querySelectorAll("[data-qm-settings-tab]")].map((e) => e.getAttribute("data-qm-settings-tab"))).toEqual(["notifications"]);
    expect($("[data-qm-settings-panel]")?.getAttribute("data-qm-settings-panel")).toBe("notifications");
    typeInto($("input[type='search']"), "xyzzy");
    expect(document.body.textContent).toContain("Keine Treffer");
  });

  it("keeps the shown panel when the form arrives: the devices are listed once", async () => {
    // The form's answer waits until the devices panel has loaded, so it arrives with the panel shown.
    let release = () => undefined as void;
    const held = new Promise<void>((resolve) => (release = resolve));
    api.on("GET /api/mail-settings", async () => {
      await held;
      return { json: { vacation: { enabled: false } } };
    });
    serveJmap();
    api.on("POST /api/workspace", { json: { devices: [{ id: "d1", name: "Laptop", platform: "linux", status: "active" }] } });
    api.on("GET /api/security", { json: { appPasswords: [] } });
    api.on("GET /api/devices", { json: {} });
    const arrived: Promise<unknown>[] = [];
    const realFetch = window.fetch.bind(window);
    vi.spyOn(window, "fetch").mockImplementation((input, init) => {
      const answer = realFetch(input, init);
      if (String(input instanceof Request ? input.url : input).includes("/api/mail-settings")) arrived.push(answer.then((r) => r.clone().text()));
      return answer;
    });
    open("devices");
    await until(() => expect($("[data-qm-app-device='d1']")).not.toBeNull());
    const device = $("[data-qm-app-device='d1']");
    release();
    await until(() => expect(arrived).toHaveLength(1));
    await act(async () => {
      await arrived[0];
      await new Promise((resolve) => setTimeout(resolve, 100));
    });
    const listed = api.calls("POST /api/workspace").filter((c) => (JSON.parse(c.body) as { op?: string }).op === "device.list");
    expect(listed).toHaveLength(1);
    expect(device?.isConnected).toBe(true);
    // The form had arrived by then: the accounts tab shows the loaded name at once.
    click($("[data-qm-settings-tab='accounts']"));
    expect(nameField()?.value).toBe("Anna Berg");
  });

  it("shows the loaded reply in the vacation editor that was open before the form arrived", async () => {
    let release = () => undefined as void;
    const held = new Promise<void>((resolve) => (release = resolve));
    api.on("GET /api/mail-settings", async () => {
      await held;
      return { json: { vacation: { enabled: false, subject: "Urlaub", text: "Bin weg" } } };
    });
    serveJmap();
    open("vacation");
    await until(() => expect($("[data-qm-vacation-body] [contenteditable]")).not.toBeNull());
    release();
    await until(() => expect($("[data-qm-vacation-body]")?.textContent).toContain("Bin weg"));
    expect(($("[data-qm-vacation-subject]") as HTMLInputElement).value).toBe("Urlaub");
  });

  it("asks before closing with unsaved changes and discards on request", async () => {
    serveJmap();
    open("accounts");
    await until(() => expect(nameField()?.value).not.toBe(""));
    typeInto(nameField(), "Neu");
    // The close button of the dialog's head; the footer offers only discard and save now.
    click($("[data-qm-settings] button[aria-label='Schließen']"));
    await until(() => expect($("[role='alertdialog']")?.textContent).toContain("Änderungen speichern?"));
    click([...document.querySelectorAll("[role='alertdialog'] button")].find((b) => b.textContent === "Verwerfen"));
    await until(() => expect($("[data-qm-settings]")).toBeNull());
  });

  it("says the settings are saved after saving in the question before closing", async () => {
    serveJmap();
    api.on("PUT /api/mail-settings", { json: {} });
    open("accounts");
    await until(() => expect(nameField()?.value).toBe("Anna Berg"));
    typeInto(nameField(), "Neu");
    click($("[data-qm-settings] button[aria-label='Schließen']"));
    await until(() => expect($("[role='alertdialog']")?.textContent).toContain("Änderungen speichern?"));
    click([...document.querySelectorAll("[role='alertdialog'] button")].find((b) => b.textContent === "Speichern"));
    await until(() => expect($("[data-qm-settings]")).toBeNull());
    await until(() => expect(document.body.textContent).toContain("Einstellungen gespeichert"));
    expect(api.calls("PUT /api/mail-settings")).toHaveLength(1);
  });
  it("takes a problem of the form's fields out of the footer once the fields are valid", async () => {
    serveJmap();
    open("vacation");
    await until(() => expect($("[data-qm-vacation-body]")?.textContent).toContain("Bin weg"));
    click($("[data-qm-vacation-timed]"));
    typeInto($("input[aria-label='Ende Tag']"), "2020-01-01");
    click(buttonWithText("Speichern"));
    await until(() => expect(note()).toBe("Das Ende liegt vor dem Beginn."));
    typeInto($("input[aria-label='Ende Tag']"), "2099-01-01");
    await until(() => expect(note()).toBe("Nicht gespeichert"));
    expect(api.calls("PUT /api/mail-settings")).toHaveLength(0);
  });
});

describe("tab list", () => {
  it("is one stop of the Tab key and moves the focus with the arrow keys, Home and End", async () => {
    serveJmap();
    open("senders");
    await until(() => expect($("[data-qm-settings-tab='senders']")).not.toBeNull());
    const tabs = [...document.querySelectorAll<HTMLElement>("[data-qm-settings-tab]")];
    expect(tabs.filter((t) => t.tabIndex === 0).map((t) => t.dataset.qmSettingsTab)).toEqual(["senders"]);
    const press = (key: string) => act(() => void (document.activeElement as HTMLElement).dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true })));
    const focused = () => (document.activeElement as HTMLElement | null)?.dataset.qmSettingsTab;
    act(() => ($("[data-qm-settings-tab='senders']") as HTMLElement).focus());
    press("ArrowDown");
    expect(focused()).toBe("vacation");
    press("ArrowUp");
    press("ArrowUp");
    expect(focused()).toBe("general");
    // Across the groups' lists, and round at the ends.
    press("ArrowUp");
    expect(focused()).toBe("devices");
    press("Home");
    expect(focused()).toBe("accounts");
    press("ArrowUp");
    expect(focused()).toBe("app");
    press("End");
    expect(focused()).toBe("app");
    // Moving the focus opens nothing; the shown tab stays the Tab key's stop.
    expect($("[data-qm-settings-panel]")?.getAttribute("data-qm-settings-panel")).toBe("senders");
  });
});

describe("accounts tab", () => {
  it.each([
    [false, "Postfächer anderer Anbieter liegen nur auf diesem Gerät. Ihr Firmenpostfach lässt sich als Datei importieren und exportieren."],
    [true, "Ohne Firmenkonto liegen alle Postfächer nur auf diesem Gerät. Fügen Sie weitere Konten anderer Anbieter hinzu."],
  ])("device-only %s: lists the own address only with a server account and explains the actions", async (local, explain) => {
    serveJmap();
    page = mount(
      <UserContext.Provider value={`anna${user}@example.org`}>
        <FeaturesContext.Provider value={{ ...DEFAULT_FEATURES, local }}>
          <SettingsHost />
        </FeaturesContext.Provider>
      </UserContext.Provider>,
    );
    act(() => emit("qm:open-settings", "accounts"));
    await until(() => expect($("[data-qm-settings-accounts-explain]")?.textContent).toBe(explain));
    expect($("[data-qm-settings-own]")?.textContent ?? null).toBe(local ? null : `anna${user}@example.orgQuelmar Mail, Firmenkonto`);
  });
});

describe("touch screen", () => {
  beforeEach(() => {
    vi.stubGlobal("matchMedia", (media: string) => ({ matches: media.includes("pointer: coarse"), media, addEventListener: () => undefined, removeEventListener: () => undefined }));
  });
  afterEach(() => vi.unstubAllGlobals());

  it("offers the swipe choices in the reading tab and stores them at once", async () => {
    serveJmap();
    open("general");
    await until(() => expect($("[data-qm-pref='swipeLeft']")).not.toBeNull());
    const left = $("[data-qm-pref='swipeLeft']") as HTMLSelectElement;
    expect([...left.options].map((o) => o.textContent)).toEqual(["Nichts", "Archivieren", "Löschen", "Gelesen oder ungelesen", "Markieren", "Zurückstellen"]);
    act(() => {
      left.value = String([...left.options].findIndex((o) => o.textContent === "Löschen"));
      left.dispatchEvent(new Event("change", { bubbles: true }));
    });
    expect(readPrefs().swipeLeft).toBe("delete");
    expect($("[data-qm-pref='swipeRight']")).not.toBeNull();
  });
});

describe("languages", () => {
  // The provider makes its language the one of texts outside components; the next tests read German.
  afterEach(() => setTextsState("de", de));
  /** The German texts of the dialog that read differently in `language`. */
  function germanOnly(language: "en" | "nl"): string[] {
    const out: string[] = [];
    const walk = (de: unknown, other: unknown) => {
      if (typeof de === "string") {
        if (de !== other && de.length > 3 && !de.includes("{")) out.push(de);
      } else if (de !== null && typeof de === "object") {
        for (const [k, v] of Object.entries(de)) walk(v, (other as Record<string, unknown>)[k]);
      }
    };
    walk(SETTINGS_TEXTS.de, SETTINGS_TEXTS[language]);
    return out;
  }

  it.each(["en", "nl"] as const)("shows no German text of the dialog on any tab in %s", async (language) => {
    serveJmap();
    api.on("POST /app/settings", { json: { defaultMail: false, background: true, autostart: false, updatesOff: false } });
    api.on("GET /api/security", { json: { mfaEnabled: false, appPasswords: [] } });
    page = mount(
      <TextsProvider locale={language}>
        <UserContext.Provider value={`anna${user}@example.org`}>
          <SettingsHost />
        </UserContext.Provider>
      </TextsProvider>,
    );
    act(() => emit("qm:open-settings", "accounts"));
    await until(() => expect($("[data-qm-settings-tab='accounts']")).not.toBeNull());
    const german = germanOnly(language);
    for (const tab of SETTINGS_GROUPS.flatMap((g) => g.tabs)) {
      click($(`[data-qm-settings-tab='${tab}']`));
      await until(() => expect($("[data-qm-settings-panel]")?.getAttribute("data-qm-settings-panel")).toBe(tab));
      await act(async () => new Promise((resolve) => setTimeout(resolve, 50)));
      const shown = $("[data-qm-settings]")?.textContent ?? "";
      // Whole texts only: "Signatur" is part of the English "Signature".
      const found = german.filter((text) => new RegExp(`(^|[^\\p{L}])${text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}($|[^\\p{L}])`, "u").test(shown));
      expect(found, tab).toEqual([]);
    }
    expect($("[data-qm-settings-panel] h2")?.textContent).toBe(SETTINGS_TEXTS[language].tabs.app);
  });
});

describe("narrow layout", () => {
  // A window at most 639 px wide, not a touch screen.
  beforeEach(() => {
    vi.stubGlobal("matchMedia", (media: string) => ({ matches: media.includes("max-width: 639"), media, addEventListener: () => undefined, removeEventListener: () => undefined }));
  });
  afterEach(() => vi.unstubAllGlobals());
  const rows = () => [...document.querySelectorAll("[data-qm-settings-row]")].map((r) => r.getAttribute("data-qm-settings-row"));

  it("opens on the list with the current values, a row opens its tab and the back button asks before dropping changes", async () => {
    serveJmap();
    writePrefs({ theme: "dark" });
    open();
    await until(() => expect($("[data-qm-settings-list]")).not.toBeNull());
    expect(rows()).toEqual(["accounts", "devices", "general", "senders", "vacation", "signature", "snippets", "quick", "calendar", "notifications", "security", "crypto", "appearance", "app"]);
    expect($("[data-qm-settings-row='vacation']")?.textContent).toBe("Automatische AntwortenAus");
    expect($("[data-qm-settings-row='appearance']")?.textContent).toBe("DarstellungDunkel");
    expect($("[data-qm-settings-group='calendar'] h3")).toBeNull();
    expect($("[data-qm-settings-group='security'] [data-qm-settings-privacy]")?.textContent).toContain("Es werden keine Daten über Ihre Nutzung gesendet, und es gibt keine Absturzberichte.");
    expect($("[data-qm-settings-phone-note]")).not.toBeNull();

    click($("[data-qm-settings-row='accounts']"));
    await until(() => expect(nameField()?.value).toBe("Anna Berg"));
    expect($("[data-qm-settings] h2")?.textContent).toBe("Konten");
    const scrolled: ScrollIntoViewOptions[] = [];
    nameField()!.scrollIntoView = (options) => void scrolled.push(options as ScrollIntoViewOptions);
    act(() => nameField()!.focus());
    expect(scrolled).toEqual([{ block: "center" }]);
    typeInto(nameField(), "Neu");
    // The save bar at the tab's end stands in for the footer.
    expect($("[data-qm-settings-savebar]")?.textContent).toContain("Nicht gespeichert");
    click($("[data-qm-settings-back]"));
    await until(() => expect($("[role='alertdialog']")?.textContent).toContain("Änderungen speichern?"));
    click([...document.querySelectorAll("[role='alertdialog'] button")].find((b) => b.textContent === "Verwerfen"));
    await until(() => expect($("[data-qm-settings-list]")).not.toBeNull());
    click($("[data-qm-settings-row='accounts']"));
    await until(() => expect(nameField()?.value).toBe("Anna Berg"));
  });

  it.each([
    ["vacation", "[data-qm-settings-panel='vacation']"],
    ["security", "[data-qm-settings-panel='security']"],
    ["general", "[data-qm-settings-list]"],
    // A narrow window counts as a phone, where the key map is not offered.
    ["keys", "[data-qm-settings-list]"],
  ])("a request for %s shows %s", async (tab, shown) => {
    serveJmap();
    open(tab);
    await until(() => expect($(shown)).not.toBeNull());
  });
});

describe("desktop panels", () => {
  it("says a failed update check failed, and announces a found update", async () => {
    serveJmap();
    api.on("POST /app/settings", { json: { defaultMail: false, background: true, autostart: false, updatesOff: false } });
    api.on("POST /app/status", { json: { version: "1.2.3" } });
    api.on("POST /app/update/check", { status: 500, json: {} });
    open("app");
    await until(() => expect($("[data-qm-update-check]")).not.toBeNull());
    // The version comes with its own answer.
    await until(() => expect(document.body.textContent).toContain("Version 1.2.3"));
    click($("[data-qm-update-check]"));
    await until(() => expect($("[data-qm-update-result]")?.textContent).toBe("Das Update ist fehlgeschlagen. Versuchen Sie es später erneut."));
    api.on("POST /app/update/check", { json: { available: true, version: "1.3.0" } });
    const announced: unknown[] = [];
    const stop = listen("qm:app-update", (v) => announced.push(v));
    click($("[data-qm-update-check]"));
    await until(() => expect($("[data-qm-update-result]")?.textContent).toBe("Version 1.3.0 ist verfügbar."));
    stop();
    expect(announced).toEqual(["1.3.0"]);
  });

  it.each([
    [false, "reload"],
    [true, "/start"],
  ])("removing an external account answered with start %s goes to %s", async (start, target) => {
    serveJmap();
    const reload = vi.spyOn(windowNavigation, "reload").mockImplementation(() => undefined);
    api.on("POST /app/accounts/list", { json: { accounts: [{ id: "ext:1", email: "max@gmx.de", kind: "gmx" }] } });
    api.on("POST /app/accounts/remove", { json: { ok: true, start } });
    open("accounts");
    await until(() => expect($("[data-qm-settings-external='ext:1']")).not.toBeNull());
    click($("[data-qm-settings-external='ext:1'] button"));
    await until(() => expect(api.bodyOf("POST /app/accounts/remove")).toEqual({ id: "ext:1" }));
    await until(() => expect(reload.mock.calls.length + assigned.length).toBe(1));
    expect(target === "reload" ? reload.mock.calls.length : assigned).toEqual(target === "reload" ? 1 : ["/start"]);
  });
});

describe("sign-in security", () => {
  it("shows required two-factor sign-in without the switch-off form", async () => {
    serveJmap();
    api.on("GET /api/security", { json: { mfaEnabled: true, mfaRequired: true, appPasswords: [] } });
    open("security");
    await until(() => expect($("[data-qm-mfa-state]")?.textContent).toBe("Aktiv · Von Ihrer Firma verlangt."));
    expect($("[data-qm-mfa-disable]")).toBeNull();
    expect(document.body.textContent).toContain("Keine App-Kennwörter.");
  });

  it("changes the password with the code and says so", async () => {
    serveJmap();
    api.on("GET /api/security", { json: { mfaEnabled: true, appPasswords: [] } });
    api.on("POST /api/security/password", { json: { signInAgain: false } });
    open("security");
    await until(() => expect($("[data-qm-password-open]")).not.toBeNull());
    click($("[data-qm-password-open]"));
    typeInto($("#qm-pw-current"), "alt");
    typeInto($("#qm-pw-next"), "neues-Kennwort-1");
    typeInto($("#qm-pw-repeat"), "neues-Kennwort-1");
    typeInto($("#qm-pw-otp"), "12a3456");
    submit($("#qm-pw-current"));
    await until(() => expect($("[data-qm-security-notice]")?.textContent).toBe("Kennwort geändert."));
    expect(api.bodyOf("POST /api/security/password")).toEqual({ current: "alt", next: "neues-Kennwort-1", otp: "123456" });
  });

  it("creates an app password, shows its secret once, and deletes one after asking", async () => {
    serveJmap();
    let list = [{ id: "ap1", description: "Telefon", createdAt: "2026-03-01T10:00:00Z" }];
    api.on("GET /api/security", () => ({ json: { appPasswords: list } }));
    api.on("POST /api/security/app-passwords", () => {
      list = [...list, { id: "ap2", description: "Thunderbird", createdAt: "2026-03-02T10:00:00Z" }];
      return { json: { secret: "abcd-efgh" } };
    });
    api.on("DELETE /api/security/app-passwords", () => {
      list = list.filter((p) => p.id !== "ap1");
      return { json: {} };
    });
    open("security");
    await until(() => expect($("[data-qm-app-password='ap1']")).not.toBeNull());
    expect($("[data-qm-app-password='ap1']")?.textContent).toContain("Erstellt am 1.3.2026");
    typeInto($("[data-qm-app-password-description]"), " Thunderbird ");
    click($("[data-qm-app-password-create]"));
    await until(() => expect($("[data-qm-app-password-secret] code")?.textContent).toBe("abcd-efgh"));
    expect(api.bodyOf("POST /api/security/app-passwords")).toEqual({ description: "Thunderbird" });
    await until(() => expect($("[data-qm-app-password='ap2']")).not.toBeNull());
    click($("[data-qm-app-password='ap1'] button"));
    await until(() => expect($("[role='alertdialog']")?.textContent).toContain("App-Kennwort „Telefon“ löschen?"));
    click([...document.querySelectorAll("[role='alertdialog'] button")].find((b) => b.textContent === "Löschen"));
    await until(() => expect($("[data-qm-app-password='ap1']")).toBeNull());
    expect(api.bodyOf("DELETE /api/security/app-passwords")).toEqual({ id: "ap1" });
  });
});

describe("senders", () => {
  it("lists blocked senders once, blocks a new address by rule and clears both kinds on removal", async () => {
    const block = { id: "b1", name: "Blockiert: spam@werbung.de", enabled: true, match: "all", conditions: [{ field: "from", value: "spam@werbung.de" }], actions: [{ type: "delete" }] };
    api.on("GET /api/mail-settings", { json: { rules: [block] } });
    api.on("PUT /api/mail-settings", { json: {} });
    serveMailboxes([
      { id: "in", role: "inbox" },
      { id: "j1", role: "junk" },
    ]);
    api.on("POST /api/workspace", (seen) => {
      const data = (JSON.parse(seen.body) as { data: { op: string } }).data;
      return { json: data.op === "lists" ? { trusted: ["chef@firma.de"], blocked: ["SPAM@werbung.de", "neu@liste.de"], allowTrust: true, allowBlock: true } : { ok: true } };
    });
    open("senders");
    await until(() => expect($("[data-qm-blocked-input]")).not.toBeNull());
    const shown = () => [...document.querySelectorAll("[data-qm-blocked-entry]")].map((e) => e.getAttribute("data-qm-blocked-entry"));
    await until(() => expect(shown()).toEqual(["spam@werbung.de", "neu@liste.de"]));
    expect($("[data-qm-trusted-entry='chef@firma.de']")).not.toBeNull();

    typeInto($("[data-qm-blocked-input]"), "max@firma");
    click($("[data-qm-blocked-add]"));
    expect(document.body.textContent).toContain("Bitte eine vollständige E-Mail-Adresse eingeben.");
    typeInto($("[data-qm-blocked-input]"), " Max@Firma.DE ");
    click($("[data-qm-blocked-add]"));
    await until(() => expect(shown()).toEqual(["spam@werbung.de", "max@firma.de", "neu@liste.de"]));
    const added = (api.bodyOf("PUT /api/mail-settings").rules as { name: string; actions: unknown }[])[1];
    expect(added).toMatchObject({ name: "Blockiert: max@firma.de", actions: [{ type: "move", folder: "j1" }, { type: "stop" }] });

    click($("[data-qm-blocked-entry='spam@werbung.de'] button"));
    await until(() => expect(shown()).toEqual(["max@firma.de", "neu@liste.de"]));
    const removes = api.calls("POST /api/workspace").map((c) => (JSON.parse(c.body) as { data: Record<string, unknown> }).data).filter((d) => d.op === "remove");
    expect(removes).toEqual([{ op: "remove", list: "blocked", sender: "SPAM@werbung.de" }]);
    expect((api.bodyOf("PUT /api/mail-settings", 1).rules as { name: string }[]).map((r) => r.name)).toEqual(["Blockiert: max@firma.de"]);
  });
  it("writes no rule while the junk folder cannot be looked up, and blocks by deleting only where there is none", async () => {
    api.on("GET /api/mail-settings", { json: { rules: [] } });
    api.on("PUT /api/mail-settings", { json: {} });
    api.on("POST /api/workspace", { json: { trusted: [], blocked: [], allowTrust: false, allowBlock: true } });
    api.on("POST /api/jmap", (seen) => {
      const calls = (JSON.parse(seen.body) as { calls: Call[] }).calls;
      return { json: { methodResponses: calls.map(([, , id]) => ["error", { type: "serverFail" }, id]) } };
    });
    open("senders");
    await until(() => expect($("[data-qm-blocked-input]")).not.toBeNull());
    typeInto($("[data-qm-blocked-input]"), "max@firma.de");
    click($("[data-qm-blocked-add]"));
    await until(() => expect($("[data-qm-blocked] [role='alert']")?.textContent).toBe("Der Absender konnte nicht hinzugefügt werden."));
    // The lookup was asked again before giving up, and nothing was written.
    expect(api.calls("POST /api/jmap").length).toBeGreaterThanOrEqual(2);
    expect(api.calls("PUT /api/mail-settings")).toHaveLength(0);
    expect($("[data-qm-blocked-entry]")).toBeNull();

    // A mailbox list that truly has no junk folder blocks by deleting.
    serveMailboxes([{ id: "in", role: "inbox" }]);
    click($("[data-qm-blocked-add]"));
    await until(() => expect($("[data-qm-blocked-entry='max@firma.de']")).not.toBeNull());
    expect((api.bodyOf("PUT /api/mail-settings").rules as { actions: unknown }[])[0].actions).toEqual([{ type: "delete" }]);
  });
});

describe("rules", () => {
  const rule = (id: string, enabled = true) => ({ id, name: `Regel ${id}`, enabled, match: "all", conditions: [{ field: "from", value: `${id}@firma.de` }], actions: [{ type: "flag" }] });
  const shown = () => [...document.querySelectorAll("[data-qm-rule]")].map((e) => e.getAttribute("data-qm-rule"));

  it("shows the list read before at once and changes the list read afresh, not the one shown", async () => {
    serveMailboxes([{ id: "in", name: "Posteingang", role: "inbox" }]);
    api.on("GET /api/mail-settings", { json: { rules: [rule("a"), rule("b")] } });
    open("rules");
    await until(() => expect(shown()).toEqual(["a", "b"]));
    page?.unmount();

    // Meanwhile another device deleted "a" and added "c"; the second read waits until released.
    let release = () => {};
    const held = new Promise<void>((resolve) => (release = resolve));
    api.on("GET /api/mail-settings", () => held.then(() => ({ json: { rules: [rule("b"), rule("c")] } })));
    api.on("PUT /api/mail-settings", { json: {} });
    open("rules");
    await until(() => expect(shown()).toEqual(["a", "b"]));
    // Switching "b" off before the fresh list came in.
    click($("[data-qm-rule='b'] [data-qm-rule-enabled]"));
    release();
    await until(() => expect(shown()).toEqual(["b", "c"]));
    await until(() => expect(api.calls("PUT /api/mail-settings")).toHaveLength(1));
    expect(api.bodyOf("PUT /api/mail-settings").rules).toEqual([rule("b", false), rule("c")]);
    await until(() => expect(($("[data-qm-rule='b'] [data-qm-rule-enabled]") as HTMLInputElement).checked).toBe(false));

    // The next change starts from the list as written.
    click($("[data-qm-rule='b'] [data-qm-rule-down]"));
    await until(() => expect(api.calls("PUT /api/mail-settings")).toHaveLength(2));
    expect((api.bodyOf("PUT /api/mail-settings", 1).rules as { id: string }[]).map((r) => r.id)).toEqual(["c", "b"]);
  });
});

describe("quick actions", () => {
  it("adds one, switches steps, and keeps the only step that is left", async () => {
    serveJmap();
    writePrefs({ quickActions: [] });
    open("quick");
    await until(() => expect($("[data-qm-quick-add]")).not.toBeNull());
    expect(document.body.textContent).toContain("Keine Schnellaktionen");
    click($("[data-qm-quick-add]"));
    expect(readPrefs().quickActions.map((q) => [q.name, q.steps])).toEqual([["Erledigt", ["read", "archive"]]]);
    click($("[data-qm-quick-step='read']"));
    expect(readPrefs().quickActions[0].steps).toEqual(["archive"]);
    click($("[data-qm-quick-step='archive']"));
    expect(readPrefs().quickActions[0].steps).toEqual(["archive"]);
    expect(($("[data-qm-quick-step='archive']") as HTMLInputElement).checked).toBe(true);
  });
});

describe("free/busy link", () => {
  it("shows a created link once, then only since when it is active, and withdraws it", async () => {
    serveJmap();
    let link = { allowed: true, active: false, createdAt: null as string | null };
    api.on("GET /api/freebusy-link", () => ({ json: link }));
    api.on("POST /api/freebusy-link", () => {
      link = { allowed: true, active: true, createdAt: "2026-03-10T09:00:00Z" };
      return { json: { url: "https://frei.example.org/abc" } };
    });
    api.on("DELETE /api/freebusy-link", () => {
      link = { allowed: true, active: false, createdAt: null };
      return { json: {} };
    });
    page = mount(
      <FeaturesContext.Provider value={{ ...DEFAULT_FEATURES, limits: { ...DEFAULT_FEATURES.limits, freebusyExternal: true } }}>
        <UserContext.Provider value={`anna${user}@example.org`}>
          <SettingsHost />
        </UserContext.Provider>
      </FeaturesContext.Provider>,
    );
    act(() => emit("qm:open-settings", "general"));
    await until(() => expect($("[data-qm-freebusy-state]")?.textContent).toBe("Kein Link."));
    click($("[data-qm-freebusy-create]"));
    await until(() => expect(($("[data-qm-freebusy-url]") as HTMLInputElement | null)?.value).toBe("https://frei.example.org/abc"));
    expect($("[data-qm-freebusy-once]")?.textContent).toBe(SETTINGS_TEXTS.de.freebusy.shownOnce);
    await until(() => expect($("[data-qm-freebusy-create]")?.textContent).toBe("Neuer Link"));
    click($("[data-qm-freebusy-withdraw]"));
    await until(() => expect($("[data-qm-freebusy-state]")?.textContent).toBe("Kein Link."));
    expect(api.calls("DELETE /api/freebusy-link")).toHaveLength(1);
    expect($("[data-qm-freebusy-once]")).toBeNull();
  });
});

describe("signature tab", () => {
  const saved = { v: 1, items: [{ id: "sig-aaaaaaaa", name: "Büro", html: "<p>Anna</p>", updatedAt: "2026-01-01T00:00:00.000Z" }], defaultNew: "sig-aaaaaaaa", defaultReply: null };
  const localSet = () => JSON.parse(localStorage.getItem(`vek.signatures:anna${user}@example.org`) ?? "null") as { items: { name: string }[] } | null;

  function openLocal() {
    page = mount(
      <UserContext.Provider value={`anna${user}@example.org`}>
        <FeaturesContext.Provider value={{ ...DEFAULT_FEATURES, local: true }}>
          <SettingsHost />
        </FeaturesContext.Provider>
      </UserContext.Provider>,
    );
    act(() => emit("qm:open-settings", "signature"));
  }

  it("keeps a set the server did not take on the device, stays unsaved, and a discard writes the saved one back", async () => {
    serveJmap();
    api.on("POST /api/workspace", (seen) => {
      const { op } = JSON.parse(seen.body) as { op: string };
      return op === "signatures.get" ? { json: { signatures: saved } } : { status: 503, json: { error: "unavailable" } };
    });
    openLocal();
    const name = () => $("[data-qm-signature-name]") as HTMLInputElement | null;
    await until(() => expect(name()?.value).toBe("Büro"));
    typeInto(name(), "Zuhause");
    expect(note()).toBe("Nicht gespeichert");
    click(buttonWithText("Speichern"));
    await until(() => expect(note()).toBe("Nur auf diesem Gerät gespeichert, der Server war nicht erreichbar. Bitte später erneut speichern."));
    expect(localSet()?.items[0].name).toBe("Zuhause");
    expect(buttonWithText("Verwerfen")).toBeDefined();

    click(buttonWithText("Verwerfen"));
    await until(() => expect(name()?.value).toBe("Büro"));
    expect(localSet()?.items[0].name).toBe("Büro");
    expect(note()).toBe("");
  });

  it("shows a problem at once and disables saving", async () => {
    serveJmap();
    api.on("POST /api/workspace", { json: { signatures: saved } });
    openLocal();
    const name = () => $("[data-qm-signature-name]") as HTMLInputElement | null;
    await until(() => expect(name()?.value).toBe("Büro"));
    typeInto(name(), "   ");
    expect(note()).toBe("Bitte einen Namen eingeben, höchstens 60 Zeichen.");
    expect(buttonWithText("Speichern")?.disabled).toBe(true);
  });

  it("shows the central note without personal signatures in device-only mode", async () => {
    serveJmap();
    page = mount(
      <UserContext.Provider value={`anna${user}@example.org`}>
        <FeaturesContext.Provider value={{ ...DEFAULT_FEATURES, local: true, limits: { ...DEFAULT_FEATURES.limits, personalSignature: false } }}>
          <SettingsHost />
        </FeaturesContext.Provider>
      </UserContext.Provider>,
    );
    act(() => emit("qm:open-settings", "signature"));
    await until(() => expect($("[data-qm-settings-panel]")?.textContent).toContain("Ihre Firma verwaltet die Signatur zentral. Sie wird beim Versand automatisch eingefügt."));
    expect($("[data-qm-signature-editor]")).toBeNull();
  });
});

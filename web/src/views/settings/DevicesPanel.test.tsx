import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { listen } from "../../lib/events";
import { $, buttonWithText, click, mount, submit, typeInto, type Mounted } from "../../test/dom";
import { movePage, setUpLocalApi, until } from "../../test/local-api";
import { act } from "react";
import { CopyButton } from "./CopyButton";
import { DevicesPanel } from "./DevicesPanel";
import { SecurityPanel } from "./SecurityPanel";

const api = setUpLocalApi();
let page: Mounted | undefined;

const SETUP = {
  kiosk: false,
  activesync: { host: "eas.example.org" },
  email: "anna@example.org",
  dav: { calendars: "https://s/dav/calendars/anna/", contacts: "https://s/dav/contacts/anna/", base: "https://s/dav/" },
  imap: { host: "mail.example.org", port: 993, security: "SSL/TLS" },
  smtp: { host: "mail.example.org", port: 465, security: "SSL/TLS" },
};

function serveDevices(devices: { id: string }[]) {
  let list = devices;
  api.on("POST /api/workspace", (s) => {
    const { op, data } = JSON.parse(s.body) as { op: string; data: { deviceId?: string } };
    if (op === "device.list") return { json: { devices: list } };
    if (op === "device.revoke") {
      list = list.filter((d) => d.id !== data.deviceId);
      return { json: { ok: true } };
    }
    return { status: 404, json: { error: "not_found" } };
  });
}

beforeEach(() => movePage(`${api.origin}/mail`));
afterEach(() => {
  page?.unmount();
  page = undefined;
  vi.restoreAllMocks();
});

describe("devices", () => {
  it("lists devices and app passwords, signs them out, and reads everything afresh", async () => {
    const reads = vi.spyOn(window, "fetch");
    serveDevices([
      { id: "d1", name: "Laptop", platform: "linux", status: "active", lastSeenAt: "2026-03-01T10:00:00Z" } as { id: string },
      { id: "d2", platform: "android", status: "pending" } as { id: string },
    ]);
    let passwords = [{ id: "ap1", description: "Thunderbird", createdAt: "2026-03-01T10:00:00Z" }];
    api.on("GET /api/security", () => ({ json: { appPasswords: passwords } }));
    api.on("DELETE /api/security/app-passwords", (s) => {
      passwords = passwords.filter((p) => p.id !== JSON.parse(s.body).id);
      return { json: { ok: true } };
    });
    api.on("GET /api/devices", { json: SETUP });
    page = mount(<DevicesPanel phone={false} />);
    await until(() => expect($("[data-qm-app-device='d2']")?.textContent).toContain("AndroidWartet auf Freigabe"));
    expect($("[data-qm-app-device='d1']")?.textContent).toContain("LaptopZuletzt aktiv am 1.3.2026");
    await until(() => expect($("[data-qm-password-device='ap1']")?.textContent).toContain("Thunderbird"));
    await until(() => expect($("[data-qm-setup-section='activesync']")).not.toBeNull());

    click($("[data-qm-app-device='d1'] button"));
    await until(() => expect($("[data-qm-app-device='d1']")).toBeNull());
    expect(api.calls("POST /api/workspace").map((c) => JSON.parse(c.body))).toContainEqual({ op: "device.revoke", data: { deviceId: "d1" } });

    click($("[data-qm-password-device='ap1'] button"));
    await until(() => expect($("[data-qm-password-device='ap1']")).toBeNull());
    expect(api.bodyOf("DELETE /api/security/app-passwords")).toEqual({ id: "ap1" });

    const gets = reads.mock.calls.filter(([, init]) => (init?.method ?? "GET") === "GET").map(([url, init]) => [String(url), init?.cache]);
    expect(gets).toEqual(expect.arrayContaining([["/api/devices", "no-store"], ["/api/security", "no-store"]]));
    expect(gets.every(([, cache]) => cache === "no-store")).toBe(true);
  });

  it("opens one set-up section at a time and sends the user to the security tab for an app password", async () => {
    serveDevices([]);
    api.on("GET /api/security", { json: { appPasswords: [] } });
    api.on("GET /api/devices", { json: SETUP });
    const opened: unknown[] = [];
    const stop = listen("qm:open-settings", (tab) => opened.push(tab));
    page = mount(<DevicesPanel phone={false} />);
    await until(() => expect($("[data-qm-setup-section='server'] button")).not.toBeNull());
    expect($("[data-qm-app-devices]")).toBeNull();
    click($("[data-qm-setup-section='server'] button"));
    expect($("[data-qm-setup-value='IMAP'] code")?.textContent).toBe("mail.example.org:993 (SSL/TLS)");
    expect($("[data-qm-setup-value='SMTP'] code")?.textContent).toBe("mail.example.org:465 (SSL/TLS)");
    click($("[data-qm-setup-section='activesync'] button"));
    expect($("[data-qm-setup-value='IMAP']")).toBeNull();
    expect($("[data-qm-setup-value='Server'] code")?.textContent).toBe("eas.example.org");
    click($("[data-qm-create-app-password]"));
    stop();
    expect(opened).toEqual(["security"]);
  });

  it.each([
    [{ kiosk: true, activesync: null }, "Ihre Firma erlaubt für dieses Postfach nur Webmail. Andere Mailprogramme lassen sich nicht einrichten.", false],
    [{ kiosk: true }, "Ihre Firma erlaubt für dieses Postfach nur Webmail und Exchange ActiveSync.", true],
  ])("in kiosk mode %j shows only what the company allows", async (patch, text, activesync) => {
    serveDevices([]);
    api.on("GET /api/security", { json: { appPasswords: [] } });
    api.on("GET /api/devices", { json: { ...SETUP, ...patch } });
    page = mount(<DevicesPanel phone={false} />);
    await until(() => expect($("[data-qm-setup]")?.textContent).toContain(text));
    expect($("[data-qm-setup-section='apple']")).toBeNull();
    expect($("[data-qm-setup-value='Server']") !== null).toBe(activesync);
  });

  it("loads no set-up data on a phone and says when it cannot be loaded elsewhere", async () => {
    serveDevices([]);
    api.on("GET /api/security", { json: { appPasswords: [] } });
    api.on("GET /api/devices", { status: 500, json: {} });
    page = mount(<DevicesPanel phone />);
    await until(() => expect(api.calls("GET /api/security")).toHaveLength(1));
    expect($("[data-qm-my-devices]")?.textContent).toContain("Diese AppGerade aktiv");
    expect(api.calls("GET /api/devices")).toHaveLength(0);
    page.unmount();
    page = mount(<DevicesPanel phone={false} />);
    await until(() => expect($("[data-qm-devices] [role='alert']")?.textContent).toBe("Die Einstellungen konnten nicht geladen werden."));
  });
});

describe("sign-in security", () => {
  it("refuses a repeat that differs without a call", async () => {
    api.on("GET /api/security", { json: { appPasswords: [] } });
    page = mount(<SecurityPanel phone={false} />);
    await until(() => expect($("[data-qm-password-open]")).not.toBeNull());
    click($("[data-qm-password-open]"));
    typeInto($("#qm-pw-current"), "alt");
    typeInto($("#qm-pw-next"), "neues-Kennwort-1");
    typeInto($("#qm-pw-repeat"), "neues-Kennwort-2");
    submit($("#qm-pw-current"));
    await until(() => expect(document.body.textContent).toContain("Die Wiederholung stimmt nicht überein."));
    expect(api.calls("POST /api/security/password")).toHaveLength(0);
  });

  it("keeps a new app password's secret out of storage and the console", async () => {
    const logged = [vi.spyOn(console, "log"), vi.spyOn(console, "warn"), vi.spyOn(console, "error"), vi.spyOn(console, "info")];
    localStorage.clear();
    sessionStorage.clear();
    api.on("GET /api/security", { json: { appPasswords: [] } });
    api.on("POST /api/security/app-passwords", { json: { secret: "geheim-1234-wxyz" } });
    page = mount(<SecurityPanel phone={false} />);
    await until(() => expect($("[data-qm-app-password-description]")).not.toBeNull());
    typeInto($("[data-qm-app-password-description]"), "Telefon");
    click(buttonWithText("App-Kennwort anlegen"));
    await until(() => expect($("[data-qm-app-password-secret] code")?.textContent).toBe("geheim-1234-wxyz"));
    const stored = [localStorage, sessionStorage].flatMap((s) => Object.keys(s).map((k) => s.getItem(k) ?? ""));
    expect(stored.some((v) => v.includes("geheim-1234"))).toBe(false);
    expect(logged.flatMap((spy) => spy.mock.calls).some((args) => JSON.stringify(args).includes("geheim-1234"))).toBe(false);
    page.unmount();
    page = mount(<SecurityPanel phone={false} />);
    await until(() => expect($("[data-qm-app-password-description]")).not.toBeNull());
    expect($("[data-qm-app-password-secret]")).toBeNull();
  });
});

describe("copy button", () => {
  it("copies the value and shows its mark for 1.5 seconds", async () => {
    const writeText = vi.fn(() => Promise.resolve());
    Object.defineProperty(navigator, "clipboard", { configurable: true, value: { writeText } });
    vi.useFakeTimers();
    try {
      page = mount(<CopyButton value="mail.example.org:993 (SSL/TLS)" label="IMAP" copiedText="Kopiert" />);
      const button = $("[data-qm-copy]");
      expect(button?.getAttribute("aria-label")).toBe("IMAP kopieren");
      click(button);
      await act(async () => undefined);
      expect(writeText).toHaveBeenCalledWith("mail.example.org:993 (SSL/TLS)");
      expect(button?.textContent).toBe("Kopiert");
      act(() => vi.advanceTimersByTime(1_499));
      expect(button?.textContent).toBe("Kopiert");
      act(() => vi.advanceTimersByTime(1));
      expect(button?.textContent).toBe("Kopieren");
    } finally {
      vi.useRealTimers();
      Reflect.deleteProperty(navigator, "clipboard");
    }
  });
});

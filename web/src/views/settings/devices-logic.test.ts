import { describe, expect, it } from "vitest";
import { deviceName, readAppDevices, readSetup, serverLine, setupSections, type DeviceSetup } from "./devices-logic";

describe("devices with the app", () => {
  it("reads the list; entries without an id are left out", () => {
    const answer = {
      devices: [
        { id: "d1", name: "Laptop", platform: "linux", status: "active", lastSeenAt: "2026-12-01T08:00:00Z" },
        { id: "d2", platform: "ios", status: "pending" },
        { name: "ohne Kennung" },
        null,
      ],
    };
    expect(readAppDevices(answer)).toEqual([
      { id: "d1", name: "Laptop", platform: "linux", pending: false, lastSeenAt: "2026-12-01T08:00:00Z" },
      { id: "d2", name: "", platform: "ios", pending: true, lastSeenAt: "" },
    ]);
    expect(readAppDevices(null)).toEqual([]);
  });

  it.each([
    ["Laptop", "linux", "Laptop"],
    ["", "windows", "Windows"],
    ["  ", "macos", "Mac"],
    ["", "linux", "Linux"],
    ["", "ios", "iPhone"],
    ["", "android", "Android"],
    ["", "toaster", "Gerät"],
    ["", "constructor", "Gerät"],
  ])("name %j on %s is shown as %j", (name, platform, shown) => {
    expect(deviceName({ id: "d", name, platform, pending: false, lastSeenAt: "" })).toBe(shown);
  });
});

const SETUP = {
  kiosk: false,
  activesync: null,
  email: "anna@example.org",
  dav: { calendars: "https://s/dav/calendars/anna/", contacts: "https://s/dav/contacts/anna/", base: "https://s/dav/" },
  imap: { host: "mail.example.org", port: 993, security: "SSL/TLS" },
  smtp: { host: "mail.example.org", port: 465, security: "SSL/TLS" },
};

describe("set-up data", () => {
  it("reads the server's answer", () => {
    expect(readSetup(SETUP)).toEqual(SETUP);
    expect(readSetup({ ...SETUP, activesync: { host: "eas.example.org" }, imap: { port: 993 }, smtp: null })).toEqual({
      ...SETUP,
      activesync: { host: "eas.example.org" },
      imap: null,
      smtp: null,
    });
    expect(readSetup(null)).toBeNull();
  });

  it("writes a server as host, port and security", () => {
    expect(serverLine({ host: "mail.example.org", port: 993, security: "SSL/TLS" })).toBe("mail.example.org:993 (SSL/TLS)");
  });

  it.each<[string, Partial<DeviceSetup>, string[]]>([
    ["every program", {}, ["apple", "outlook", "android", "thunderbird", "server"]],
    ["with ActiveSync first", { activesync: { host: "eas" } }, ["activesync", "apple", "outlook", "android", "thunderbird", "server"]],
    ["kiosk with ActiveSync", { kiosk: true, activesync: { host: "eas" } }, ["activesync"]],
    ["kiosk, webmail only", { kiosk: true }, []],
  ])("sections: %s", (_, patch, sections) => {
    expect(setupSections({ ...(SETUP as DeviceSetup), ...patch })).toEqual(sections);
  });
});

// The tab "Geräte": the devices signed in with the app as the server lists
// them, and the set-up data of other mail programs.

import { settingsTexts } from "./texts";

export type AppDevice = { id: string; name: string; platform: string; pending: boolean; lastSeenAt: string };

export type ServerAddress = { host: string; port: number | null; security: string };

export type DeviceSetup = {
  kiosk: boolean;
  activesync: { host: string } | null;
  email: string;
  dav: { calendars: string; contacts: string; base: string };
  imap: ServerAddress | null;
  smtp: ServerAddress | null;
};

function isRecord(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

function text(value: unknown): string {
  return typeof value === "string" ? value : "";
}

/** The devices of `device.list`; entries without an id are left out. */
export function readAppDevices(answer: unknown): AppDevice[] {
  const list = isRecord(answer) && Array.isArray(answer.devices) ? answer.devices : [];
  return list
    .filter(isRecord)
    .filter((d) => text(d.id) !== "")
    .map((d) => ({ id: text(d.id), name: text(d.name), platform: text(d.platform), pending: d.status === "pending", lastSeenAt: text(d.lastSeenAt) }));
}

const PLATFORMS: Record<string, string> = { windows: "Windows", macos: "Mac", linux: "Linux", ios: "iPhone", android: "Android" };

export function platformText(platform: string): string {
  return Object.hasOwn(PLATFORMS, platform) ? PLATFORMS[platform] : settingsTexts().devices.device;
}

/** A device's shown name: its own, else its platform's. */
export function deviceName(device: AppDevice): string {
  return device.name.trim() || platformText(device.platform);
}

function readAddress(value: unknown): ServerAddress | null {
  if (!isRecord(value) || text(value.host) === "") return null;
  const port = typeof value.port === "number" && Number.isInteger(value.port) ? value.port : null;
  return { host: text(value.host), port, security: text(value.security) };
}

/** The set-up data of GET /api/devices, or null for an answer that is no object. */
export function readSetup(answer: unknown): DeviceSetup | null {
  if (!isRecord(answer)) return null;
  const dav = isRecord(answer.dav) ? answer.dav : {};
  const activesync = isRecord(answer.activesync) && text(answer.activesync.host) !== "" ? { host: text(answer.activesync.host) } : null;
  return {
    kiosk: answer.kiosk === true,
    activesync,
    email: text(answer.email),
    dav: { calendars: text(dav.calendars), contacts: text(dav.contacts), base: text(dav.base) },
    imap: readAddress(answer.imap),
    smtp: readAddress(answer.smtp),
  };
}

/** A server line: host, ":", port, " (", security, ")". */
export function serverLine(address: ServerAddress): string {
  return `${address.host}:${address.port ?? ""} (${address.security})`;
}

/** The sections of "Mailprogramm einrichten", in their order. */
export type SetupSection = "activesync" | "apple" | "outlook" | "android" | "thunderbird" | "server";

export function setupSections(setup: DeviceSetup): SetupSection[] {
  if (setup.kiosk) return setup.activesync ? ["activesync"] : [];
  return [...(setup.activesync ? (["activesync"] as const) : []), "apple", "outlook", "android", "thunderbird", "server"];
}

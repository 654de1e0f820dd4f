// The administration view without the page: reading the admin state and the
// devices, a device's line, the question before blocking one and the one
// policy member a switch sends.

import { fillPlaceholders } from "../../lib/texts/texts";
import type { AdminTexts } from "./texts";

export type AppPolicy = {
  deviceApproval: "admin" | "auto";
  keyIssue: boolean;
  deviceDecrypt: boolean;
  scanEncrypted: boolean;
  privateAccounts: boolean;
  crashReports: boolean;
  updateChannel: "stable" | "early";
};

export type HeldRequest = { id: string; who: string; sender: string; subject: string };

export type AdminState =
  | { kind: "notAdmin" }
  | { kind: "box" }
  | { kind: "full"; requests: HeldRequest[]; portalUrl: string | null; policy: AppPolicy };

export type Device = { id: string; email: string; platform: string; name: string; pending: boolean };

const str = (value: unknown): string => (typeof value === "string" ? value : "");
const idOf = (value: unknown): string => (typeof value === "string" || typeof value === "number" ? String(value) : "");

export function readPolicy(value: unknown): AppPolicy {
  const p = (value ?? {}) as Record<string, unknown>;
  return {
    deviceApproval: p.deviceApproval === "admin" ? "admin" : "auto",
    keyIssue: p.keyIssue === true,
    deviceDecrypt: p.deviceDecrypt === true,
    scanEncrypted: p.scanEncrypted === true,
    privateAccounts: p.privateAccounts === true,
    crashReports: p.crashReports === true,
    updateChannel: p.updateChannel === "early" ? "early" : "stable",
  };
}

export function readAdminState(answer: unknown, httpsOnly: (value: unknown) => string | undefined): AdminState {
  const a = (answer ?? {}) as Record<string, unknown>;
  if (a.admin !== true) return { kind: "notAdmin" };
  if (a.box !== undefined && a.box !== null) return { kind: "box" };
  const requests = (Array.isArray(a.requests) ? a.requests : []).flatMap((value): HeldRequest[] => {
    const r = (value ?? {}) as Record<string, unknown>;
    return [{ id: idOf(r.id), who: str(r.who), sender: str(r.sender), subject: str(r.subject) }];
  });
  return { kind: "full", requests, portalUrl: httpsOnly(a.portalUrl) ?? null, policy: readPolicy(a.policy) };
}

export function readDevices(answer: unknown): Device[] {
  const list = ((answer ?? {}) as { devices?: unknown }).devices;
  return (Array.isArray(list) ? list : []).flatMap((value): Device[] => {
    const d = (value ?? {}) as Record<string, unknown>;
    return idOf(d.id) ? [{ id: idOf(d.id), email: str(d.email).trim(), platform: str(d.platform), name: str(d.name).trim(), pending: d.status === "pending" }] : [];
  });
}

const PLATFORMS: Record<string, string> = { windows: "Windows", macos: "Mac", linux: "Linux", ios: "iPhone", android: "Android" };

export function platformText(platform: string, t: Pick<AdminTexts, "otherPlatform">): string {
  return PLATFORMS[platform] ?? t.otherPlatform;
}

/** The device's two parts: the address (or its placeholder) and "platform · name [· waiting]". */
export function deviceLines(d: Device, t: AdminTexts): [string, string] {
  const detail = [platformText(d.platform, t), d.name].filter(Boolean);
  if (d.pending) detail.push(t.waiting);
  return [d.email || t.noAddress, detail.join(" · ")];
}

/** The question before blocking a device: by its address, else by its name, else "this device". */
export function blockQuestion(d: Pick<Device, "email" | "name">, t: AdminTexts): string {
  if (d.email) return fillPlaceholders(t.blockTitle, { email: d.email });
  if (d.name) return fillPlaceholders(t.blockNamedTitle, { name: d.name });
  return t.blockThisTitle;
}

/** The `admin.policy` data for one changed member. */
export function policyChange<K extends keyof AppPolicy>(member: K, value: AppPolicy[K]): Partial<AppPolicy> {
  return { [member]: value } as Partial<AppPolicy>;
}

/** A portal page under the portal's address. */
export function portalPage(portalUrl: string, path: string): string {
  return portalUrl.replace(/\/+$/, "") + path;
}

// The administration view without the page: reading the admin state and the
// devices, a device's line and the one policy member a switch sends.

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

export function platformText(platform: string): string {
  return PLATFORMS[platform] ?? "Gerät";
}

export const NO_ADDRESS = "Adresse folgt bei der nächsten Nutzung";

/** The device's two parts: the address (or its placeholder) and "platform · name [· waiting]". */
export function deviceLines(d: Device): [string, string] {
  const detail = [platformText(d.platform), d.name].filter(Boolean);
  if (d.pending) detail.push("Wartet auf Freigabe");
  return [d.email || NO_ADDRESS, detail.join(" · ")];
}

/** The `admin.policy` data for one changed member. */
export function policyChange<K extends keyof AppPolicy>(member: K, value: AppPolicy[K]): Partial<AppPolicy> {
  return { [member]: value } as Partial<AppPolicy>;
}

/** A portal page under the portal's address. */
export function portalPage(portalUrl: string, path: string): string {
  return portalUrl.replace(/\/+$/, "") + path;
}

export const TEXTS = {
  title: "Admin",
  hint: "Anfragen und die wichtigsten Vorgaben für die App. Alles Weitere bleibt im Portal.",
  failed: "Der Vorgang ist fehlgeschlagen. Bitte versuchen Sie es erneut.",
  notAdmin: "Dieser Bereich steht nur Administratoren Ihrer Firma offen.",
  requests: "Offene Anfragen",
  requestLine: "{who} bittet um Freigabe einer zurückgehaltenen Mail",
  checkInPortal: "Im Portal prüfen",
  noRequests: "Keine offenen Anfragen",
  noRequestsHint: "Neue Anfragen erscheinen hier.",
  devices: "Geräte mit der App",
  approve: "Freigeben",
  block: "Sperren",
  blockTitle: "Gerät von {email} sperren?",
  blockText: "Die Anmeldung endet sofort, gespeicherte Mails und Schlüssel werden beim nächsten Kontakt vom Gerät gelöscht.",
  noDevices: "Keine Geräte angemeldet.",
  policy: "Vorgaben für die App",
  deviceApproval: "Neue Geräte erst nach Freigabe zulassen",
  keyIssue: "Sealpost-Zertifikate an Geräte ausgeben",
  keyIssueHint: "Dafür ist die Anmeldung mit zweitem Faktor nötig.",
  deviceDecrypt: "Mails erst auf dem Gerät entschlüsseln",
  deviceDecryptTitle: "Mails erst auf dem Gerät entschlüsseln?",
  deviceDecryptText:
    "Mails an Nutzer der App bleiben dann bis auf das Gerät verschlüsselt. Der Server kann sie nicht mehr lesen, etwa für die Suche oder die Prüfung auf Schadsoftware.",
  switchOn: "Einschalten",
  scanEncrypted: "Verschlüsselte Mails trotzdem prüfen",
  privateAccounts: "Private Konten in der App",
  crashReports: "Absturzberichte zulassen",
  updates: "Updates",
  stable: "Stabil",
  early: "Vorabversion",
  portal: "Alles Weitere im Portal",
} as const;

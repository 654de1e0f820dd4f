// The line under the recipients that tells how the mail will leave, the
// own-protection lines and the texts about missing certificates. No DOM.

import { domainOf } from "./iban-logic";
import type { Level, Method } from "./levels-logic";

export const BANK_DETAILS = "Bankverbindung erkannt, deshalb mindestens Vertraulich.";
export const LEVEL_LOCKED = "Gilt nicht, solange auf diesem Gerät signiert oder verschlüsselt wird.";
export const NO_OWN_CERTIFICATE = "Für diesen Absender liegt kein Zertifikat vor.";
export const CERTIFICATE_PRESENT = "Zertifikat vorhanden";
export const NO_CERTIFICATE_CHIP = "Kein Zertifikat zum Verschlüsseln";

export type Preview = Record<string, { status?: unknown; method?: unknown }>;
export type OwnProtection = { sign: boolean; encrypt: boolean };

/** Addresses trimmed, lower-cased, without duplicates, in their order. */
export function normalizedAddresses(addresses: readonly string[]): string[] {
  return [...new Set(addresses.map((a) => a.trim().toLowerCase()).filter((a) => a !== ""))];
}

/** The preview entry of an address (the server's keys compared trimmed and lower-cased). */
function previewOf(preview: Preview, address: string): { status?: unknown; method?: unknown } | undefined {
  const key = address.trim().toLowerCase();
  const found = Object.keys(preview).find((k) => k.trim().toLowerCase() === key);
  return found === undefined ? undefined : preview[found];
}

/** Reached end to end: encrypted by certificate or key. */
export function endToEnd(preview: Preview, address: string): boolean {
  const entry = previewOf(preview, address);
  return entry?.status === "encrypted" && (entry.method === "smime" || entry.method === "pgp");
}

export function ownProtectionLine(own: OwnProtection): string | null {
  if (own.sign && own.encrypt) return "Wird auf diesem Gerät signiert und verschlüsselt.";
  if (own.encrypt) return "Wird auf diesem Gerät verschlüsselt.";
  if (own.sign) return "Wird auf diesem Gerät signiert.";
  return null;
}

const METHOD_LINES: Record<Method, string> = {
  smime: "Geht mit dem Zertifikat der Empfänger verschlüsselt hinaus.",
  pgp: "Geht mit dem PGP-Schlüssel der Empfänger verschlüsselt hinaus.",
  pdf_password: "Geht als PDF mit Kennwort hinaus.",
  portal: "Geht über das Nachrichtenportal hinaus.",
};

export type RouteInput = {
  external: boolean;
  senderEmail: string;
  recipients: readonly string[];
  level: Level;
  method?: Method;
  own: OwnProtection;
  preview: Preview | null;
  bankDetails: boolean;
};

/** The route line, or null when none is shown. */
export function routeLine(input: RouteInput): string | null {
  const recipients = normalizedAddresses(input.recipients);
  if (input.external || recipients.length === 0) return null;
  const line = routeText(input, recipients);
  if (!input.bankDetails) return line;
  return line ? `${BANK_DETAILS} ${line}` : BANK_DETAILS;
}

function routeText(input: RouteInput, recipients: string[]): string | null {
  if (input.level === "strict") {
    const own = domainOf(input.senderEmail);
    const inside = recipients.filter((r) => domainOf(r) === own).length;
    return `Empfänger: ${recipients.length - inside} über das Nachrichtenportal, ${inside} in Ihrer Firma. Läuft nach 30 Tagen ab.`;
  }
  const ownLine = ownProtectionLine(input.own);
  if (ownLine) return ownLine;
  if (input.method) return METHOD_LINES[input.method];
  const preview = input.preview ?? {};
  const e2e = recipients.filter((r) => endToEnd(preview, r)).length;
  if (input.level === "confidential") return `Empfänger: ${e2e} direkt verschlüsselt, ${recipients.length - e2e} über das Nachrichtenportal.`;
  if (!input.preview) return null;
  const previewed = recipients.filter((r) => previewOf(preview, r) !== undefined);
  if (previewed.length === 0) return null;
  const reached = previewed.filter((r) => endToEnd(preview, r)).length;
  if (reached === previewed.length) return `Geht direkt verschlüsselt an ${reached} Empfänger.`;
  if (reached === 0) return null;
  return "Nicht alle Empfänger haben ein Zertifikat. Wählen Sie „Vertraulich“, um zu verschlüsseln.";
}

/** The text about recipients without a trustworthy certificate, or null when none is missing. */
export function missingCertificateText(missing: readonly string[]): string | null {
  const list = normalizedAddresses(missing);
  if (list.length === 0) return null;
  const advice = list.length === 1 ? "Öffnen Sie eine signierte Mail dieser Person" : "Öffnen Sie eine signierte Mail von jeder dieser Personen";
  return `Für ${list.join(", ")} liegt kein vertrauenswürdiges Zertifikat vor. ${advice} und wählen Sie dort „Zertifikat vertrauen“.`;
}

/** Whether an address is in a list of addresses, compared trimmed and lower-cased. */
export function listed(list: readonly string[], address: string): boolean {
  const key = address.trim().toLowerCase();
  return list.some((a) => a.trim().toLowerCase() === key);
}

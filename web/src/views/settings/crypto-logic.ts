// The tab "Verschlüsselung": the state of the server's certificate, the own
// certificates and OpenPGP keys on this device as the native side lists them,
// what a chosen file is sent as, and the texts of a fetch's outcome.

import { base64FromBytes } from "../../lib/api";

export type ServerCert = { kind: "cert"; subject: string; validTo: string } | { kind: "none" } | { kind: "unavailable" };

export type DeviceCert = {
  fingerprint: string;
  subject: string;
  email: string;
  /** Unix seconds (0 when the entry has no end, as keys have none). */
  validTo: number;
  kind: "pgp" | "smime";
  /** Kept only for reading old mail. */
  retired: boolean;
};

function isRecord(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

function text(value: unknown): string {
  return typeof value === "string" ? value : "";
}

/** The server certificate state from the answer of `sealpost.status` (null: the call failed). */
export function readServerCert(answer: unknown): ServerCert {
  if (!isRecord(answer)) return { kind: "unavailable" };
  const cert = answer.certificate;
  if (!isRecord(cert)) return { kind: "none" };
  return { kind: "cert", subject: text(cert.subject), validTo: text(cert.validTo) };
}

/** The entries of `certs/list`; anything without a fingerprint is left out. */
export function readDeviceCerts(answer: unknown): DeviceCert[] {
  const list = isRecord(answer) && Array.isArray(answer.certificates) ? answer.certificates : [];
  return list.filter(isRecord).flatMap((entry) => {
    const fingerprint = text(entry.fingerprint);
    if (fingerprint === "") return [];
    return [
      {
        fingerprint,
        subject: text(entry.subject),
        email: text(entry.email),
        validTo: typeof entry.validTo === "number" && Number.isFinite(entry.validTo) ? entry.validTo : 0,
        kind: entry.kind === "pgp" ? "pgp" : "smime",
        retired: entry.retired === true,
      },
    ];
  });
}

/** Whether an S/MIME certificate that signs today is on the device. */
export function hasCurrentCert(entries: readonly DeviceCert[], now: Date): boolean {
  return entries.some((e) => e.kind === "smime" && !e.retired && e.validTo * 1000 > now.getTime());
}

/** "Aus Sealpost holen" leads while no current certificate is here and no file is being chosen. */
export function fetchIsMain(entries: readonly DeviceCert[], choosing: boolean, now: Date): boolean {
  return !choosing && !hasCurrentCert(entries, now);
}

export const ACCEPTED_FILES = ".p12,.pfx,.asc,.pgp,.gpg";

/** Armoured OpenPGP keys travel as text; everything else is a PKCS#12 file. */
export function isKeyFile(name: string): boolean {
  return /\.(asc|pgp|gpg)$/i.test(name);
}

export type ImportBody = { asc: string; password: string } | { p12: string; password: string };

/** The body of `certs/import` for a chosen file: a key's armour as text, any other file's bytes as base64. */
export async function importBody(file: Pick<File, "name" | "text" | "arrayBuffer">, password: string): Promise<ImportBody> {
  if (isKeyFile(file.name)) return { asc: await file.text(), password };
  return { p12: base64FromBytes(new Uint8Array(await file.arrayBuffer())), password };
}

/** The date of a certificate's end: day, short month and year. */
export function validToDate(date: Date): string {
  return date.toLocaleDateString("de-DE", { day: "numeric", month: "short", year: "numeric" });
}

/** The second line of a device entry. */
export function entryState(entry: DeviceCert): string {
  if (entry.retired) return "Gesperrt. Nur noch zum Lesen alter Mails.";
  if (entry.kind === "pgp") return "PGP-Schlüssel";
  return `gültig bis ${validToDate(new Date(entry.validTo * 1000))}`;
}

const FETCH_ERRORS: Record<string, string> = {
  mfa_required: "Bitte melden Sie sich erneut an und bestätigen Sie mit dem Code aus der Authenticator-App.",
  policy_off: "Ihre Firma gibt Zertifikate nicht an Geräte aus.",
  forbidden: "Dieses Gerät ist nicht freigegeben.",
};
const FETCH_FAILED = "Das Zertifikat ließ sich nicht holen.";

/** What a fetch from the server says, and whether the list is to be read again. */
export function fetchOutcome(answer: unknown): { text: string; reload: boolean } {
  if (!isRecord(answer)) return { text: FETCH_FAILED, reload: false };
  if (answer.ok === true) {
    const added = typeof answer.added === "number" ? answer.added > 0 : answer.added === true;
    return added ? { text: "Das Zertifikat liegt jetzt auf diesem Gerät.", reload: true } : { text: "Für Ihr Postfach liegt kein Zertifikat vor.", reload: false };
  }
  const error = text(answer.error);
  return { text: Object.hasOwn(FETCH_ERRORS, error) ? FETCH_ERRORS[error] : FETCH_FAILED, reload: false };
}

/** A refusal of `certs/import` that has its own text: an OpenPGP key without its primary part. */
export function importRefusal(answer: unknown): "primaryMissing" | null {
  const error = answer !== null && typeof answer === "object" ? (answer as { error?: unknown }).error : undefined;
  return error === "primary_missing" ? "primaryMissing" : null;
}

// The tab "Verschlüsselung": the state of the server's certificate, the own
// certificates and OpenPGP keys on this device as the native side lists them,
// what a chosen file is sent as, and the texts of a fetch's outcome.

import { base64FromBytes } from "../../lib/api";
import { fillPlaceholders, textLocale } from "../../lib/texts/texts";
import { settingsTexts } from "./texts";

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

/** The date of a certificate's end: day, short month and year, in the page's language. */
export function validToDate(date: Date): string {
  return date.toLocaleDateString(textLocale, { day: "numeric", month: "short", year: "numeric" });
}

/** The second line of a device entry. */
export function entryState(entry: DeviceCert): string {
  const t = settingsTexts().crypto;
  if (entry.retired) return t.retired;
  if (entry.kind === "pgp") return t.pgpKey;
  return fillPlaceholders(t.validTo, { date: validToDate(new Date(entry.validTo * 1000)) });
}


/** What a fetch from the server says, and whether the list is to be read again. */
export function fetchOutcome(answer: unknown): { text: string; reload: boolean } {
  const t = settingsTexts().crypto;
  if (!isRecord(answer)) return { text: t.fetchFailed, reload: false };
  if (answer.ok === true) {
    const added = typeof answer.added === "number" ? answer.added > 0 : answer.added === true;
    return added ? { text: t.fetched, reload: true } : { text: t.noneForMailbox, reload: false };
  }
  const error = text(answer.error);
  return { text: Object.hasOwn(t.fetchErrors, error) ? t.fetchErrors[error as keyof typeof t.fetchErrors] : t.fetchFailed, reload: false };
}

/** A refusal of `certs/import` that has its own text: an OpenPGP key without its primary part. */
export function importRefusal(answer: unknown): "primaryMissing" | null {
  const error = answer !== null && typeof answer === "object" ? (answer as { error?: unknown }).error : undefined;
  return error === "primary_missing" ? "primaryMissing" : null;
}

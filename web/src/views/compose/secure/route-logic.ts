// The line under the recipients that tells how the mail will leave, the
// own-protection lines and the texts about missing certificates. No DOM.

import { domainOf } from "./iban-logic";
import { fillPlaceholders } from "../../../lib/texts/texts";
import { composeTexts, type ComposeTexts } from "../texts";
import type { Level, Method } from "./levels-logic";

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

export function ownProtectionLine(own: OwnProtection, t: ComposeTexts = composeTexts()): string | null {
  if (own.sign && own.encrypt) return t.secure.ownSignEncrypt;
  if (own.encrypt) return t.secure.ownEncrypt;
  if (own.sign) return t.secure.ownSign;
  return null;
}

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
export function routeLine(input: RouteInput, t: ComposeTexts = composeTexts()): string | null {
  const recipients = normalizedAddresses(input.recipients);
  if (input.external || recipients.length === 0) return null;
  const line = routeText(input, recipients, t);
  if (!input.bankDetails) return line;
  return line ? `${t.secure.bankDetails} ${line}` : t.secure.bankDetails;
}

function routeText(input: RouteInput, recipients: string[], t: ComposeTexts): string | null {
  const s = t.secure;
  if (input.level === "strict") {
    const own = domainOf(input.senderEmail);
    const inside = recipients.filter((r) => domainOf(r) === own).length;
    return fillPlaceholders(s.strictRoute, { outside: recipients.length - inside, inside });
  }
  const ownLine = ownProtectionLine(input.own, t);
  if (ownLine) return ownLine;
  if (input.method) return s.methodLines[input.method];
  const preview = input.preview ?? {};
  const e2e = recipients.filter((r) => endToEnd(preview, r)).length;
  if (input.level === "confidential") return fillPlaceholders(s.confidentialRoute, { direct: e2e, portal: recipients.length - e2e });
  if (!input.preview) return null;
  const previewed = recipients.filter((r) => previewOf(preview, r) !== undefined);
  if (previewed.length === 0) return null;
  const reached = previewed.filter((r) => endToEnd(preview, r)).length;
  if (reached === previewed.length) return fillPlaceholders(s.allDirect, { n: reached });
  if (reached === 0) return null;
  return s.notAllCertificates;
}

/** The text about recipients without a trustworthy certificate, or null when none is missing. */
export function missingCertificateText(missing: readonly string[], t: ComposeTexts = composeTexts()): string | null {
  const list = normalizedAddresses(missing);
  if (list.length === 0) return null;
  return fillPlaceholders(list.length === 1 ? t.secure.missingOne : t.secure.missingMany, { list: list.join(", ") });
}

/** Whether an address is in a list of addresses, compared trimmed and lower-cased. */
export function listed(list: readonly string[], address: string): boolean {
  const key = address.trim().toLowerCase();
  return list.some((a) => a.trim().toLowerCase() === key);
}

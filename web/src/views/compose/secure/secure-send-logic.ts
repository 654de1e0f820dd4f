// What decides a protected send: the company's confirmation of unencrypted
// mail, the certificate check of own signing and encrypting, and the texts
// of the native send path's failures. No DOM.

import type { ConfirmRule, Policy } from "./chooser-logic";
import { domainOf } from "./iban-logic";
import type { Level, Method } from "./levels-logic";
import { missingCertificateText, normalizedAddresses, NO_OWN_CERTIFICATE, type Preview } from "./route-logic";

export const UNENCRYPTED_CONFIRM = {
  title: "Ohne Verschlüsselung senden?",
  text: "Diese Mail geht unverschlüsselt hinaus. Ihre Firma bittet in diesem Fall um eine Bestätigung.",
  action: "Trotzdem senden",
} as const;

export type ConfirmInput = {
  level: Level;
  method?: Method;
  policy: Policy | null;
  attachments: number;
  recipients: readonly string[];
  preview: Preview | null;
};

function ruleMatches(rule: ConfirmRule, input: ConfirmInput): boolean {
  switch (rule.type) {
    case "always_match":
      return true;
    case "has_attachment":
      return input.attachments > 0;
    case "no_route_encryption": {
      const preview = input.preview;
      if (!preview) return true;
      const status = new Map(Object.entries(preview).map(([k, v]) => [k.trim().toLowerCase(), v?.status]));
      return !normalizedAddresses(input.recipients).every((r) => status.get(r) === "encrypted");
    }
    case "recipient_domain": {
      const domains = new Set(rule.domains.map((d) => d.trim().toLowerCase()));
      return input.recipients.some((r) => domains.has(domainOf(r)));
    }
  }
}

/** Whether the user must confirm that the mail leaves unencrypted. */
export function needsUnencryptedConfirm(input: ConfirmInput): boolean {
  const policy = input.policy;
  if (input.level !== "normal" || !policy || input.method || !policy.confirmUnencrypted) return false;
  return policy.confirmRules.length === 0 || policy.confirmRules.some((r) => ruleMatches(r, input));
}

export type CertCheck = { own: boolean; missing: string[] };

/** The `certs/check` answer read; null for no answer. */
export function readCertCheck(answer: unknown): CertCheck | null {
  if (typeof answer !== "object" || answer === null) return null;
  const a = answer as { own?: unknown; missing?: unknown };
  const missing = Array.isArray(a.missing) ? a.missing.filter((m): m is string => typeof m === "string") : [];
  return { own: a.own === true, missing: normalizedAddresses(missing) };
}

const SEND_TEXTS: Record<string, string> = {
  no_certificate: NO_OWN_CERTIFICATE,
  attachment: "Ein Anhang ließ sich nicht laden.",
  build: "Die Mail ließ sich nicht erstellen.",
  protect: "Die Mail ließ sich nicht verschlüsseln.",
  upload: "Die Mail ließ sich nicht übertragen.",
  refused: "Der Server hat die Mail abgelehnt.",
  server: "Die Mail wurde nicht gesendet.",
};

/** Before a protected send: the text that stops it, or null. A missing answer counts as a failed server. */
export function certProblem(check: CertCheck | null, encrypt: boolean): string | null {
  if (!check) return SEND_TEXTS.server;
  if (!check.own) return NO_OWN_CERTIFICATE;
  return encrypt ? missingCertificateText(check.missing) : null;
}

export type SmimeSendOutcome = { ok: true; queued: boolean } | { ok: false; text: string; missing: string[] };

/** The `smime/send` answer read; no answer counts as "server". */
export function readSmimeSend(answer: unknown): SmimeSendOutcome {
  const a = (typeof answer === "object" && answer !== null ? answer : { error: "server" }) as { ok?: unknown; error?: unknown; missing?: unknown; queued?: unknown };
  if (a.ok === true) return { ok: true, queued: a.queued === true };
  const code = typeof a.error === "string" ? a.error : "server";
  if (code === "missing") {
    const missing = normalizedAddresses(Array.isArray(a.missing) ? a.missing.filter((m): m is string => typeof m === "string") : []);
    return { ok: false, text: missingCertificateText(missing) ?? SEND_TEXTS.server, missing };
  }
  return { ok: false, text: SEND_TEXTS[code] ?? SEND_TEXTS.server, missing: [] };
}

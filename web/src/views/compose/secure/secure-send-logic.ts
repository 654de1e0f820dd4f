// What decides a protected send: the company's confirmation of unencrypted
// mail, the certificate check of own signing and encrypting, and the texts
// of the native send path's failures. No DOM.

import type { ConfirmRule, Policy } from "./chooser-logic";
import { domainOf } from "./iban-logic";
import type { Level, Method } from "./levels-logic";
import { composeTexts, type ComposeTexts } from "../texts";
import { missingCertificateText, normalizedAddresses, type Preview } from "./route-logic";

/** The question before a send that leaves without encryption. */
export function unencryptedConfirm(t: ComposeTexts = composeTexts()): { title: string; text: string; action: string } {
  return { title: t.secure.unencryptedTitle, text: t.secure.unencryptedText, action: t.secure.unencryptedAction };
}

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

/** Before a protected send: the text that stops it, or null. A missing answer counts as a failed server. */
export function certProblem(check: CertCheck | null, encrypt: boolean, t: ComposeTexts = composeTexts()): string | null {
  if (!check) return t.secure.sendErrors.server;
  if (!check.own) return t.secure.noOwnCertificate;
  return encrypt ? missingCertificateText(check.missing, t) : null;
}

export type SmimeSendOutcome = { ok: true; queued: boolean } | { ok: false; text: string; missing: string[] };

/** The `smime/send` answer read; no answer counts as "server". */
export function readSmimeSend(answer: unknown, t: ComposeTexts = composeTexts()): SmimeSendOutcome {
  const texts: Record<string, string> = { ...t.secure.sendErrors, no_certificate: t.secure.noOwnCertificate };
  const a = (typeof answer === "object" && answer !== null ? answer : { error: "server" }) as { ok?: unknown; error?: unknown; missing?: unknown; queued?: unknown };
  if (a.ok === true) return { ok: true, queued: a.queued === true };
  const code = typeof a.error === "string" ? a.error : "server";
  if (code === "missing") {
    const missing = normalizedAddresses(Array.isArray(a.missing) ? a.missing.filter((m): m is string => typeof m === "string") : []);
    return { ok: false, text: missingCertificateText(missing, t) ?? texts.server, missing };
  }
  return { ok: false, text: Object.hasOwn(texts, code) ? texts[code] : texts.server, missing: [] };
}

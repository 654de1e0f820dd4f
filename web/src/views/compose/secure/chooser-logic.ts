// The company policy for protected delivery and the method chooser: which
// methods are offered, which work for these recipients, which one is
// recommended, the PDF modes and the password checklist. No DOM.

import type { PasswordProblem, PasswordRules } from "../../../lib/passwords";
import type { Method, PdfMode } from "./levels-logic";
import { fillPlaceholders } from "../../../lib/texts/texts";
import { composeTexts, type ComposeTexts } from "../texts";
import { normalizedAddresses } from "./route-logic";

export type ConfirmRule = { type: "always_match" | "has_attachment" | "no_route_encryption" | "recipient_domain"; domains: string[] };

export type Policy = {
  methods: Partial<Record<Method, Record<string, unknown>>>;
  signRule: string;
  confirmUnencrypted: boolean;
  confirmRules: ConfirmRule[];
};

const record = (v: unknown): Record<string, unknown> => (typeof v === "object" && v !== null && !Array.isArray(v) ? (v as Record<string, unknown>) : {});

/** The `sp.policy` answer read strictly: unknown methods and rule types are left out. */
export function readPolicy(answer: unknown): Policy {
  const a = record(answer);
  const methods: Policy["methods"] = {};
  for (const [name, value] of Object.entries(record(a.methods))) {
    if ((name === "smime" || name === "pgp" || name === "pdf_password" || name === "portal") && value && typeof value === "object") methods[name] = record(value);
  }
  const rules = Array.isArray(a.confirm_rules) ? a.confirm_rules : [];
  const confirmRules: ConfirmRule[] = [];
  for (const r of rules) {
    const type = record(r).type;
    if (type !== "always_match" && type !== "has_attachment" && type !== "no_route_encryption" && type !== "recipient_domain") continue;
    const domains = record(r).domains;
    confirmRules.push({ type, domains: Array.isArray(domains) ? domains.filter((d): d is string => typeof d === "string") : [] });
  }
  return { methods, signRule: typeof a.sign_rule === "string" ? a.sign_rule : "", confirmUnencrypted: a.confirm_unencrypted_send === true, confirmRules };
}

export function hasMethods(policy: Policy | null): boolean {
  return !!policy && Object.keys(policy.methods).length > 0;
}

export type MethodChoice = { method: Method; enabled: boolean; confirmed: boolean; reason: string | null; recommended: boolean };

const ORDER: Method[] = ["smime", "pgp", "pdf_password", "portal"];

/** The offered methods in their order, judged by the `sp.check` answer for these recipients. */
export function methodChoices(policy: Policy, check: unknown, recipients: readonly string[], t: ComposeTexts = composeTexts()): MethodChoice[] {
  const s = t.secure;
  const caps = record(check);
  const addresses = normalizedAddresses(recipients);
  const choices: MethodChoice[] = ORDER.filter((m) => policy.methods[m]).map((method) => {
    if (method !== "smime" && method !== "pgp") return { method, enabled: true, confirmed: false, reason: null, recommended: false };
    const cap = record(caps[method]);
    if (policy.signRule === "onlysign" && cap.can_sign !== true) return { method, enabled: false, confirmed: false, reason: s.noOwn[method], recommended: false };
    const byAddress = record(cap.recipients);
    const canEncrypt = new Set(Object.entries(byAddress).filter(([, v]) => record(v).can_encrypt === true).map(([k]) => k.trim().toLowerCase()));
    const missing = addresses.filter((a) => !canEncrypt.has(a));
    if (missing.length > 0) return { method, enabled: false, confirmed: false, reason: fillPlaceholders(s.noRecipientKey[method], { list: missing.join(", ") }), recommended: false };
    return { method, enabled: true, confirmed: true, reason: null, recommended: false };
  });
  const pick =
    choices.find((c) => (c.method === "smime" || c.method === "pgp") && c.confirmed && c.enabled) ??
    choices.find((c) => (c.method === "pdf_password" || c.method === "portal") && c.enabled) ??
    choices.find((c) => c.enabled);
  if (pick) {
    pick.recommended = true;
    pick.reason = s.recommendedReason[pick.method];
  }
  return choices;
}

/** The PDF modes the policy allows (a mode not set to false counts as allowed) and the one chosen at first. */
export function pdfModes(policy: Policy, current: PdfMode | undefined): { modes: PdfMode[]; initial: PdfMode } {
  const pdf = record(policy.methods.pdf_password);
  const modes = (["self_service", "preshared"] as const).filter((m) => pdf[m] !== false);
  const initial = current && modes.includes(current) ? current : modes.includes("self_service") ? "self_service" : "preshared";
  return { modes, initial };
}

/** The company's password rules for a protected PDF. */
export function pdfPasswordRules(policy: Policy): PasswordRules {
  const p = record(record(policy.methods.pdf_password).password_policy);
  const min = typeof p.min_length === "number" && Number.isFinite(p.min_length) ? Math.max(1, Math.floor(p.min_length)) : 1;
  return { minLength: min, upper: p.require_uppercase === true, lower: p.require_lowercase === true, number: p.require_numbers === true, special: p.require_special === true };
}

export function emailDelivery(policy: Policy): boolean {
  return record(policy.methods.pdf_password).email_delivery === true;
}

/** The checklist of the required rules, each with whether the password meets it. */
export function passwordChecklist(rules: PasswordRules, problems: readonly PasswordProblem[], t: ComposeTexts = composeTexts()): { label: string; ok: boolean }[] {
  const c = t.secure.checklist;
  const items: [PasswordProblem, boolean, string][] = [
    ["length", true, fillPlaceholders(c.length, { n: rules.minLength })],
    ["upper", rules.upper, c.upper],
    ["lower", rules.lower, c.lower],
    ["number", rules.number, c.number],
    ["special", rules.special, c.special],
  ];
  return items.filter(([, required]) => required).map(([key, , label]) => ({ label, ok: !problems.includes(key) }));
}

// The server account's filter rules and blocked senders apart from the page:
// the rule form and its editing steps, completeness, the server's refusals,
// the folder choice, and the blocked senders made of rules and the sender
// check's blocked list.

import { blockRules, type MailRule } from "../mail/actions-logic";
import { BLOCK_RULE_PREFIX } from "../mail/rule-names";
import type { Mailbox } from "../mail/mailboxes";
import { fillPlaceholders } from "../../lib/texts/texts";
import { settingsTexts } from "./texts";

export type ConditionField = "from" | "to" | "subject" | "body" | "thread" | "size";
export type RuleCondition = { field: Exclude<ConditionField, "size">; value: string } | { field: "size"; kb: number };
export type ActionType = "move" | "markRead" | "flag" | "forward" | "delete" | "stop";
export type RuleAction =
  | { type: "move"; folder: string }
  | { type: "forward"; to: string }
  | { type: "markRead" | "flag" | "delete" | "stop" };

export type ServerRule = {
  id: string;
  name: string;
  enabled: boolean;
  match: "all" | "any";
  conditions: RuleCondition[];
  actions: RuleAction[];
};

export const MAX_RULE_NAME = 80;
export const MAX_STEPS = 10;
export const MAX_VALUE = 200;
export const NEW_SIZE_KB = 1024;


/** A new rule: on, all conditions, "from" with no value, move without a folder. */
export function newRule(id: string): ServerRule {
  return { id, name: "", enabled: true, match: "all", conditions: [{ field: "from", value: "" }], actions: [{ type: "move", folder: "" }] };
}

/** Whether a rule can be saved: a name, and every condition and action filled in. */
export function ruleComplete(rule: ServerRule): boolean {
  if (rule.name.trim() === "" || rule.conditions.length === 0 || rule.actions.length === 0) return false;
  const conditionsFilled = rule.conditions.every((c) => (c.field === "size" ? c.kb > 0 : c.value.trim() !== ""));
  const actionsFilled = rule.actions.every((a) => (a.type === "move" ? a.folder !== "" : a.type === "forward" ? a.to.trim() !== "" : true));
  return conditionsFilled && actionsFilled;
}

/** The text of a refused write: the reply's `error` with its `rule` and `to` filled in. */
export function ruleErrorText(answer: unknown): string {
  const a = answer !== null && typeof answer === "object" ? (answer as Record<string, unknown>) : {};
  const errors: Record<string, string> = settingsTexts().rules.errors;
  const key = typeof a.error === "string" && a.error !== "failed" && a.error !== "incomplete" && Object.hasOwn(errors, a.error) ? a.error : "failed";
  const fill = (v: unknown) => (typeof v === "string" ? v : "");
  return fillPlaceholders(errors[key], { rule: fill(a.rule), to: fill(a.to) });
}

/** Whether the rule in the editor differs from the rule as it was opened. */
export function ruleChanged(rule: ServerRule, opened: ServerRule): boolean {
  return JSON.stringify(rule) !== JSON.stringify(opened);
}

/** The list after saving a rule: an existing id replaced in place, a new one appended; the name trimmed. */
export function withRule(rules: readonly ServerRule[], rule: ServerRule): ServerRule[] {
  const saved = { ...rule, name: rule.name.trim() };
  const at = rules.findIndex((r) => r.id === rule.id);
  return at < 0 ? [...rules, saved] : rules.map((r, i) => (i === at ? saved : r));
}

/** The list with a rule swapped with its upper (-1) or lower (+1) neighbour; null at the edge. */
export function movedRule(rules: readonly ServerRule[], index: number, by: -1 | 1): ServerRule[] | null {
  const other = index + by;
  if (index < 0 || index >= rules.length || other < 0 || other >= rules.length) return null;
  const out = [...rules];
  [out[index], out[other]] = [out[other], out[index]];
  return out;
}

/** The list with one rule switched on or off. */
export function toggledRule(rules: readonly ServerRule[], id: string, enabled: boolean): ServerRule[] {
  return rules.map((r) => (r.id === id ? { ...r, enabled } : r));
}

/** The list without one rule. */
export function withoutRule(rules: readonly ServerRule[], id: string): ServerRule[] {
  return rules.filter((r) => r.id !== id);
}

/** The list after an accepted write: the rules the server gives back, else those sent. */
export function adoptedRules(answer: Record<string, unknown>, sent: ServerRule[]): ServerRule[] {
  return Array.isArray(answer.rules) ? (answer.rules as ServerRule[]) : sent;
}

export type AdminForward = { to: string; keepCopy: boolean };

/** The rules and the administrator's forwarding of a mail settings reply; null when it is no settings object. */
export function rulesSettings(answer: unknown): { rules: ServerRule[]; adminForward: AdminForward | null } | null {
  if (answer === null || typeof answer !== "object" || Array.isArray(answer)) return null;
  const a = answer as { rules?: unknown; adminForward?: unknown };
  const forward = a.adminForward !== null && typeof a.adminForward === "object" ? (a.adminForward as { to?: unknown; keepCopy?: unknown }) : {};
  return {
    rules: Array.isArray(a.rules) ? (a.rules as ServerRule[]) : [],
    adminForward: typeof forward.to === "string" && forward.to !== "" ? { to: forward.to, keepCopy: forward.keepCopy === true } : null,
  };
}

/** The line about the administrator's forwarding of incoming mail. */
export function adminForwardText(forward: AdminForward): string {
  const t = settingsTexts().rules;
  return fillPlaceholders(forward.keepCopy ? t.adminForwardCopy : t.adminForward, { to: forward.to });
}

// --- editing steps ---------------------------------------------------------

/** The fields offered for a condition; "thread" only for one that already has it. */
export function fieldsFor(condition: RuleCondition): ConditionField[] {
  const fields: ConditionField[] = ["from", "to", "subject", "body", "size"];
  return condition.field === "thread" ? ["thread", ...fields] : fields;
}

/** A condition switched to another field: size starts at 1,024 KB, the others empty. */
export function withField(field: ConditionField): RuleCondition {
  return field === "size" ? { field, kb: NEW_SIZE_KB } : { field, value: "" };
}

/** A typed size in KB: a whole number of at least 1. */
export function sizeKb(typed: string): number {
  const n = Math.floor(Number(typed));
  return Number.isFinite(n) && n >= 1 ? n : 1;
}

/** An action switched to another type: move gets an empty folder, forward an empty address. */
export function withType(type: ActionType): RuleAction {
  if (type === "move") return { type, folder: "" };
  if (type === "forward") return { type, to: "" };
  return { type };
}

/** The rule with one condition replaced. */
export function withCondition(rule: ServerRule, index: number, condition: RuleCondition): ServerRule {
  return { ...rule, conditions: rule.conditions.map((c, i) => (i === index ? condition : c)) };
}

/** The rule with one action replaced. */
export function withAction(rule: ServerRule, index: number, action: RuleAction): ServerRule {
  return { ...rule, actions: rule.actions.map((a, i) => (i === index ? action : a)) };
}

export function addCondition(rule: ServerRule): ServerRule {
  if (rule.conditions.length >= MAX_STEPS) return rule;
  return { ...rule, conditions: [...rule.conditions, { field: "subject", value: "" }] };
}

export function addAction(rule: ServerRule): ServerRule {
  if (rule.actions.length >= MAX_STEPS) return rule;
  return { ...rule, actions: [...rule.actions, { type: "flag" }] };
}

/** The rule without one condition; the last one stays. */
export function removeCondition(rule: ServerRule, index: number): ServerRule {
  if (rule.conditions.length <= 1) return rule;
  return { ...rule, conditions: rule.conditions.filter((_, i) => i !== index) };
}

/** The rule without one action; the last one stays. */
export function removeAction(rule: ServerRule, index: number): ServerRule {
  if (rule.actions.length <= 1) return rule;
  return { ...rule, actions: rule.actions.filter((_, i) => i !== index) };
}

// --- folder choice ---------------------------------------------------------

const MAX_PARENTS = 10;

/**
 * The folders a move action offers, sorted by label: role folders by their
 * catalog name, others by their name, a child after its parents' labels and
 * " / ", following parents up to 10 levels (a loop ends there too).
 */
export function folderChoices(mailboxes: readonly Mailbox[], roleNames: Readonly<Record<string, string>>): { id: string; label: string }[] {
  const byId = new Map(mailboxes.map((m) => [m.id, m]));
  const own = (m: Mailbox) => (m.role && Object.hasOwn(roleNames, m.role) ? roleNames[m.role] : m.name);
  const label = (m: Mailbox) => {
    const parts = [own(m)];
    let parent = m.parentId ? byId.get(m.parentId) : undefined;
    for (let level = 0; parent && level < MAX_PARENTS; level++) {
      parts.unshift(own(parent));
      parent = parent.parentId ? byId.get(parent.parentId) : undefined;
    }
    return parts.join(" / ");
  };
  const collator = new Intl.Collator();
  return mailboxes.map((m) => ({ id: m.id, label: label(m) })).sort((a, b) => collator.compare(a.label, b.label));
}

// --- blocked senders ---------------------------------------------------------

export { BLOCK_RULE_PREFIX };

/** The address a blocked-sender rule blocks: one "from" condition, named after its value; else null. */
export function blockedBy(rule: ServerRule): string | null {
  if (rule.conditions.length !== 1) return null;
  const c = rule.conditions[0];
  return c.field === "from" && rule.name === BLOCK_RULE_PREFIX + c.value ? c.value : null;
}

export type BlockedEntry = { email: string; ruleId: string | null; listed: boolean };

/** The blocked senders: those of rules, then those of the sender check's list not yet named (ignoring case). */
export function blockedEntries(rules: readonly ServerRule[], blockedList: readonly string[]): BlockedEntry[] {
  const out: BlockedEntry[] = [];
  const seen = new Map<string, BlockedEntry>();
  const listed = new Set(blockedList.map((a) => a.toLowerCase()));
  for (const rule of rules) {
    const email = blockedBy(rule);
    if (email === null || seen.has(email.toLowerCase())) continue;
    const entry = { email, ruleId: rule.id, listed: listed.has(email.toLowerCase()) };
    seen.set(email.toLowerCase(), entry);
    out.push(entry);
  }
  for (const email of blockedList) {
    if (seen.has(email.toLowerCase())) continue;
    const entry = { email, ruleId: null, listed: true };
    seen.set(email.toLowerCase(), entry);
    out.push(entry);
  }
  return out;
}

const BLOCK_ADDRESS = /^[^\s@<>"']+@[^\s@<>"']+\.[^\s@<>"']{2,}$/;

/** A typed address to block, trimmed and lower-cased; null when it is not a full address. */
export function blockAddress(typed: string): string | null {
  const address = typed.trim().toLowerCase();
  return BLOCK_ADDRESS.test(address) ? address : null;
}

/**
 * The rules after blocking an address: null when it is already listed
 * (accepted without a write), else the list with a new blocked-sender rule.
 */
export function rulesBlocking(rules: readonly ServerRule[], entries: readonly BlockedEntry[], address: string, junkId: string | undefined, id: string): ServerRule[] | null {
  if (entries.some((e) => e.email.toLowerCase() === address)) return null;
  // A blocked-sender rule is written the way the mail view's block action writes it.
  return blockRules(rules as unknown as MailRule[], address, junkId, id).rules as unknown as ServerRule[];
}

/**
 * The junk folder found in a `Mailbox/get` answer: its id, or undefined when
 * the mailbox list truly has none; null when the lookup failed or gave no
 * list, so that nothing is written on a guess.
 */
export function junkLookup(list: unknown): { id: string | undefined } | null {
  if (!Array.isArray(list)) return null;
  const junk = (list as { id?: unknown; role?: unknown }[]).find((b) => b !== null && typeof b === "object" && b.role === "junk");
  return { id: typeof junk?.id === "string" ? junk.id : undefined };
}

/** The rules without the blocked-sender rule of an entry; null when it has none. */
export function rulesUnblocking(rules: readonly ServerRule[], entry: BlockedEntry): ServerRule[] | null {
  return entry.ruleId === null ? null : rules.filter((r) => r.id !== entry.ruleId);
}

// The other accounts the view can switch to, and the inbox of every account
// in one list: what is asked for, how the answers are read and joined.

import type { JmapCallTriple, JmapResults } from "../../lib/api";
import { LIST_PROPERTIES, PAGE_SIZE, type ListState, type MailEntry } from "./list-engine";
import { mailTexts, type MailTexts } from "./texts";

/** The account part of a unified entry's id for the own account. */
export const OWN_ACCOUNT_KEY = "eigen";
export const ACCOUNTS_AT_MOST = 25;

/** Another account: a shared mailbox, or one at another provider (id "ext:…"). */
export type OtherAccount = { id: string; name: string; label: string; unread: number };

/** The accounts of GET `/api/accounts`: its `accounts` list, the first 25 well-formed entries. */
export function readAccounts(answer: unknown): OtherAccount[] {
  const list = answer !== null && typeof answer === "object" ? (answer as { accounts?: unknown }).accounts : undefined;
  if (!Array.isArray(list)) return [];
  const out: OtherAccount[] = [];
  for (const item of list) {
    if (out.length === ACCOUNTS_AT_MOST) break;
    if (item === null || typeof item !== "object") continue;
    const { id, name, label, unread } = item as Record<string, unknown>;
    if (typeof id !== "string" || id === "" || out.some((a) => a.id === id)) continue;
    out.push({
      id,
      name: typeof name === "string" ? name : id,
      label: typeof label === "string" ? label : "",
      unread: typeof unread === "number" && Number.isFinite(unread) ? unread : 0,
    });
  }
  return out;
}

/** External accounts are listed under "Weitere Konten", the others under "Geteilte Postfächer". */
export function isExternal(account: OtherAccount): boolean {
  return account.id.startsWith("ext:");
}

/** An account's unread inbox count, and for another account its identities for the label. */
export function accountStatusCalls(other: boolean): JmapCallTriple[] {
  const calls: JmapCallTriple[] = [
    ["Mailbox/query", { filter: { role: "inbox" } }, "q"],
    ["Mailbox/get", { "#ids": { resultOf: "q", name: "Mailbox/query", path: "/ids" }, properties: ["unreadEmails"] }, "m"],
  ];
  if (other) calls.push(["Identity/get", {}, "i"]);
  return calls;
}

type IdentityLike = { email?: unknown; name?: unknown };

/** The identity of an account: the one whose address is the account's name (any case), else the first. */
export function accountIdentity<T extends IdentityLike>(identities: readonly T[], accountName: string): T | undefined {
  const wanted = accountName.toLowerCase();
  return identities.find((i) => typeof i.email === "string" && i.email.toLowerCase() === wanted) ?? identities[0];
}

/** The inbox's unread count and the identity's display name as the label. */
export function accountStatus(results: JmapResults, accountName: string): { unread: number; label: string } {
  const box = (results.get("m")?.args.list as { unreadEmails?: unknown }[] | undefined)?.[0];
  const identities = results.get("i")?.args.list;
  const identity = Array.isArray(identities) ? accountIdentity(identities as IdentityLike[], accountName) : undefined;
  return {
    unread: typeof box?.unreadEmails === "number" ? box.unreadEmails : 0,
    label: typeof identity?.name === "string" ? identity.name.trim() : "",
  };
}

/** What a row of the unified inbox names as its account: the label, else the name. */
export function accountTitle(account: string | null | undefined, accounts: readonly OtherAccount[], t: MailTexts = mailTexts()): string {
  if (account === null || account === undefined) return t.ownMailbox;
  const found = accounts.find((a) => a.id === account);
  return found ? found.label || found.name : account;
}

export function inboxQueryCalls(): JmapCallTriple[] {
  return [["Mailbox/query", { filter: { role: "inbox" } }, "b"]];
}

/** The newest 50 mails of an inbox. */
export function newestInboxCalls(inboxId: string): JmapCallTriple[] {
  return [
    ["Email/query", { filter: { inMailbox: inboxId }, sort: [{ property: "receivedAt", isAscending: false }], limit: PAGE_SIZE }, "q"],
    ["Email/get", { "#ids": { resultOf: "q", name: "Email/query", path: "/ids" }, properties: LIST_PROPERTIES }, "g"],
  ];
}

/** The id of a mail in the unified inbox: the account (or "eigen"), ":" and the mail id. */
export function unifiedId(account: string | null, mailId: string): string {
  return `${account ?? OWN_ACCOUNT_KEY}:${mailId}`;
}

/** One account's mails relabelled for the unified inbox. */
export function relabel(entries: readonly MailEntry[], account: string | null): MailEntry[] {
  return entries.map((e) => ({ ...e, id: unifiedId(account, e.id), mailId: e.id, mailboxAccount: account }));
}

/** The answers of every account joined newest first; null when every account failed. */
export function joinInboxes(parts: readonly (MailEntry[] | null)[]): ListState | null {
  if (parts.length === 0 || parts.every((p) => p === null)) return null;
  const entries = parts
    .flatMap((p) => p ?? [])
    .sort((a, b) => Date.parse(b.receivedAt) - Date.parse(a.receivedAt));
  return { entries, pinned: new Set(), queried: entries.length, total: entries.length, threadCounts: {} };
}

type Call = (calls: JmapCallTriple[], account: string | null) => Promise<JmapResults>;

/** One account's newest inbox mails, relabelled; null when its inbox cannot be read. */
async function inboxOf(call: Call, account: string | null): Promise<MailEntry[] | null> {
  try {
    const found = (await call(inboxQueryCalls(), account)).get("b")?.args.ids;
    const inboxId = Array.isArray(found) && typeof found[0] === "string" ? found[0] : null;
    if (inboxId === null) return null;
    const answer = await call(newestInboxCalls(inboxId), account);
    const ids = answer.get("q")?.args.ids;
    const list = answer.get("g")?.args.list;
    if (!Array.isArray(ids) || !Array.isArray(list)) return null;
    const byId = new Map((list as MailEntry[]).map((e) => [e.id, e]));
    return relabel(ids.map((id) => byId.get(id)).filter((e): e is MailEntry => e !== undefined), account);
  } catch {
    return null;
  }
}

/** The unified inbox of the own account and the others; null when every account failed. */
export async function loadUnifiedInbox(call: Call, accounts: readonly string[]): Promise<ListState | null> {
  const parts = await Promise.all([null, ...accounts].map((account) => inboxOf(call, account)));
  return joinInboxes(parts);
}

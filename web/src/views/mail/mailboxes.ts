// The mailboxes of an account as the folder pane shows them: role folders
// first under their own names, the rest as a tree, the team notes never.

import type { JmapCallTriple } from "../../lib/api";
import { mailTexts } from "./texts";

export type Mailbox = {
  id: string;
  name: string;
  role?: string | null;
  parentId?: string | null;
  totalEmails?: number;
  unreadEmails?: number;
  sortOrder?: number;
};

/** A folder's name as the page shows it: the page language's name of its role, else its own name. */
export function folderName(box: Pick<Mailbox, "name" | "role">, roleNames: Readonly<Record<string, string>>): string {
  const role = box.role ?? "";
  return role && Object.prototype.hasOwnProperty.call(roleNames, role) ? roleNames[role] : box.name;
}


export const ROLES = ["inbox", "snoozed", "drafts", "sent", "archive", "junk", "trash"] as const;
export type Role = (typeof ROLES)[number];

/** The team notes' own mailbox, which the tree never shows. */
export const TEAM_NOTES = "Quelmar Team-Notizen";
export const PENDING_ARCHIVE = "__archive_pending__";

export const MAILBOX_PROPERTIES = ["id", "name", "role", "parentId", "totalEmails", "unreadEmails", "sortOrder"] as const;

export function mailboxCalls(): JmapCallTriple[] {
  return [
    ["Mailbox/get", { properties: MAILBOX_PROPERTIES }, "m"],
    ["Identity/get", {}, "i"],
    ["Quota/get", {}, "q"],
  ];
}

/** The first mailbox of a role. */
export function roleMailbox(mailboxes: readonly Mailbox[], role: string): Mailbox | undefined {
  return mailboxes.find((m) => m.role === role);
}

/** The archive: its role mailbox, else a top-level "Archiv"/"Archive"/"Archief", else a placeholder. */
export function archiveFolder(mailboxes: readonly Mailbox[]): Mailbox | undefined {
  const byRole = roleMailbox(mailboxes, "archive");
  if (byRole) return byRole;
  const named = mailboxes.find((m) => !m.role && !m.parentId && ["archiv", "archive", "archief"].includes(m.name.trim().toLowerCase()));
  if (named) return named;
  if (mailboxes.length === 0) return undefined;
  return { id: PENDING_ARCHIVE, name: mailTexts().folders.archive, role: "archive", totalEmails: 0, unreadEmails: 0 };
}

export type FolderNode = { mailbox: Mailbox; role?: Role; depth: number; children: FolderNode[] };

function bySortOrder(a: Mailbox, b: Mailbox): number {
  return (a.sortOrder ?? 0) - (b.sortOrder ?? 0) || a.name.localeCompare(b.name);
}

/**
 * The folder tree: the first mailbox of each known role at the top in role
 * order, then the other mailboxes by sort order and name, nested by parent.
 * A mailbox whose parent is unknown stands at the top; a parent chain that
 * loops is cut where it returns, so every mailbox appears exactly once.
 */
export function folderTree(mailboxes: readonly Mailbox[]): FolderNode[] {
  const shown = mailboxes.filter((m) => m.name !== TEAM_NOTES);
  const byId = new Map(shown.map((m) => [m.id, m]));
  const roleIds = new Set<string>();
  const top: FolderNode[] = [];
  for (const role of ROLES) {
    const m = roleMailbox(shown, role);
    if (m && !roleIds.has(m.id)) {
      roleIds.add(m.id);
      top.push({ mailbox: m, role, depth: 0, children: [] });
    }
  }
  const rest = shown.filter((m) => !roleIds.has(m.id));
  // A parent counts when it is known and following parents from it never comes back to the mailbox.
  const parentOf = (m: Mailbox): string | null => {
    const parent = m.parentId;
    if (!parent || !byId.has(parent)) return null;
    const seen = new Set<string>();
    for (let at: string | null | undefined = parent; at && byId.has(at) && !seen.has(at); at = byId.get(at)?.parentId) {
      if (at === m.id) return null;
      seen.add(at);
    }
    return parent;
  };
  const children = new Map<string | null, Mailbox[]>();
  for (const m of rest) {
    const parent = parentOf(m);
    children.set(parent, [...(children.get(parent) ?? []), m]);
  }
  const build = (m: Mailbox, depth: number, role?: Role): FolderNode => ({
    mailbox: m,
    role,
    depth,
    children: (children.get(m.id) ?? []).sort(bySortOrder).map((c) => build(c, depth + 1)),
  });
  const roots = top.map((n) => build(n.mailbox, 0, n.role));
  return [...roots, ...(children.get(null) ?? []).sort(bySortOrder).map((m) => build(m, 0))];
}

/** The tree as the pane lists it, depth first. */
export function flattenTree(nodes: readonly FolderNode[]): FolderNode[] {
  const out: FolderNode[] = [];
  const walk = (list: readonly FolderNode[]) => {
    for (const n of list) {
      out.push(n);
      walk(n.children);
    }
  };
  walk(nodes);
  return out;
}

/** The quota worth showing: octets of the account, else any octets; only with a hard limit. */
export function quotaOf(list: readonly Record<string, unknown>[]): { used: number; limit: number } | null {
  const octets = list.filter((q) => q.resourceType === "octets");
  const chosen = octets.find((q) => q.scope === "account") ?? octets[0];
  if (!chosen || typeof chosen.hardLimit !== "number") return null;
  return { used: typeof chosen.used === "number" ? chosen.used : 0, limit: chosen.hardLimit };
}

/** The share of the quota bar: at least 1 % when anything is used. */
export function quotaShare(quota: { used: number; limit: number }): number {
  if (quota.limit <= 0) return 100;
  const share = Math.min(100, (quota.used / quota.limit) * 100);
  return quota.used > 0 ? Math.max(1, share) : 0;
}

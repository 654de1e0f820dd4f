// What the mail actions send, apart from the page: the thread expansion of a
// collapsed list, moves and their undo in chunks of 200 with each mail's own
// previous mailboxes, the block rule, the unsubscribe target and the texts.

import { OUTBOX_ACCOUNT, type JmapCallTriple, type JmapResults } from "../../lib/api";
import { writeChunks } from "./folder-ops";
import type { MailEntry } from "./list-engine";
import { flattenTree, folderTree, type Mailbox } from "./mailboxes";
import { BLOCK_RULE_PREFIX } from "./rule-names";
import { fillPlaceholders, pluralText } from "../../lib/texts/texts";
import { mailTexts, type MailTexts } from "./texts";

type Call = (calls: JmapCallTriple[]) => Promise<JmapResults>;
type Boxes = Record<string, boolean>;

/**
 * Whether an action on these mails covers the rest of their threads: only
 * when the list shows one row per conversation (a list of drafts or search
 * hits shows every mail, and an action there hits only the chosen ones), and
 * only for rows whose thread holds more than one mail or an unknown count.
 */
export function threadsToExpand(collapsed: boolean, ids: readonly string[], entries: readonly MailEntry[], threadCounts: Readonly<Record<string, number>>): string[] {
  if (!collapsed) return [];
  const chosen = new Set(ids);
  const threads = new Set<string>();
  for (const entry of entries) {
    if (!chosen.has(entry.id) || !entry.threadId) continue;
    const count = threadCounts[entry.threadId];
    if (count === undefined || count > 1) threads.add(entry.threadId);
  }
  return [...threads];
}

/** The calls reading the mails of threads with their mailboxes. */
export function threadCalls(threadIds: readonly string[]): JmapCallTriple[] {
  return [
    ["Thread/get", { ids: threadIds }, "t"],
    ["Email/get", { "#ids": { resultOf: "t", name: "Thread/get", path: "/list/*/emailIds" }, properties: ["id", "mailboxIds"] }, "g"],
  ];
}

/** The chosen ids and the other thread mails in the current mailbox, with the mailboxes each was in. */
export function expandedTargets(ids: readonly string[], found: readonly { id?: unknown; mailboxIds?: unknown }[], mailboxId: string | null): { ids: string[]; boxes: Map<string, Boxes> } {
  const out = [...ids];
  const seen = new Set(ids);
  const boxes = new Map<string, Boxes>();
  for (const mail of found) {
    if (typeof mail.id !== "string" || typeof mail.mailboxIds !== "object" || mail.mailboxIds === null) continue;
    const own = mail.mailboxIds as Boxes;
    boxes.set(mail.id, { ...own });
    if (seen.has(mail.id) || mailboxId === null || !own[mailboxId]) continue;
    seen.add(mail.id);
    out.push(mail.id);
  }
  return { ids: out, boxes };
}

/**
 * The mailboxes each mail was in before a move: what the server said while
 * expanding, else the listed entry's own (a search or a list of several
 * mailboxes holds mails of many), else the open mail's, else the current
 * mailbox.
 */
export function previousMailboxes(
  ids: readonly string[],
  known: ReadonlyMap<string, Boxes>,
  entries: readonly MailEntry[],
  openMail: { id: string; mailboxIds?: Boxes } | null,
  currentMailboxId: string | null,
): Map<string, Boxes> {
  const listed = new Map(entries.map((e) => [e.id, e.mailboxIds]));
  const out = new Map<string, Boxes>();
  for (const id of ids) {
    const own = known.get(id) ?? listed.get(id) ?? (openMail?.id === id ? openMail.mailboxIds : undefined);
    if (own && Object.keys(own).length > 0) out.set(id, { ...own });
    else if (currentMailboxId) out.set(id, { [currentMailboxId]: true });
  }
  return out;
}

/** One `Email/set` per 200 mails moving them to the target (marked as junk for the junk mailbox). */
export function moveCalls(ids: readonly string[], target: string, junk: boolean): JmapCallTriple[][] {
  const patch: Record<string, unknown> = { mailboxIds: { [target]: true } };
  if (junk) patch["keywords/$junk"] = true;
  return writeChunks(ids).map((chunk) => [["Email/set", { update: Object.fromEntries(chunk.map((id) => [id, patch])) }, "s"]]);
}

/** The undo of a move: every mail back into its own mailboxes, the junk mark taken off after a junk move. */
export function undoMoveCalls(previous: ReadonlyMap<string, Boxes>, wasJunk: boolean): JmapCallTriple[][] {
  return writeChunks([...previous.keys()]).map((chunk) => [
    [
      "Email/set",
      {
        update: Object.fromEntries(
          chunk.map((id) => {
            const patch: Record<string, unknown> = { mailboxIds: previous.get(id) };
            if (wasJunk) patch["keywords/$junk"] = null;
            return [id, patch];
          }),
        ),
      },
      "s",
    ],
  ]);
}

/** Runs chunked calls one after the other; gives the ids the server updated or destroyed. */
export async function runChunks(call: Call, chunks: readonly JmapCallTriple[][]): Promise<string[]> {
  const done: string[] = [];
  for (const calls of chunks) {
    const result = (await call(calls)).get("s")?.args;
    const destroyed = Array.isArray(result?.destroyed) ? result.destroyed : [];
    const taken = [...destroyed, ...Object.keys((result?.updated as object | null) ?? {})];
    done.push(...taken.filter((id): id is string => typeof id === "string"));
  }
  return done;
}

/**
 * Runs chunked moves one after the other; gives each mail the server moved
 * with the id it has now. A mailbox of another provider names a mail by its
 * folder, so a moved mail's answer carries its new id; the page's own server
 * keeps ids and answers null.
 */
export async function runMoves(call: Call, chunks: readonly JmapCallTriple[][]): Promise<{ placed: Map<string, string>; queued: boolean }> {
  const placed = new Map<string, string>();
  let queued = false;
  for (const calls of chunks) {
    const args = (await call(calls)).get("s")?.args;
    // The outbox kept the change for the server that is away.
    if (args?.accountId === OUTBOX_ACCOUNT) queued = true;
    const updated = args?.updated;
    if (typeof updated !== "object" || updated === null) continue;
    for (const [id, change] of Object.entries(updated as Record<string, unknown>)) {
      const now = typeof change === "object" && change !== null ? (change as { id?: unknown }).id : undefined;
      placed.set(id, typeof now === "string" && now !== "" ? now : id);
    }
  }
  return { placed, queued };
}

/** Where each moved mail was before, under the id it has now. */
export function undoTargets(previous: ReadonlyMap<string, Boxes>, placed: ReadonlyMap<string, string>): Map<string, Boxes> {
  const out = new Map<string, Boxes>();
  for (const [id, boxes] of previous) {
    const now = placed.get(id);
    if (now !== undefined) out.set(now, boxes);
  }
  return out;
}

/** Whether deleting moves into the trash or destroys (in the trash, or without one). */
export function deleteEffect(trashId: string | undefined, mailboxIds: readonly (string | null)[]): "trash" | "destroy" {
  return trashId !== undefined && !mailboxIds.includes(trashId) ? "trash" : "destroy";
}

export type MailRule = {
  id: string;
  name: string;
  enabled: boolean;
  match: "all" | "any";
  conditions: { field: string; value: string }[];
  actions: { type: string; folder?: string }[];
};

const BASE36 = "0123456789abcdefghijklmnopqrstuvwxyz";

/** 8 random base-36 characters. */
export function ruleId(random: (bytes: Uint8Array) => Uint8Array = (b) => crypto.getRandomValues(b)): string {
  return Array.from(random(new Uint8Array(8)), (b) => BASE36[b % 36]).join("");
}

/** The rules after blocking a sender: unchanged when its blocked-sender rule exists, else with the rule appended. */
export function blockRules(rules: readonly MailRule[], address: string, junkId: string | undefined, id: string): { rules: MailRule[]; added: boolean } {
  const name = BLOCK_RULE_PREFIX + address;
  if (rules.some((r) => r?.name === name)) return { rules: [...rules], added: false };
  const actions = junkId ? [{ type: "move", folder: junkId }, { type: "stop" }] : [{ type: "delete" }];
  return { rules: [...rules, { id, name, enabled: true, match: "all", conditions: [{ field: "from", value: address }], actions }], added: true };
}

export type Unsubscribe = { kind: "web"; url: string } | { kind: "mail"; to: string; subject: string; body: string } | null;

const PLAIN_ADDRESS = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;

/** Where unsubscribing goes: the first https address, else the first http one, else the first mailto with an address. */
export function unsubscribeTarget(urls: readonly string[]): Unsubscribe {
  const web = urls.find((u) => /^https:\/\//i.test(u)) ?? urls.find((u) => /^http:\/\//i.test(u));
  if (web) return { kind: "web", url: web };
  for (const u of urls) {
    if (!/^mailto:/i.test(u)) continue;
    const rest = u.slice(7);
    const q = rest.indexOf("?");
    let to: string;
    try {
      to = decodeURIComponent(q < 0 ? rest : rest.slice(0, q));
    } catch {
      continue;
    }
    if (!PLAIN_ADDRESS.test(to)) continue;
    const params = new URLSearchParams(q < 0 ? "" : rest.slice(q + 1));
    return { kind: "mail", to, subject: params.get("subject") ?? "unsubscribe", body: params.get("body") ?? "" };
  }
  return null;
}

/** The file name of a mail forwarded as attachment: the subject without path and control characters, at most 80, ".eml". */
export function attachedMailName(subject: string | null | undefined, t: MailTexts = mailTexts()): string {
  const base = subject?.trim() ? subject : t.noSubject;
  return `${base.replace(/[\\/:*?"<>|\u0000-\u001f\u007f]/g, "_").slice(0, 80)}.eml`; // eslint-disable-line no-control-regex
}

/** A new task named after the mail, linked to it when it is the own account's (`mailId`). */
export function taskFromMailPath(subject: string | null | undefined, mailId: string | null): string {
  const query = new URLSearchParams({ neu: "1", titel: subject ?? "" });
  if (mailId !== null) query.set("mail", mailId);
  return `/tasks?${query.toString()}`;
}

/** A new event named after the mail. */
export function eventFromMailPath(subject: string | null | undefined): string {
  return `/calendar?${new URLSearchParams({ neu: "1", titel: subject ?? "" }).toString()}`;
}

/** The notice after a move. */
export function movedText(count: number, folder: string, t: MailTexts = mailTexts()): string {
  return fillPlaceholders(pluralText(count, t.actionTexts.moved), { folder });
}

/** The notice after moving into the trash. */
export function trashedText(count: number, t: MailTexts = mailTexts()): string {
  return pluralText(count, t.actionTexts.trashed);
}

/** The question before destroying. */
export function destroyQuestion(count: number, t: MailTexts = mailTexts()): string {
  return pluralText(count, t.actionTexts.destroyQuestion);
}

/** The notice after destroying. */
export function destroyedText(count: number, t: MailTexts = mailTexts()): string {
  return pluralText(count, t.actionTexts.destroyed);
}

/** The notice after a read change. */
export function readText(count: number, read: boolean, t: MailTexts = mailTexts()): string {
  return pluralText(count, read ? t.actionTexts.markedRead : t.actionTexts.markedUnread);
}

/** The calls reading the sends still waiting on the server. */
export function scheduledCalls(): JmapCallTriple[] {
  return [
    ["EmailSubmission/query", { filter: { undoStatus: "pending" } }, "sq"],
    ["EmailSubmission/get", { "#ids": { resultOf: "sq", name: "EmailSubmission/query", path: "/ids" }, properties: ["emailId", "sendAt"] }, "sg"],
  ];
}

/** Mail id → its waiting submission, from the answer of `scheduledCalls`. */
export function scheduledSends(list: unknown): Map<string, { submissionId: string; sendAt: string }> {
  const out = new Map<string, { submissionId: string; sendAt: string }>();
  for (const s of Array.isArray(list) ? (list as { id?: unknown; emailId?: unknown; sendAt?: unknown }[]) : []) {
    if (typeof s?.id === "string" && typeof s.emailId === "string") out.set(s.emailId, { submissionId: s.id, sendAt: typeof s.sendAt === "string" ? s.sendAt : "" });
  }
  return out;
}

/** Not sending after all: the submissions cancelled, then the mails back in drafts. */
export function cancelScheduledCalls(sends: ReadonlyMap<string, { submissionId: string }>, draftsId: string): { cancel: JmapCallTriple; back: JmapCallTriple } {
  const update = Object.fromEntries([...sends.values()].map((s) => [s.submissionId, { undoStatus: "canceled" }]));
  const mails = Object.fromEntries([...sends.keys()].map((id) => [id, { mailboxIds: { [draftsId]: true }, "keywords/$draft": true }]));
  return { cancel: ["EmailSubmission/set", { update }, "c"], back: ["Email/set", { update: mails }, "s"] };
}

/** The move dialog's choices: every mailbox but the current one, in tree order, filtered by a part of the name. */
export function moveChoices(mailboxes: readonly Mailbox[], currentId: string | null, filter: string, nameOf: (box: Mailbox) => string): { mailbox: Mailbox; depth: number }[] {
  const q = filter.trim().toLowerCase();
  return flattenTree(folderTree(mailboxes))
    .filter((n) => n.mailbox.id !== currentId && (q === "" || nameOf(n.mailbox).toLowerCase().includes(q)))
    .map((n) => ({ mailbox: n.mailbox, depth: n.depth }));
}

/** The move dialog's title. */
export function moveTitle(count: number, t: MailTexts = mailTexts()): string {
  return pluralText(count > 1 ? count : 1, t.actionTexts.moveTitle);
}

/** The key of a conversation: the first reference, else the first message id. */
export function conversationKey(mail: { messageId?: string[] | null; references?: string[] | null }): string | null {
  return mail.references?.[0] ?? mail.messageId?.[0] ?? null;
}

/** The rules with one that sends new answers of a conversation to the trash. */
export function ignoreRules(rules: readonly MailRule[], subject: string | null | undefined, key: string, trashId: string, id: string, t: MailTexts = mailTexts()): MailRule[] {
  const name = fillPlaceholders(t.actionTexts.ignoreRule, { subject: (subject?.trim() ? subject : t.noSubject).slice(0, 60) });
  return [...rules, { id, name, enabled: true, match: "all", conditions: [{ field: "thread", value: key }], actions: [{ type: "move", folder: trashId }, { type: "stop" }] }];
}

/** The ids of found mails whose From address is the given one (any case). */
export function fromSender(found: readonly { id?: unknown; from?: unknown }[], address: string): string[] {
  const wanted = address.trim().toLowerCase();
  return found
    .filter((m) => typeof m.id === "string" && Array.isArray(m.from) && (m.from as { email?: unknown }[]).some((a) => typeof a?.email === "string" && a.email.toLowerCase() === wanted))
    .map((m) => m.id as string);
}

/** A row follows the finger once it moved more than 12 px sideways and more than twice as far sideways as vertically. */
export const SWIPE_START_PX = 12;
/** A released row acts when it moved more than 90 px. */
export const SWIPE_ACT_PX = 90;
/** Holding a row this long on a touch screen toggles its selection. */
export const LONG_PRESS_MS = 450;

export function swipeFollows(dx: number, dy: number): boolean {
  return Math.abs(dx) > SWIPE_START_PX && Math.abs(dx) > 2 * Math.abs(dy);
}

/** The side a released row acts on, if any. */
export function swipeSide(dx: number): "left" | "right" | null {
  if (dx < -SWIPE_ACT_PX) return "left";
  if (dx > SWIPE_ACT_PX) return "right";
  return null;
}

export type RowAction = "archive" | "delete" | "read" | "unread" | "flag" | "unflag" | "snooze" | "window";

/**
 * What a swipe preference does to a row: archive only outside the archive,
 * read and flag toggle, snooze only for the own account; null when nothing.
 */
export function swipeRowAction(
  pref: "none" | "archive" | "delete" | "read" | "flag" | "snooze",
  row: { keywords?: Readonly<Record<string, boolean>>; inArchive: boolean; own: boolean; canSnooze: boolean },
): RowAction | null {
  switch (pref) {
    case "archive":
      return row.inArchive ? null : "archive";
    case "delete":
      return "delete";
    case "read":
      return row.keywords?.$seen ? "unread" : "read";
    case "flag":
      return row.keywords?.$flagged ? "unflag" : "flag";
    case "snooze":
      return row.own && row.canSnooze ? "snooze" : null;
    default:
      return null;
  }
}

/** What a quick action does to one mail: keywords set in step order, then a forward, else the archive, else only "Erledigt". */
export function quickPlan(steps: readonly string[], inArchive: boolean): { keywords: string[]; then: { forward: string } | "archive" | "done" } {
  const keywords: string[] = [];
  let forward: string | null = null;
  let archive = false;
  for (const step of steps) {
    if (step === "read") keywords.push("$seen");
    else if (step === "flag") keywords.push("$flagged");
    else if (step.startsWith("category:")) keywords.push(`qm-cat-${step.slice("category:".length)}`);
    else if (step.startsWith("forward:")) forward ??= step.slice("forward:".length);
    else if (step === "archive") archive = true;
  }
  const unique = [...new Set(keywords)];
  if (forward !== null) return { keywords: unique, then: { forward } };
  return { keywords: unique, then: archive && !inArchive ? "archive" : "done" };
}


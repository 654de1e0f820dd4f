// Folder operations without the page: every id of a mailbox in pages of 500,
// writes in chunks of 200, the question before a folder is emptied, and the
// write and outcome of creating or renaming a folder.

import type { JmapCallTriple, JmapResults } from "../../lib/api";
import { fillPlaceholders } from "../../lib/texts/texts";

export const ID_PAGE = 500;
export const WRITE_CHUNK = 200;

type Call = (calls: JmapCallTriple[]) => Promise<JmapResults>;

/**
 * Every mail id of a mailbox (and of the further filter), asked for in pages
 * of 500 from the position reached until a page comes back shorter than the
 * limit the server used (it may cap a page below the one asked for).
 */
export async function allMailIds(call: Call, mailboxId: string, filter: Record<string, unknown> = {}): Promise<string[]> {
  const ids: string[] = [];
  for (;;) {
    const answer = await call([["Email/query", { filter: { inMailbox: mailboxId, ...filter }, position: ids.length, limit: ID_PAGE }, "q"]]);
    const args = answer.get("q")?.args;
    const page = args?.ids;
    const list = Array.isArray(page) ? page.filter((id): id is string => typeof id === "string") : [];
    ids.push(...list);
    const limit = typeof args?.limit === "number" && args.limit > 0 ? Math.min(args.limit, ID_PAGE) : ID_PAGE;
    if (list.length === 0 || list.length < limit) return ids;
  }
}

/** Splits ids into the chunks one write may carry. */
export function writeChunks<T>(ids: readonly T[], size = WRITE_CHUNK): T[][] {
  const out: T[][] = [];
  for (let i = 0; i < ids.length; i += size) out.push(ids.slice(i, i + size));
  return out;
}

/** Runs `Email/set` with one patch for every id, 200 ids per batch; gives the ids the server took. */
export async function writeAll(call: Call, ids: readonly string[], change: "destroy" | Record<string, unknown>): Promise<string[]> {
  const done: string[] = [];
  for (const chunk of writeChunks(ids)) {
    const args = change === "destroy" ? { destroy: chunk } : { update: Object.fromEntries(chunk.map((id) => [id, change])) };
    const answer = await call([["Email/set", args, "s"]]);
    const result = answer.get("s")?.args;
    const taken = change === "destroy" ? result?.destroyed : Object.keys((result?.updated as object | null) ?? {});
    if (Array.isArray(taken)) done.push(...taken.filter((id): id is string => typeof id === "string"));
  }
  return done;
}

/**
 * What emptying or deleting a folder does with its mails: into the trash
 * when there is one (and the folder is not the trash), else gone for good;
 * the question says which.
 */
export function folderDeleteEffect(trashId: string | undefined, folderId: string): "trash" | "destroy" {
  return trashId !== undefined && trashId !== folderId ? "trash" : "destroy";
}

/**
 * The question before a folder is deleted. Its mails go to the trash only
 * when there is one; without it they are destroyed with the folder, and the
 * question says so instead of promising the trash.
 */
export function deleteFolderQuestion(
  name: string,
  count: number,
  effect: "trash" | "destroy",
  texts: { counted: string; question: string; toTrash: string; destroyForGood: string },
): string {
  const base = fillPlaceholders(texts.question, { name });
  if (count === 0) return `${base}.`;
  return `${base}, ${fillPlaceholders(effect === "trash" ? texts.toTrash : texts.destroyForGood, { count: texts.counted })}`;
}

/** A new folder (at the top when `parentId` is null) or a new name for one. */
export type FolderChange = { kind: "create"; name: string; parentId: string | null } | { kind: "rename"; id: string; name: string; before: string };

/**
 * The `Mailbox/set` call of a create or rename with the name trimmed; null
 * when there is nothing to write (an empty name, a rename to the same name).
 */
export function folderSetCall(change: FolderChange): JmapCallTriple | null {
  const name = change.name.trim();
  if (name === "") return null;
  if (change.kind === "create") return ["Mailbox/set", { create: { f: { name, parentId: change.parentId } } }, "s"];
  if (name === change.before) return null;
  return ["Mailbox/set", { update: { [change.id]: { name } } }, "s"];
}

/**
 * What went wrong with a create or rename: null when the server took it, else
 * its set-error (an empty one when the answer names the change nowhere).
 */
export function folderSetError(args: Record<string, unknown> | undefined, change: FolderChange): { type?: unknown } | null {
  const key = change.kind === "create" ? "f" : change.id;
  const done = (args?.[change.kind === "create" ? "created" : "updated"] ?? null) as Record<string, unknown> | null;
  if (done !== null && typeof done === "object" && key in done) return null;
  const refused = (args?.[change.kind === "create" ? "notCreated" : "notUpdated"] ?? null) as Record<string, unknown> | null;
  const error = refused !== null && typeof refused === "object" ? refused[key] : undefined;
  return error !== null && typeof error === "object" ? (error as { type?: unknown }) : {};
}

/** The most mails one folder export takes, and the most bytes they may have together. */
export const EXPORT_MAX_MAILS = 2_000;
export const EXPORT_MAX_BYTES = 500 * 1024 * 1024;

/** One mail of an export as `Email/get` gives it. */
export type ExportMail = { id: string; blobId: string; subject: string | null; size: number };

/**
 * The file name of an exported mail: its subject (else its id) with "\" "/"
 * ":" "*" "?" '"' "<" ">" "|" and control characters turned into "_", cut to
 * 80 characters, then ".eml".
 */
export function exportFileName(subject: string | null, id: string): string {
  const text = subject !== null && subject !== "" ? subject : id;
  // eslint-disable-next-line no-control-regex
  const clean = text.replace(/[\\/:*?"<>|\u0000-\u001f\u007f-\u009f]/g, "_");
  return `${Array.from(clean).slice(0, 80).join("")}.eml`;
}

export { uniqueFileNames } from "./attachments/names";

/** The mails of `Email/get` answers in the order of the ids asked for; ids the server did not give are left out. */
export async function exportMails(call: Call, ids: readonly string[]): Promise<ExportMail[]> {
  const found = new Map<string, ExportMail>();
  for (const chunk of writeChunks(ids)) {
    const answer = await call([["Email/get", { ids: chunk, properties: ["id", "blobId", "subject", "size"] }, "g"]]);
    const list = answer.get("g")?.args.list;
    for (const mail of Array.isArray(list) ? list : []) {
      if (mail === null || typeof mail !== "object") continue;
      const { id, blobId, subject, size } = mail as Record<string, unknown>;
      if (typeof id !== "string" || typeof blobId !== "string") continue;
      found.set(id, { id, blobId, subject: typeof subject === "string" ? subject : null, size: typeof size === "number" ? size : 0 });
    }
  }
  return ids.flatMap((id) => found.get(id) ?? []);
}

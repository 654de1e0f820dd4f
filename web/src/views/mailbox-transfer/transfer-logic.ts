// Mailbox import and export without the page: the import sources, the PST
// upload plan and its slices, the jobs' lines and the texts for refusals.

import { httpsAddress, putBytesForAnswer, workspaceOp, WorkspaceError } from "../../lib/api";
import { fillPlaceholders } from "../../lib/texts/texts";
import type { TransferTexts } from "./texts";

export const POLL_MS = 15_000;

export type SourceKey = "microsoft" | "google" | "ionos" | "strato" | "gmx" | "webde" | "icloud" | "other" | "file";

export type ImportSource = {
  key: SourceKey;
  kind: "microsoft" | "imap" | "file";
  /** The provider's brand name; "" where the catalog names the source. */
  brand: string;
  /** The provider's IMAP server; "" where the user types it. */
  host: string;
  appPassword: boolean;
};

export const IMPORT_SOURCES: readonly ImportSource[] = [
  { key: "microsoft", kind: "microsoft", brand: "Microsoft 365", host: "", appPassword: false },
  { key: "google", kind: "imap", brand: "Google", host: "imap.gmail.com", appPassword: true },
  { key: "ionos", kind: "imap", brand: "IONOS", host: "imap.ionos.de", appPassword: false },
  { key: "strato", kind: "imap", brand: "STRATO", host: "imap.strato.de", appPassword: false },
  { key: "gmx", kind: "imap", brand: "GMX", host: "imap.gmx.net", appPassword: false },
  { key: "webde", kind: "imap", brand: "WEB.DE", host: "imap.web.de", appPassword: false },
  { key: "icloud", kind: "imap", brand: "iCloud", host: "imap.mail.me.com", appPassword: true },
  { key: "other", kind: "imap", brand: "", host: "", appPassword: false },
  { key: "file", kind: "file", brand: "", host: "", appPassword: false },
];

/** A source's tile: the brand, or the catalog's name and detail for "other" and "file". */
export function sourceLabel(source: ImportSource, t: TransferTexts["importDialog"]): { name: string; detail: string } {
  if (source.key === "other") return { name: t.other, detail: t.otherDetail };
  if (source.key === "file") return { name: t.file, detail: t.fileDetail };
  return { name: source.brand, detail: "" };
}

/**
 * The source tiles are one radio group, one stop of the Tab key: the chosen
 * tile holds it, the first one while none is chosen.
 */
export function tileTabStop(chosen: SourceKey | null): SourceKey {
  return chosen ?? IMPORT_SOURCES[0].key;
}

/**
 * The tile an arrow key chooses from the tile `from`: the next one for Right
 * and Down, the one before for Left and Up, wrapping at the ends; null for
 * any other key.
 */
export function tileKeyTarget(key: string, from: SourceKey): SourceKey | null {
  const at = IMPORT_SOURCES.findIndex((s) => s.key === from);
  const count = IMPORT_SOURCES.length;
  if (at < 0) return null;
  if (key === "ArrowRight" || key === "ArrowDown") return IMPORT_SOURCES[(at + 1) % count].key;
  if (key === "ArrowLeft" || key === "ArrowUp") return IMPORT_SOURCES[(at - 1 + count) % count].key;
  return null;
}

/** The `import.imap` arguments, or null while something needed is missing. */
export function imapBody(source: ImportSource, typedHost: string, user: string, password: string): Record<string, unknown> | null {
  const host = source.key === "other" ? typedHost.trim() : source.host;
  if (source.kind !== "imap" || !host || !user.trim() || !password) return null;
  return { host, port: 993, security: "tls", user: user.trim(), password };
}

export type Slice = { part: number; start: number; end: number; percent: number };

export type UploadPlan = { id: string; slices: Slice[] };

/** A plan the file cannot be sent by. */
export class PlanError extends Error {
  constructor() {
    super("the upload plan does not fit the file");
    this.name = "PlanError";
  }
}

/**
 * The slices of a PST upload by the server's plan: `parts` slices of
 * `partBytes` (the last one shorter), each with the progress after it. A plan
 * whose parts do not cover the whole file would leave the import short
 * without anyone noticing, so it is refused.
 */
export function uploadPlan(answer: unknown, fileBytes: number): UploadPlan {
  const a = (answer ?? {}) as Record<string, unknown>;
  const id = typeof a.id === "string" || typeof a.id === "number" ? String(a.id) : "";
  const parts = a.parts;
  const partBytes = a.partBytes;
  if (!id || !Number.isSafeInteger(parts) || !Number.isSafeInteger(partBytes)) throw new PlanError();
  const count = parts as number;
  const size = partBytes as number;
  if (count < 1 || size < 1 || count * size < fileBytes) throw new PlanError();
  const slices: Slice[] = [];
  for (let n = 1; n <= count; n++) {
    const start = Math.min((n - 1) * size, fileBytes);
    slices.push({ part: n, start, end: Math.min(n * size, fileBytes), percent: Math.round((n / count) * 100) });
  }
  return { id, slices };
}

export function partPath(planId: string, part: number): string {
  return `/api/files/part?importJob=${encodeURIComponent(planId)}&part=${part}`;
}

/** The server calls of a PST upload; tests give their own. */
export type PstDeps = {
  workspace(op: string, data: Record<string, unknown>): Promise<unknown>;
  put(path: string, bytes: Blob): Promise<{ ok: boolean }>;
};

export const pagePstDeps: PstDeps = { workspace: workspaceOp, put: putBytesForAnswer };

/**
 * Sends a PST file by the server's plan: `import.pst`, then one PUT per
 * slice, each after the one before, with the progress after it; a slice the
 * server does not take stops the upload before `import.pstDone`.
 */
export async function sendPstFile(file: Pick<Blob, "size" | "slice"> & { name: string }, onProgress: (percent: number) => void, deps: PstDeps = pagePstDeps): Promise<void> {
  const plan = uploadPlan(await deps.workspace("import.pst", { fileName: file.name, fileBytes: file.size }), file.size);
  for (const slice of plan.slices) {
    const answer = await deps.put(partPath(plan.id, slice.part), file.slice(slice.start, slice.end));
    if (!answer.ok) throw new PlanError();
    onProgress(slice.percent);
  }
  await deps.workspace("import.pstDone", { id: plan.id });
}

const codeOf = (error: unknown): string => (error instanceof WorkspaceError ? error.code : "");

/** The text of a failed import: a refused sign-in, a file too large, else the generic failure. */
export function importErrorText(error: unknown, t: TransferTexts): string {
  const code = codeOf(error);
  if (code.startsWith("imap_")) return t.importDialog.errorLogin;
  if (code === "file_too_large") return t.importDialog.fileTooLarge;
  return t.failed;
}

export function exportErrorText(error: unknown, t: TransferTexts): string {
  return codeOf(error) === "already_running" ? t.exportDialog.alreadyRunning : t.failed;
}

const ACTIVE = new Set(["queued", "running", "uploading", "syncing"]);

export function isActive(status: string): boolean {
  return ACTIVE.has(status);
}

/** The catalog's text for an import job's status; "syncing" reads as running. */
function importStatusText(status: string, t: TransferTexts["importDialog"]["status"]): string {
  const key = status === "syncing" ? "running" : status;
  return Object.prototype.hasOwnProperty.call(t, key) ? t[key as keyof typeof t] : status;
}

export type ImportJob = { id: string; status: string; fileName: string; sourceMailbox: string; imapHost: string };
export type ExportJob = { id: string; format: string; createdAt: string; status: string; parts: number };

const str = (value: unknown): string => (typeof value === "string" ? value : "");
const idOf = (value: unknown): string => (typeof value === "string" || typeof value === "number" ? String(value) : "");

export function readImports(answer: unknown): { jobs: ImportJob[]; microsoft: boolean } {
  const a = (answer ?? {}) as Record<string, unknown>;
  const jobs = (Array.isArray(a.jobs) ? a.jobs : []).flatMap((value): ImportJob[] => {
    const j = (value ?? {}) as Record<string, unknown>;
    return idOf(j.id) ? [{ id: idOf(j.id), status: str(j.status), fileName: str(j.fileName), sourceMailbox: str(j.sourceMailbox), imapHost: str(j.imapHost) }] : [];
  });
  return { jobs, microsoft: a.microsoft === true };
}

export function readExports(answer: unknown): ExportJob[] {
  const a = (answer ?? {}) as Record<string, unknown>;
  return (Array.isArray(a.jobs) ? a.jobs : []).flatMap((value): ExportJob[] => {
    const j = (value ?? {}) as Record<string, unknown>;
    const parts = typeof j.parts === "number" && Number.isSafeInteger(j.parts) && j.parts > 0 ? j.parts : 0;
    return idOf(j.id) ? [{ id: idOf(j.id), format: str(j.format), createdAt: str(j.created_at), status: str(j.status), parts }] : [];
  });
}

export function importJobLine(job: ImportJob, t: TransferTexts): string {
  const what = job.fileName || job.sourceMailbox || job.imapHost;
  return `${what} · ${importStatusText(job.status, t.importDialog.status)}`;
}

export function exportStateText(status: string, t: TransferTexts): string {
  if (status === "completed") return t.exportDialog.done;
  return isActive(status) ? t.exportDialog.running : t.exportDialog.failed;
}

export function exportJobLine(job: ExportJob, formatDate: (d: Date) => string, t: TransferTexts): string {
  const created = new Date(job.createdAt);
  const date = Number.isNaN(created.getTime()) ? job.createdAt : formatDate(created);
  return `${job.format.toUpperCase()} · ${date} · ${exportStateText(job.status, t)}`;
}

/** The download buttons of a finished export: one per part. */
export function partButtons(job: ExportJob, t: TransferTexts): { part: number; label: string }[] {
  if (job.status !== "completed" || job.parts < 1) return [];
  if (job.parts === 1) return [{ part: 1, label: t.exportDialog.download }];
  return Array.from({ length: job.parts }, (_, i) => ({ part: i + 1, label: fillPlaceholders(t.exportDialog.part, { n: i + 1 }) }));
}

/**
 * Where an export part is fetched from. Only an absolute https address from
 * the server is followed; anything else is a failure.
 */
export function exportTarget(answer: unknown): string | null {
  return httpsAddress(((answer ?? {}) as { url?: unknown }).url) ?? null;
}

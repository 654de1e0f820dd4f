// Mailbox import and export without the page: the import sources, the PST
// upload plan and its slices, the jobs' lines and the texts for refusals.

import { httpsAddress, putBytesForAnswer, workspaceOp, WorkspaceError } from "../../lib/api";

export const GENERIC_ERROR = "Der Vorgang ist fehlgeschlagen. Bitte versuchen Sie es erneut.";
export const LOGIN_ERROR = "Die Anmeldung beim bisherigen Anbieter ist fehlgeschlagen. Bitte prüfen Sie Adresse und Kennwort.";
export const FILE_TOO_LARGE = "Die Datei ist zu groß.";
export const ALREADY_RUNNING = "Es läuft schon ein Export.";
export const STARTED = "Der Import läuft.";
export const POLL_MS = 15_000;

export type SourceKey = "microsoft" | "google" | "ionos" | "strato" | "gmx" | "webde" | "icloud" | "other" | "file";

export type ImportSource = {
  key: SourceKey;
  kind: "microsoft" | "imap" | "file";
  name: string;
  detail: string;
  /** The provider's IMAP server; "" where the user types it. */
  host: string;
  appPassword: boolean;
};

export const IMPORT_SOURCES: readonly ImportSource[] = [
  { key: "microsoft", kind: "microsoft", name: "Microsoft 365", detail: "", host: "", appPassword: false },
  { key: "google", kind: "imap", name: "Google", detail: "", host: "imap.gmail.com", appPassword: true },
  { key: "ionos", kind: "imap", name: "IONOS", detail: "", host: "imap.ionos.de", appPassword: false },
  { key: "strato", kind: "imap", name: "STRATO", detail: "", host: "imap.strato.de", appPassword: false },
  { key: "gmx", kind: "imap", name: "GMX", detail: "", host: "imap.gmx.net", appPassword: false },
  { key: "webde", kind: "imap", name: "WEB.DE", detail: "", host: "imap.web.de", appPassword: false },
  { key: "icloud", kind: "imap", name: "iCloud", detail: "", host: "imap.mail.me.com", appPassword: true },
  { key: "other", kind: "imap", name: "Anderer Anbieter", detail: "Mit Serveradresse", host: "", appPassword: false },
  { key: "file", kind: "file", name: "Datei", detail: "Outlook-Datei (PST)", host: "", appPassword: false },
];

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
    super(GENERIC_ERROR);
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

export function importErrorText(error: unknown): string {
  const code = codeOf(error);
  if (code.startsWith("imap_")) return LOGIN_ERROR;
  if (code === "file_too_large") return FILE_TOO_LARGE;
  return GENERIC_ERROR;
}

export function exportErrorText(error: unknown): string {
  return codeOf(error) === "already_running" ? ALREADY_RUNNING : GENERIC_ERROR;
}

const ACTIVE = new Set(["queued", "running", "uploading", "syncing"]);

export function isActive(status: string): boolean {
  return ACTIVE.has(status);
}

const IMPORT_STATUS: Record<string, string> = {
  queued: "Wartet",
  uploading: "Wird hochgeladen",
  running: "Läuft",
  syncing: "Läuft",
  completed: "Fertig",
  failed: "Fehlgeschlagen",
  cancelled: "Abgebrochen",
};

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

export function importJobLine(job: ImportJob): string {
  const what = job.fileName || job.sourceMailbox || job.imapHost;
  return `${what} · ${IMPORT_STATUS[job.status] ?? job.status}`;
}

export function exportStateText(status: string): string {
  if (status === "completed") return "fertig";
  return isActive(status) ? "läuft" : "fehlgeschlagen";
}

export function exportJobLine(job: ExportJob, formatDate: (d: Date) => string): string {
  const created = new Date(job.createdAt);
  const date = Number.isNaN(created.getTime()) ? job.createdAt : formatDate(created);
  return `${job.format.toUpperCase()} · ${date} · ${exportStateText(job.status)}`;
}

/** The download buttons of a finished export: one per part. */
export function partButtons(job: ExportJob): { part: number; label: string }[] {
  if (job.status !== "completed" || job.parts < 1) return [];
  if (job.parts === 1) return [{ part: 1, label: "Herunterladen" }];
  return Array.from({ length: job.parts }, (_, i) => ({ part: i + 1, label: `Teil ${i + 1}` }));
}

/**
 * Where an export part is fetched from. Only an absolute https address from
 * the server is followed; anything else is a failure.
 */
export function exportTarget(answer: unknown): string | null {
  return httpsAddress(((answer ?? {}) as { url?: unknown }).url) ?? null;
}

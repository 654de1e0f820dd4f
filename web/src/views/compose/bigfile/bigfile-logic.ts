// Big files and file requests of the composer: the company's rule for big
// files, the transfer options and their defaults, the prepare request, the
// parts of an upload with their retries, and the blocks the mail carries
// for a transfer or a file request. No DOM and no network.

import { httpsAddress } from "../../../lib/api";
import type { PasswordRules } from "../../../lib/passwords";
import { fillPlaceholders } from "../../../lib/texts/texts";
import { escapeHtml } from "../../../mail-html/text";
import { COMPOSE_TEXTS, composeTexts, type ComposeTexts } from "../texts";

export type RetentionKey = "1h" | "4h" | "8h" | "1d" | "2d" | "3d" | "7d" | "14d" | "30d" | "90d" | "180d" | "365d" | "forever";
export type Retention = { key: RetentionKey; minutes: number | null };

export const RETENTIONS: readonly Retention[] = [
  { key: "1h", minutes: 60 },
  { key: "4h", minutes: 240 },
  { key: "8h", minutes: 480 },
  { key: "1d", minutes: 1_440 },
  { key: "2d", minutes: 2_880 },
  { key: "3d", minutes: 4_320 },
  { key: "7d", minutes: 10_080 },
  { key: "14d", minutes: 20_160 },
  { key: "30d", minutes: 43_200 },
  { key: "90d", minutes: 129_600 },
  { key: "180d", minutes: 259_200 },
  { key: "365d", minutes: 525_600 },
  { key: "forever", minutes: null },
];

export type FileRule = {
  canSend: boolean;
  requireZeroKnowledge: boolean;
  retentionMaxMinutes: number | null;
  allowForeverRetention: boolean;
  requirePassword: boolean;
  passwordPolicy: PasswordRules;
  allowPasswordDeliveryMail: boolean;
  maxDownloadsDefault: number | null;
  maxDownloadsMax: number | null;
  replyEnabledDefault: boolean | null;
  maxFileSizeBytes: number | null;
};

export type FileConfig = {
  maxFileSizeBytes: number | null;
  defaultRetentionDays: number;
  defaultReplyEnabled: boolean | null;
  autoSwitch: { enabled: boolean; thresholdBytes: number | null };
  rule: FileRule | null;
};

const num = (v: unknown): number | null => (typeof v === "number" && Number.isFinite(v) ? v : null);
const bool = (v: unknown): boolean | null => (typeof v === "boolean" ? v : null);
const obj = (v: unknown): Record<string, unknown> => (v && typeof v === "object" && !Array.isArray(v) ? (v as Record<string, unknown>) : {});

/** The answer of `files.config`, with its gaps filled. */
export function readFileConfig(answer: unknown): FileConfig {
  const a = obj(answer);
  const auto = obj(a.autoSwitch);
  const r = a.rule && typeof a.rule === "object" ? obj(a.rule) : null;
  const policy = obj(r?.passwordPolicy);
  return {
    maxFileSizeBytes: num(a.maxFileSizeBytes),
    defaultRetentionDays: num(a.defaultRetentionDays) ?? 14,
    defaultReplyEnabled: bool(a.defaultReplyEnabled),
    autoSwitch: { enabled: auto.enabled === true, thresholdBytes: num(auto.thresholdBytes) },
    rule: r && {
      canSend: r.canSend === true,
      requireZeroKnowledge: r.requireZeroKnowledge === true,
      retentionMaxMinutes: num(r.retentionMaxMinutes),
      allowForeverRetention: r.allowForeverRetention === true,
      requirePassword: r.requirePassword === true,
      passwordPolicy: {
        minLength: num(policy.minLength) ?? 0,
        upper: policy.requireUpper === true,
        lower: policy.requireLower === true,
        number: policy.requireNumber === true,
        special: policy.requireSpecial === true,
      },
      allowPasswordDeliveryMail: r.allowPasswordDeliveryMail === true,
      maxDownloadsDefault: num(r.maxDownloadsDefault),
      maxDownloadsMax: num(r.maxDownloadsMax),
      replyEnabledDefault: bool(r.replyEnabledDefault),
      maxFileSizeBytes: num(r.maxFileSizeBytes),
    },
  };
}

/** The retention choices the rule allows. */
export function offeredRetentions(config: FileConfig): Retention[] {
  const max = config.rule?.retentionMaxMinutes ?? config.defaultRetentionDays * 1_440;
  return RETENTIONS.filter((r) => (r.minutes === null ? config.rule?.allowForeverRetention === true : r.minutes <= max));
}

/** The largest offered choice not above the default (and the maximum), else the last offered, else "7d". */
export function defaultRetention(config: FileConfig): RetentionKey {
  const offered = offeredRetentions(config);
  const max = config.rule?.retentionMaxMinutes ?? config.defaultRetentionDays * 1_440;
  const limit = Math.min(config.defaultRetentionDays * 1_440, max);
  const fitting = offered.filter((r) => r.minutes !== null && r.minutes <= limit);
  return fitting.at(-1)?.key ?? offered.at(-1)?.key ?? "7d";
}

export type LinkLook = { files: boolean; expiry: boolean; passwordHint: boolean; button: boolean; lang: "de" | "en"; heading: string; label: string };

export type TransferOptions = {
  retention: RetentionKey;
  passwordOn: boolean;
  password: string;
  passwordDeliveryMail: boolean;
  single: boolean;
  maxDownloads: number | null;
  replyEnabled: boolean;
  look: LinkLook;
};

export function defaultOptions(config: FileConfig, pageLang: string): TransferOptions {
  return {
    retention: defaultRetention(config),
    passwordOn: config.rule?.requirePassword === true,
    password: "",
    passwordDeliveryMail: false,
    single: false,
    maxDownloads: config.rule?.maxDownloadsDefault ?? null,
    replyEnabled: false,
    look: { files: true, expiry: true, passwordHint: true, button: false, lang: pageLang === "en" ? "en" : "de", heading: "", label: "" },
  };
}

/** Whether "Antwort mit Dateien erlauben" is offered. */
export function replyOffered(config: FileConfig): boolean {
  return config.rule?.replyEnabledDefault ? true : config.defaultReplyEnabled !== false;
}

/** The number field "Höchstens so oft herunterladbar": from 1, clamped to the maximum; empty or not positive is none. */
export function readMaxDownloads(text: string, max: number | null): number | null {
  const n = Math.floor(Number(text));
  if (text.trim() === "" || !Number.isFinite(n) || n < 1) return null;
  return max !== null && max >= 1 ? Math.min(n, max) : n;
}

export function summaryLine(options: TransferOptions, t: ComposeTexts = composeTexts()): string {
  const b = t.bigfile;
  const parts = [fillPlaceholders(b.summaryValid, { retention: b.retentions[options.retention] ?? options.retention })];
  parts.push(options.passwordOn ? b.withPassword : b.withoutPassword);
  if (options.single) parts.push(b.singleDownload);
  if (options.replyEnabled) parts.push(b.replyAllowed);
  return parts.join(", ");
}


/** The errors that keep "Hochladen" disabled (a broken password rule is shown by the field itself). */
export function dialogErrors(files: readonly { name: string; size: number }[], config: FileConfig, t: ComposeTexts = composeTexts()): string[] {
  const errors: string[] = [];
  const limits = [config.rule?.maxFileSizeBytes, config.maxFileSizeBytes].filter((n): n is number => typeof n === "number");
  for (const f of files) if (limits.some((max) => f.size > max)) errors.push(fillPlaceholders(t.bigfile.tooLargeForRule, { name: f.name }));
  if (config.rule?.requireZeroKnowledge) errors.push(t.bigfile.zeroKnowledge);
  if (!config.rule?.canSend) errors.push(t.bigfile.noRule);
  return errors;
}

/** Whether a file leaves the attachment path: too large for an attachment, or at the automatic switch's threshold with recipients. */
export function goesBig(size: number, attachmentLimitBytes: number, config: FileConfig | null, hasRecipients: boolean): boolean {
  if (size > attachmentLimitBytes) return true;
  const auto = config?.autoSwitch;
  return !!auto?.enabled && auto.thresholdBytes !== null && size >= auto.thresholdBytes && hasRecipients;
}

export type PrepareInput = { recipients: readonly string[]; subject: string; file: { name: string; size: number; type: string }; options: TransferOptions; senderLocale: string };

export function prepareBody(input: PrepareInput): Record<string, unknown> {
  const { options } = input;
  const file: Record<string, unknown> = { filename: input.file.name, sizeBytes: input.file.size };
  if (input.file.type) file.contentType = input.file.type;
  const body: Record<string, unknown> = { accessMode: "addressed", recipients: [...input.recipients] };
  if (input.subject !== "") body.subject = input.subject;
  body.files = [file];
  body.encryptionMode = "server";
  body.retention = options.retention;
  if (options.passwordOn && options.password) {
    body.password = options.password;
    body.passwordDeliveryMail = options.passwordDeliveryMail;
  }
  const downloads = options.single ? 1 : options.maxDownloads;
  if (downloads !== null) body.maxDownloads = downloads;
  body.replyEnabled = options.replyEnabled;
  body.senderLocale = input.senderLocale;
  body.recipientLocale = options.look.lang;
  return body;
}

/** A failed upload step: its text for the user (empty for a plain status) and whether trying again may help. */
export class BigFileError extends Error {
  readonly retryable: boolean;
  readonly status: number | null;
  constructor(message: string, retryable: boolean, status: number | null = null) {
    super(message);
    this.name = "BigFileError";
    this.retryable = retryable;
    this.status = status;
  }
}

/** Network (0), 401, 408, 429 and every 5xx may pass when tried again. */
export function retryableStatus(status: number): boolean {
  return status === 0 || status === 401 || status === 408 || status === 429 || status >= 500;
}

export function statusError(status: number): BigFileError {
  return new BigFileError("", retryableStatus(status), status);
}

/** The wait before attempt `attempt` + 1 (attempt counts from 1). */
export function retryWaitMs(attempt: number): number {
  return Math.min(8_000, 1_000 * 2 ** (attempt - 1));
}

export const PUT_ATTEMPTS = 4;

export type PreparedFile = { fileId: string; mode: "single" | "multipart"; token: string; partCount: number; partSize: number; uploadId: string };
export type Prepared = { transferId: string; shareUrl: string; expiresAt: string | null; file: PreparedFile };

/**
 * The prepare answer read; a missing file is as status 500, parts that do not
 * cover the file as status 400. The share link goes into mail that leaves the
 * house, so only an absolute https address is taken; any other is refused
 * for good (asking again gives the same link).
 */
export function readPrepared(answer: Record<string, unknown>, size: number): Prepared {
  const files = Array.isArray(answer.files) ? answer.files : [];
  const f = obj(files[0]);
  if (files.length === 0) throw statusError(500);
  const text = (v: unknown) => (typeof v === "string" ? v : "");
  const file: PreparedFile = {
    fileId: text(f.fileId),
    mode: f.mode === "multipart" ? "multipart" : "single",
    token: text(f.token),
    partCount: num(f.partCount) ?? 0,
    partSize: num(f.partSize) ?? 0,
    uploadId: text(f.uploadId),
  };
  if (file.mode === "multipart" && (file.partCount < 1 || file.partSize < 1 || file.partCount * file.partSize < size)) throw statusError(400);
  const shareUrl = httpsAddress(answer.shareUrl);
  if (shareUrl === undefined) throw new BigFileError("", false, 502);
  return { transferId: text(answer.transferId), shareUrl, expiresAt: typeof answer.expiresAt === "string" ? answer.expiresAt : null, file };
}

export type PartPut = { path: string; start: number; end: number; partNumber: number | null };

/** The PUTs of one file: the whole file with its token, or one slice per part with transfer, file and part number. */
export function partPuts(prepared: Prepared, size: number): PartPut[] {
  const { file } = prepared;
  if (file.mode === "single") return [{ path: `/api/files/part?token=${encodeURIComponent(file.token)}`, start: 0, end: size, partNumber: null }];
  const out: PartPut[] = [];
  for (let m = 1; m <= file.partCount; m++) {
    const query = new URLSearchParams({ transfer: prepared.transferId, file: file.fileId, part: String(m) });
    out.push({ path: `/api/files/part?${query}`, start: (m - 1) * file.partSize, end: Math.min(m * file.partSize, size), partNumber: m });
  }
  return out;
}

export function progressPercent(done: number, size: number): number {
  return size <= 0 ? 99 : Math.min(99, Math.round((done / size) * 100));
}

export function attachBody(prepared: Prepared, etags: readonly string[]): Record<string, unknown> {
  const { file } = prepared;
  if (file.mode === "single") return { transferId: prepared.transferId, files: [{ fileId: file.fileId, mode: "single" }] };
  return {
    transferId: prepared.transferId,
    files: [{ fileId: file.fileId, mode: "multipart", uploadId: file.uploadId, parts: etags.map((etag, i) => ({ partNumber: i + 1, etag })) }],
  };
}

/** The text of a failure chip and whether it offers "Erneut versuchen". */
export function failureText(error: unknown, t: ComposeTexts = composeTexts()): { text: string; retryable: boolean } {
  const retryable = error instanceof BigFileError ? error.retryable : true;
  const own = error instanceof BigFileError ? error.message : "";
  return { text: own || (retryable ? t.bigfile.notUploaded : t.bigfile.notUploadedAskIt), retryable };
}

export type FinishedTransfer = { transferId: string; shareUrl: string; name: string; size: number; expiresAt: string | null; look: LinkLook | null; hasPassword: boolean };

export const BLOCK_STYLE = "margin:12px 0;padding:10px 12px;border:1px solid #d8dbe8;border-radius:8px";
const BUTTON_STYLE = "display:inline-block;margin-top:6px;padding:7px 14px;border-radius:6px;background:#111c88;color:#ffffff;text-decoration:none;font-weight:600";

export type Formatters = { size(bytes: number): string; date(d: Date): string };

/** The paragraph a transfer puts into the mail. */
export function transferBlockHtml(t: FinishedTransfer, format: Formatters, texts: ComposeTexts = composeTexts()): string {
  const look = t.look;
  const en = look?.lang === "en";
  // With a look the link speaks the language chosen for the mail text, else the page's.
  const b = look ? COMPOSE_TEXTS[en ? "en" : "de"].bigfile : texts.bigfile;
  let inner = "";
  if (look?.heading) inner += `<strong>${escapeHtml(look.heading)}</strong><br>`;
  if (!look || look.files) inner += `<strong>${escapeHtml(t.name)}</strong> (${escapeHtml(format.size(t.size))})<br>`;
  const label = look ? look.label || b.downloadFiles : b.download;
  const style = look?.button ? ` style="${BUTTON_STYLE}"` : "";
  inner += `<a href="${escapeHtml(t.shareUrl)}"${style}>${escapeHtml(label)}</a>`;
  const expires = t.expiresAt ? new Date(t.expiresAt) : null;
  if (expires && !Number.isNaN(expires.getTime()) && (!look || look.expiry)) {
    const date = escapeHtml(format.date(expires));
    inner += ` · ${fillPlaceholders(look ? b.availableUntilDate : b.until, { date })}`;
  }
  if (look?.passwordHint && t.hasPassword) inner += `<br>${b.passwordNeeded}`;
  return `<p data-qm-transfer="${escapeHtml(t.transferId)}" style="${BLOCK_STYLE}">${inner}</p>`;
}

/** The line of a transfer in the text part. */
export function transferLine(t: FinishedTransfer, format: Formatters): string {
  return `${t.name} (${format.size(t.size)}): ${t.shareUrl}`;
}

const TRANSFER_ID = /data-qm-transfer="([0-9a-fA-F-]{36})"/g;

/** The transfer ids a body carries (a draft written earlier), each once. */
export function transferIdsIn(html: string): string[] {
  return [...new Set([...html.matchAll(TRANSFER_ID)].map((m) => m[1]))];
}

/**
 * The transfers sending shares with the recipients: this composer's own, and
 * those of its own draft (`draftHtml`, the body it was opened with) still in
 * the body. An id that came into the body with someone else's mail, quoted or
 * forwarded, is not this user's transfer and is never committed.
 */
export function transfersToCommit(own: readonly string[], draftHtml: string | null, bodyHtml: string): string[] {
  const fromDraft = new Set(draftHtml === null ? [] : transferIdsIn(draftHtml));
  return [...new Set([...own, ...transferIdsIn(bodyHtml).filter((id) => fromDraft.has(id))])];
}

// --- file requests ---

export type RequestTemplate = { id: string; name: string };
export type RequestAnswer = { invitations: { sent: boolean }[]; single: boolean; link: string };

export function readTemplates(answer: unknown): RequestTemplate[] {
  const list = obj(answer).templates;
  return (Array.isArray(list) ? list : [])
    .map((t) => obj(t))
    .filter((t) => typeof t.id === "string" || typeof t.id === "number")
    .map((t) => ({ id: String(t.id), name: typeof t.name === "string" && t.name ? t.name : String(t.id) }));
}

/**
 * The answer of `files.request`. A single link goes into the mail, so it must
 * be an absolute https address; anything else fails the request.
 */
export function readRequestAnswer(answer: unknown): RequestAnswer {
  const a = obj(answer);
  const invitations = (Array.isArray(a.invitations) ? a.invitations : []).map((i) => ({ sent: obj(i).sent === true }));
  const single = a.single === true;
  if (!single) return { invitations, single, link: "" };
  const link = httpsAddress(a.link);
  if (link === undefined) throw new Error(composeTexts().bigfile.requestFailed);
  return { invitations, single, link };
}

/** The language of the templates: "en" or "nl" when the page uses them, else "de". */
export function templateLang(pageLang: string): "de" | "en" | "nl" {
  return pageLang === "en" || pageLang === "nl" ? pageLang : "de";
}

const ADDRESS = /^[^\s@]+@[^\s@.]+(?:\.[^\s@.]+)+$/;

/** Why "Anfrage erstellen" is not yet possible, or null. */
export function requestProblem(
  input: { templateId: string | null; recipients: readonly string[]; subject: string; dueDate: string; today: string },
  t: ComposeTexts = composeTexts(),
): string | null {
  const b = t.bigfile;
  if (!input.templateId) return b.chooseTemplate;
  if (input.recipients.length < 1 || input.recipients.length > 20) return b.recipientCount;
  const bad = input.recipients.find((r) => !ADDRESS.test(r));
  if (bad !== undefined) return fillPlaceholders(b.badAddress, { address: bad });
  if (input.subject.trim() === "") return b.noSubject;
  if (input.dueDate !== "" && input.dueDate < input.today) return b.dueInPast;
  return null;
}

export function requestBody(input: { templateId: string; subject: string; recipients: readonly string[]; dueDate: string }): Record<string, unknown> {
  const body: Record<string, unknown> = { templateId: input.templateId, subject: input.subject.trim(), recipients: [...input.recipients] };
  if (input.dueDate) body.dueDate = input.dueDate;
  return body;
}

/** The due date (YYYY-MM-DD) taken at 12:00 local time. */
export function dueDateAtNoon(dueDate: string): Date | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(dueDate);
  return m ? new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]), 12) : null;
}

/** The paragraph a file request puts into the mail. */
export function requestBlockHtml(answer: RequestAnswer, dueDate: string, formatDate: (d: Date) => string, t: ComposeTexts = composeTexts()): string {
  const b = t.bigfile;
  let inner = `<strong>${escapeHtml(b.requestHeading)}</strong><br>`;
  if (answer.single && answer.link) {
    inner += `${escapeHtml(b.requestViaLink)}<br><a href="${escapeHtml(answer.link)}">${escapeHtml(answer.link)}</a>`;
  } else inner += escapeHtml(b.requestOwnInvitation);
  const due = dueDateAtNoon(dueDate);
  if (due) inner += `<br>${escapeHtml(fillPlaceholders(b.requestDue, { date: formatDate(due) }))}`;
  return `<p data-qm-file-request="" style="${BLOCK_STYLE}">${inner}</p>`;
}

/** The notice after a request: the link, all invitations sent, or how many went (as error). */
export function requestNotice(answer: RequestAnswer, t: ComposeTexts = composeTexts()): { text: string; tone: "info" | "error" } {
  if (answer.single && answer.link) return { text: t.bigfile.linkInMail, tone: "info" };
  const n = answer.invitations.length;
  const sent = answer.invitations.filter((i) => i.sent).length;
  if (sent === n) return { text: fillPlaceholders(t.bigfile.allInvited, { n }), tone: "info" };
  return { text: fillPlaceholders(t.bigfile.someInvited, { sent, n }), tone: "error" };
}


/** The first check before sending: a big file that failed to upload. */
export function failedBigFileText(failed: readonly { name: string; retryable: boolean }[], t: ComposeTexts = composeTexts()): string | null {
  const f = failed[0];
  if (!f) return null;
  return fillPlaceholders(f.retryable ? t.bigfile.missingRetry : t.bigfile.missingRemove, { name: f.name });
}

// Data access: JMAP batches, blobs, workspace operations and the few REST
// calls, all on the page's own origin, with their error types and the page's
// view of the connection.

import { useEffect, useState } from "react";
import { emit, listen } from "./events";
import { windowNavigation } from "./router";
import { jumpToSignIn } from "./signin-guard";
import { useTexts } from "./texts/provider";
import { texts } from "./texts/texts";

declare global {
  interface Window {
    /** True in device-only mode: there is no server for workspace calls. */
    __qmNoPortal?: boolean;
  }
}

/** A failure with a text for the user and, for JMAP errors, the error type. */
export class ApiError extends Error {
  readonly type?: string;
  constructor(message: string, type?: string) {
    super(message);
    this.name = "ApiError";
    this.type = type;
  }
}

/** A failure of the connection itself. */
export class NetworkError extends ApiError {
  constructor(message: string) {
    super(message);
    this.name = "NetworkError";
  }
}

/** A failed workspace operation: the HTTP status and the answer's error code. */
export class WorkspaceError extends Error {
  readonly status: number;
  readonly code: string;
  constructor(status: number, code: string) {
    super(texts.errors.server);
    this.name = "WorkspaceError";
    this.status = status;
    this.code = code;
  }
}

export function isExternalAccount(id: string | null | undefined): boolean {
  return typeof id === "string" && id.startsWith("ext:");
}

// ---------------------------------------------------------------------------
// Connection state

const SLOW_AFTER_MS = 10_000;

const connection = { online: true, slow: 0 };

export function isOnline(): boolean {
  return connection.online;
}

export function setOnline(online: boolean): void {
  if (connection.online === online) return;
  connection.online = online;
  emit("qm:connection", online);
}

function countSlow(delta: 1 | -1): void {
  const before = connection.slow > 0;
  connection.slow = Math.max(0, connection.slow + delta);
  if (before !== connection.slow > 0) {
    emit("qm:connection", connection.online);
  }
}

/** True while at least one JMAP request has waited 10 s or more. */
export function useSlowIndicator(): boolean {
  const [slow, setSlow] = useState(connection.slow > 0);
  useEffect(() => {
    const update = () => setSlow(connection.slow > 0);
    const online = () => {
      setOnline(true);
      update();
    };
    const stopConnection = listen("qm:connection", update);
    window.addEventListener("online", online);
    window.addEventListener("offline", update);
    update();
    return () => {
      stopConnection();
      window.removeEventListener("online", online);
      window.removeEventListener("offline", update);
    };
  }, []);
  return slow;
}

/** The notice shown while the mail server is slow. */
export function SlowNotice() {
  const slow = useSlowIndicator();
  const { m } = useTexts();
  if (!slow) return null;
  return (
    <p data-qm-mailserver-slow="" role="status" className="px-3 py-1 text-sm text-amber-700 dark:text-amber-300">
      {m.errors.mailserverSlow}
    </p>
  );
}

function isAbort(error: unknown): boolean {
  return error instanceof DOMException
    ? error.name === "AbortError" || error.name === "TimeoutError"
    : (error as { name?: string } | null)?.name === "AbortError";
}

function connectionFailure(error: unknown): NetworkError {
  return new NetworkError(isAbort(error) ? texts.errors.noResponse : texts.errors.noConnection);
}

// ---------------------------------------------------------------------------
// JMAP

export type JmapCallTriple = [name: string, args: Record<string, unknown>, callId: string];
export type JmapResult = { name: string; args: Record<string, unknown> };
export type JmapResults = Map<string, JmapResult>;

/** Request options for a POST with a JSON body. */
export function postJson(body: unknown): RequestInit {
  return { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(body) };
}

export type PostAnswer = { ok: boolean; status: number; answer: Record<string, unknown> };

/** POSTs to a local API path (JSON body if given); a failed connection or an abort reads as status 0, a non-JSON answer as {}. */
export function postForAnswer(path: string, body?: unknown, signal?: AbortSignal): Promise<PostAnswer> {
  return sendForAnswer("POST", path, body, signal);
}

/** PUTs JSON to a local API path; answers as `postForAnswer`. */
export function putForAnswer(path: string, body: unknown): Promise<PostAnswer> {
  return sendForAnswer("PUT", path, body);
}

/** DELETEs at a local API path (JSON body if given); answers as `postForAnswer`. */
export function deleteForAnswer(path: string, body?: unknown): Promise<PostAnswer> {
  return sendForAnswer("DELETE", path, body);
}

function sendForAnswer(method: "POST" | "PUT" | "DELETE", path: string, body?: unknown, signal?: AbortSignal): Promise<PostAnswer> {
  return answerOf(path, body === undefined ? { method, signal } : { ...postJson(body), method, signal });
}

export type FileAnswer = { ok: boolean; status: number; file: Blob | null; disposition: string | null };

/** POSTs JSON to a local API path that answers with a file: its bytes and Content-Disposition (status 0 for a failed connection). */
export async function postForFile(path: string, body: unknown): Promise<FileAnswer> {
  try {
    const response = await fetch(path, postJson(body));
    if (!response.ok) return { ok: false, status: response.status, file: null, disposition: null };
    return { ok: true, status: response.status, file: await response.blob(), disposition: response.headers.get("Content-Disposition") };
  } catch {
    return { ok: false, status: 0, file: null, disposition: null };
  }
}

/**
 * PUTs raw bytes to a local API path; answers as `postForAnswer` (an abort too reads as status 0).
 * Sent with XMLHttpRequest, not fetch (both go out as a buffer, see request-override): WebKit keeps
 * the buffer of a finished fetch to the app's scheme until the page's garbage collector runs, so the
 * parts of a big file sent one after another piled up in the web process; a finished
 * XMLHttpRequest lets its body go.
 */
export function putBytesForAnswer(path: string, bytes: Blob, signal?: AbortSignal): Promise<PostAnswer> {
  return new Promise((resolve) => {
    if (signal?.aborted) return resolve({ ok: false, status: 0, answer: {} });
    const xhr = new XMLHttpRequest();
    const stop = () => xhr.abort();
    const settle = (result: PostAnswer) => {
      signal?.removeEventListener("abort", stop);
      resolve(result);
    };
    const failed = () => settle({ ok: false, status: 0, answer: {} });
    xhr.onload = () => settle({ ok: xhr.status >= 200 && xhr.status < 300, status: xhr.status, answer: jsonObject(xhr.responseText) });
    xhr.onerror = failed;
    xhr.onabort = failed;
    xhr.ontimeout = failed;
    xhr.open("PUT", path);
    xhr.setRequestHeader("Content-Type", "application/octet-stream");
    signal?.addEventListener("abort", stop, { once: true });
    xhr.send(bytes);
  });
}

/** The text as a JSON object; anything else reads as {}. */
function jsonObject(text: string): Record<string, unknown> {
  try {
    const parsed: unknown = JSON.parse(text);
    return parsed !== null && typeof parsed === "object" && !Array.isArray(parsed) ? (parsed as Record<string, unknown>) : {};
  } catch {
    return {};
  }
}

async function answerOf(path: string, init: RequestInit): Promise<PostAnswer> {
  try {
    const response = await fetch(path, init);
    const answer = (await response.json().catch(() => ({}))) as Record<string, unknown>;
    return { ok: response.ok, status: response.status, answer: answer ?? {} };
  } catch {
    return { ok: false, status: 0, answer: {} };
  }
}

/** GETs a local API path afresh; a failed connection reads as status 0, a non-JSON answer as null. */
export async function getForAnswer(path: string, signal?: AbortSignal): Promise<{ ok: boolean; status: number; answer: unknown }> {
  try {
    const response = await fetch(path, { cache: "no-store", signal });
    const answer: unknown = await response.json().catch(() => null);
    return { ok: response.ok, status: response.status, answer };
  } catch {
    return { ok: false, status: 0, answer: null };
  }
}

/** A text file of the page ("" when it cannot be read). */
export async function getText(path: string): Promise<string> {
  try {
    const response = await fetch(path);
    return response.ok ? await response.text() : "";
  } catch {
    return "";
  }
}

/** The users signed in on this server besides the current one (as the server lists them). */
export async function switchableUsers(): Promise<string[]> {
  const { ok, answer } = await getForAnswer("/api/session/switch");
  const list = ok && answer !== null && typeof answer === "object" ? (answer as { accounts?: unknown }).accounts : undefined;
  return (Array.isArray(list) ? list : []).filter((u): u is string => typeof u === "string" && u.trim() !== "");
}

function warnJmap(args: Record<string, unknown> | undefined): void {
  console.warn("jmap", args?.type, args?.description);
}

/** The text for a set-error of a JMAP reply; the server's description is never shown. */
export function jmapErrorText(error: { type?: unknown; description?: unknown } | null | undefined, fallback: string): string {
  warnJmap(error as Record<string, unknown> | undefined);
  return error?.type === "overQuota" ? texts.errors.quotaFull : fallback;
}

/** The account id of answers the native side's outbox gives for a batch it queued while the server is away. */
export const OUTBOX_ACCOUNT = "offline";

/**
 * What an answer tells of the connection: false when the device gave it in
 * the server's place (a stored answer, or a change kept in the outbox), null
 * when the bridge of another provider's mailbox answered from what it keeps
 * without reaching that server (no proof either way), else true.
 */
function connectionOf(headers: Headers, body: { methodResponses?: unknown }): boolean | null {
  if (headers.get("x-quelmar-offline") === "1") return false;
  const responses = Array.isArray(body?.methodResponses) ? (body.methodResponses as unknown[]) : [];
  const queued =
    responses.length > 0 &&
    responses.every((entry) => Array.isArray(entry) && (entry[1] as { accountId?: unknown } | undefined)?.accountId === OUTBOX_ACCOUNT);
  if (queued) return false;
  return headers.get("x-quelmar-no-server") === "1" ? null : true;
}

/**
 * The text of a method error. The own server's description is never shown;
 * an external account's comes from its mail server (through the local
 * bridge) and says why the step was refused, so it is shown after the text.
 */
function methodErrorText(error: Record<string, unknown> | undefined, accountId: string | null | undefined): string {
  const text = error?.type === "overQuota" ? texts.errors.quotaFull : texts.errors.server;
  const said = typeof error?.description === "string" ? error.description.trim() : "";
  if (!isExternalAccount(accountId) || said === "") return text;
  return `${text} ${texts.errors.reasonGiven.replace("{reason}", said)}`;
}

/**
 * Sends one JMAP batch and gives its responses by call id (the first response
 * of each id). An "error" response throws unless its call id is tolerated.
 */
export async function jmapCall(
  calls: JmapCallTriple[],
  accountId?: string | null,
  tolerated: readonly string[] = [],
  timeoutMs?: number,
): Promise<JmapResults> {
  const controller = timeoutMs !== undefined ? new AbortController() : undefined;
  const timeout = controller ? setTimeout(() => controller.abort(), timeoutMs) : undefined;
  let countedSlow = false;
  const slowTimer = setTimeout(() => {
    countedSlow = true;
    countSlow(1);
  }, SLOW_AFTER_MS);

  let body: { methodResponses?: unknown };
  try {
    let response: Response;
    try {
      response = await fetch("/api/jmap", {
        ...postJson(accountId ? { calls, accountId } : { calls }),
        signal: controller?.signal,
      });
    } catch (error) {
      setOnline(false);
      throw connectionFailure(error);
    }
    if (response.status === 401) {
      jumpToSignIn();
      throw new ApiError(texts.errors.sessionExpired);
    }
    if (response.status >= 500) throw new NetworkError(texts.errors.noResponse);
    if (!response.ok) throw new ApiError(texts.errors.serverUnreachable);
    try {
      body = (await response.json()) as { methodResponses?: unknown };
    } catch (error) {
      setOnline(false);
      throw connectionFailure(error);
    }
    // An answer the device gave in the server's place tells that the server
    // is away; one that reached no server leaves the state as it is.
    const reached = connectionOf(response.headers, body);
    if (reached !== null) setOnline(reached);
  } finally {
    clearTimeout(timeout);
    clearTimeout(slowTimer);
    if (countedSlow) countSlow(-1);
  }

  const results: JmapResults = new Map();
  const responses = Array.isArray(body?.methodResponses) ? body.methodResponses : [];
  for (const entry of responses) {
    if (!Array.isArray(entry)) continue;
    const [name, args, callId] = entry as [unknown, Record<string, unknown> | undefined, unknown];
    const id = String(callId);
    if (name === "error") {
      warnJmap(args);
      if (tolerated.includes(id)) continue;
      throw new ApiError(methodErrorText(args, accountId), args?.type as string | undefined);
    }
    if (!results.has(id)) results.set(id, { name: String(name), args: args ?? {} });
  }
  return results;
}

/**
 * Whether a "/query" answer leaves ids after the `got` ones received so far:
 * fewer than its `total` came (a server sends one only when asked), or the
 * page is as long as the `limit` the server says it cut it at. An empty page
 * ends it.
 */
export function hasMorePages(query: Record<string, unknown> | undefined, got: number): boolean {
  const page = Array.isArray(query?.ids) ? query.ids.length : 0;
  if (page === 0) return false;
  if (typeof query?.total === "number") return got < query.total;
  return typeof query?.limit === "number" && page >= query.limit;
}

/**
 * Runs a batch whose call "q" is a "/query" (and calls reading its ids), then,
 * while the server's answers leave more ids, the batch `next` gives for the
 * position reached; the replies in order.
 */
export async function pagedBatches(
  send: (calls: JmapCallTriple[]) => Promise<JmapResults>,
  first: JmapCallTriple[],
  next: (position: number) => JmapCallTriple[],
): Promise<JmapResults[]> {
  const replies: JmapResults[] = [];
  let calls = first;
  let got = 0;
  for (;;) {
    const results = await send(calls);
    replies.push(results);
    const query = results.get("q")?.args;
    got += Array.isArray(query?.ids) ? query.ids.length : 0;
    if (!hasMorePages(query, got)) return replies;
    calls = next(got);
  }
}

/**
 * Runs "<type>/query" and, in the same batch, "<type>/get" of the found ids;
 * gives the fetched objects (entries that are not objects left out).
 */
export async function queryAndGet(type: string, query: Record<string, unknown>, properties: readonly string[]): Promise<Record<string, unknown>[]> {
  const results = await jmapCall([
    [`${type}/query`, query, "q"],
    [`${type}/get`, { "#ids": { resultOf: "q", name: `${type}/query`, path: "/ids" }, properties }, "g"],
  ]);
  const list = results.get("g")?.args.list;
  return (Array.isArray(list) ? list : []).filter((e): e is Record<string, unknown> => typeof e === "object" && e !== null);
}

// ---------------------------------------------------------------------------
// Blobs

export type UploadAnswer = { blobId: string; type: string; size: number };

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

/** Seconds to wait before the one retry of a busy upload: Retry-After within 1…5. */
export function retryAfterSeconds(header: string | null): number {
  const n = header === null || header.trim() === "" ? NaN : Number(header);
  if (!Number.isFinite(n)) return 1;
  return Math.min(5, Math.max(1, n));
}

/** Uploads a file as a blob, retrying once after a 503. */
export async function uploadBlob(file: Blob, accountId?: string | null): Promise<UploadAnswer> {
  const url = accountId ? `/api/upload?${new URLSearchParams({ account: accountId })}` : "/api/upload";
  const send = async () => {
    try {
      return await fetch(url, {
        method: "POST",
        headers: { "Content-Type": file.type || "application/octet-stream" },
        body: await file.arrayBuffer(),
      });
    } catch (error) {
      throw connectionFailure(error);
    }
  };
  let response = await send();
  if (response.status === 503) {
    await response.arrayBuffer().catch(() => undefined);
    await sleep(retryAfterSeconds(response.headers.get("Retry-After")) * 1000);
    response = await send();
  }
  if (response.status === 413) {
    const answer = (await response.json().catch(() => null)) as { maxMb?: unknown } | null;
    const max = answer && answer.maxMb !== undefined && answer.maxMb !== null ? ` (max. ${String(answer.maxMb)} MB)` : "";
    throw new ApiError(texts.errors.fileTooLarge + max);
  }
  if (response.status === 429) throw new ApiError(texts.errors.tooManyUploads);
  if (!response.ok) throw new ApiError(texts.errors.uploadFailed);
  try {
    return (await response.json()) as UploadAnswer;
  } catch (error) {
    throw connectionFailure(error);
  }
}

/** The page address of a blob for showing or downloading it. */
export function blobUrl(blobId: string, name: string, type: string, inline = false, accountId?: string | null): string {
  const query = new URLSearchParams({ name, type });
  if (inline) query.set("inline", "1");
  if (accountId) query.set("account", accountId);
  return `/api/blob/${encodeURIComponent(blobId)}?${query}`;
}

/**
 * A stored blob from the server: its answer, or null for an error answer. A
 * lost connection or an abort rejects.
 */
export async function fetchBlob(
  blobId: string,
  name: string,
  type: string,
  options: { inline?: boolean; accountId?: string | null; signal?: AbortSignal } = {},
): Promise<Response | null> {
  const response = await fetch(blobUrl(blobId, name, type, options.inline ?? false, options.accountId), { signal: options.signal });
  return response.ok ? response : null;
}

/** The bytes of base64 text. */
export function bytesFromBase64(base64: string): Uint8Array {
  const binary = atob(base64);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

/** Standard base64 of bytes, converted in slices so large files stay within the call stack's limit. */
export function base64FromBytes(bytes: Uint8Array): string {
  let binary = "";
  for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(binary);
}

/** A file made from base64 text. */
export function fileFromBase64(name: string, base64: string, type = "application/octet-stream"): File {
  return new File([bytesFromBase64(base64) as BlobPart], name, { type });
}

/**
 * Offers a file to the desktop's download handler under `name`. The object
 * address is typed application/octet-stream whatever the file claims, so the
 * web view saves it and never shows foreign bytes as a document of the page's
 * origin; a file the page wrote itself may keep its own type (`ownType`).
 * The address is revoked after `keepMs`.
 */
export function offerDownload(file: Blob, name: string, keepMs = 60_000, ownType = false): void {
  const url = URL.createObjectURL(ownType ? file : file.slice(0, file.size, "application/octet-stream"));
  const a = document.createElement("a");
  a.href = url;
  a.download = name;
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), keepMs);
}

/** Offers base64 content as a download. */
export function downloadFile(name: string, base64: string, type = "application/octet-stream"): void {
  offerDownload(fileFromBase64(name, base64, type), name);
}

/**
 * Downloads the file behind a page address (a blob of the server) under
 * `name`. The web view downloads object addresses but not the app's own, so
 * the bytes are fetched first; a failed request or an answer other than 2xx
 * offers nothing. Resolves to whether a file was offered.
 */
export async function downloadFrom(url: string, name: string): Promise<boolean> {
  try {
    const response = await fetch(url);
    if (!response.ok) return false;
    offerDownload(await response.blob(), name);
    return true;
  } catch {
    return false;
  }
}

// ---------------------------------------------------------------------------
// Workspace operations

/** Runs one workspace operation on the user's server. */
export async function workspaceOp<T = Record<string, unknown>>(op: string, data: Record<string, unknown> = {}): Promise<T> {
  if (window.__qmNoPortal) throw new WorkspaceError(404, "not_available");
  const response = await fetch("/api/workspace", postJson({ op, data }));
  const answer = (await response.json().catch(() => ({}))) as Record<string, unknown>;
  if (!response.ok) {
    throw new WorkspaceError(response.status, typeof answer?.error === "string" ? answer.error : "unavailable");
  }
  return answer as T;
}

const RETRY_WAITS_MS = [1_500, 5_000];

/** A workspace operation with empty data, tried up to three times. */
export async function workspaceOpRetry<T = Record<string, unknown>>(op: string): Promise<T> {
  for (let attempt = 0; ; attempt++) {
    try {
      return await workspaceOp<T>(op, {});
    } catch (error) {
      const final = error instanceof WorkspaceError && [401, 403, 404].includes(error.status);
      if (final || attempt >= RETRY_WAITS_MS.length) throw error;
      await sleep(RETRY_WAITS_MS[attempt]);
    }
  }
}

// ---------------------------------------------------------------------------
// Sign-out

/** Only web addresses may come from the server as navigation targets. */
export function webAddress(value: unknown): string | undefined {
  if (typeof value !== "string") return undefined;
  try {
    const url = new URL(value);
    return url.protocol === "https:" || url.protocol === "http:" ? url.href : undefined;
  } catch {
    return undefined;
  }
}

/**
 * Only https addresses from the server are opened outside the application;
 * anything else (another scheme, a relative or broken address) gives undefined.
 */
export function httpsAddress(value: unknown): string | undefined {
  const address = webAddress(value);
  return address?.startsWith("https:") ? address : undefined;
}

/** Signs out of the current account and leaves the page accordingly. */
export async function signOut(): Promise<void> {
  const { answer } = await postForAnswer("/api/logout");
  const portal = webAddress(answer.portalSignOut);
  if (portal) windowNavigation.assign(portal);
  else if (typeof answer.next === "string") windowNavigation.assign("/mail");
  else windowNavigation.assign("/login?sso=signed_out");
}

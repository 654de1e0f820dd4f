// The upload of one big file: prepare the transfer, PUT the file whole or in
// parts (each tried up to four times), attach the parts to the transfer.
// Any failure after prepare aborts the transfer on the server. The server
// calls come in as `UploadDeps`, so tests can run it without a network.

import { postForAnswer, putBytesForAnswer, workspaceOp, WorkspaceError, type PostAnswer } from "../../../lib/api";
import {
  attachBody,
  BigFileError,
  partPuts,
  prepareBody,
  progressPercent,
  PUT_ATTEMPTS,
  readPrepared,
  retryWaitMs,
  statusError,
  type FinishedTransfer,
  type LinkLook,
  type Prepared,
  type TransferOptions,
} from "./bigfile-logic";
import { composeTexts } from "../texts";

export type UploadDeps = {
  post(path: string, body: unknown): Promise<PostAnswer>;
  put(path: string, bytes: Blob, signal: AbortSignal): Promise<PostAnswer>;
  workspace(op: string, data: Record<string, unknown>): Promise<unknown>;
  sleep(ms: number, signal: AbortSignal): Promise<void>;
};

export class UploadAborted extends Error {
  constructor() {
    super("aborted");
    this.name = "UploadAborted";
  }
}

function abortableSleep(ms: number, signal: AbortSignal): Promise<void> {
  return new Promise((resolve, reject) => {
    if (signal.aborted) return reject(new UploadAborted());
    const timer = setTimeout(() => (signal.removeEventListener("abort", stop), resolve()), ms);
    const stop = () => (clearTimeout(timer), reject(new UploadAborted()));
    signal.addEventListener("abort", stop, { once: true });
  });
}

export const pageDeps: UploadDeps = {
  post: postForAnswer,
  put: putBytesForAnswer,
  workspace: workspaceOp,
  sleep: abortableSleep,
};

export type UploadInput = {
  file: File;
  recipients: readonly string[];
  subject: string;
  options: TransferOptions;
  senderLocale: string;
  onProgress(percent: number): void;
  signal: AbortSignal;
};

async function putWithRetries(deps: UploadDeps, path: string, bytes: Blob, signal: AbortSignal): Promise<string> {
  for (let attempt = 1; ; attempt++) {
    if (signal.aborted) throw new UploadAborted();
    const got = await deps.put(path, bytes, signal);
    if (signal.aborted) throw new UploadAborted();
    if (got.ok) return typeof got.answer.etag === "string" ? got.answer.etag : "";
    const failure = statusError(got.status);
    if (!failure.retryable || attempt >= PUT_ATTEMPTS) throw failure;
    await deps.sleep(retryWaitMs(attempt), signal);
  }
}

function asUploadError(error: unknown): unknown {
  if (error instanceof WorkspaceError) return statusError(error.status);
  return error;
}

/** Uploads the file as a transfer; throws `BigFileError` or `UploadAborted`. */
export async function uploadBigFile(input: UploadInput, deps: UploadDeps = pageDeps): Promise<FinishedTransfer> {
  const { file, signal } = input;
  const body = prepareBody({ recipients: input.recipients, subject: input.subject, file: { name: file.name, size: file.size, type: file.type }, options: input.options, senderLocale: input.senderLocale });
  const answer = await deps.post("/api/files/prepare", body);
  if (!answer.ok) {
    if (signal.aborted) throw new UploadAborted();
    if (answer.answer.error === "quota_exceeded") throw new BigFileError(composeTexts().bigfile.quota, false, answer.status);
    throw statusError(answer.status);
  }
  let prepared: Prepared | null = null;
  try {
    if (signal.aborted) throw new UploadAborted();
    prepared = readPrepared(answer.answer, file.size);
    const etags: string[] = [];
    let done = 0;
    input.onProgress(0);
    for (const part of partPuts(prepared, file.size)) {
      etags.push(await putWithRetries(deps, part.path, file.slice(part.start, part.end), signal));
      done += part.end - part.start;
      input.onProgress(progressPercent(done, file.size));
    }
    await deps.workspace("files.attach", attachBody(prepared, etags));
    if (signal.aborted) throw new UploadAborted();
    input.onProgress(100);
    const look: LinkLook = input.options.look;
    return {
      transferId: prepared.transferId,
      shareUrl: prepared.shareUrl,
      name: file.name,
      size: file.size,
      expiresAt: prepared.expiresAt,
      look,
      hasPassword: input.options.passwordOn && input.options.password !== "",
    };
  } catch (error) {
    const transferId = prepared?.transferId ?? (typeof answer.answer.transferId === "string" ? answer.answer.transferId : null);
    if (transferId) await deps.workspace("files.abort", { transferId }).catch(() => undefined);
    throw asUploadError(error);
  }
}

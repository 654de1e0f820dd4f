// Saving drafts and sending: the server round trips of the composer, apart
// from its React state. Each function takes the batch runner so it can run
// against any account; errors come back as texts, never thrown.

import { ApiError, getForAnswer, jmapCall, jmapErrorText, NetworkError, type JmapCallTriple, type JmapResults } from "../../lib/api";
import { remapBlobIds } from "./email-logic";
import { networkErrorText, readSendResult, refusalText, sendBatch, type SendBatchInput } from "./send-logic";
import { composeTexts } from "./texts";

export type RunBatch = (calls: JmapCallTriple[]) => Promise<JmapResults>;

export function accountBatch(accountId?: string | null): RunBatch {
  return (calls) => jmapCall(calls, accountId, ["x", "d", "g", "ka", "kf", "a", "f"]);
}

export type SavedDraft = { ok: true; draftId: string; blobMap: Map<string, string>; previousGone: boolean } | { ok: false; text: string; network: boolean };

/**
 * Creates the new draft; then one batch reads its attachments (to learn the
 * server's blob ids) and destroys the previous draft. The second batch's
 * failures leave the new draft in place.
 */
export async function saveDraft(run: RunBatch, email: Record<string, unknown>, previousId: string | null): Promise<SavedDraft> {
  let created: JmapResults;
  try {
    created = await run([["Email/set", { create: { draft: email } }, "c"]]);
  } catch (error) {
    return { ok: false, text: error instanceof ApiError ? error.message : composeTexts().send.draftNotSaved, network: error instanceof NetworkError };
  }
  const args = created.get("c")?.args ?? {};
  const id = (args.created as Record<string, { id?: unknown }> | undefined)?.draft?.id;
  if (typeof id !== "string") {
    const failure = (args.notCreated as Record<string, { type?: unknown }> | undefined)?.draft;
    return { ok: false, text: jmapErrorText(failure, composeTexts().send.draftNotSaved), network: false };
  }
  const sent = Array.isArray(email.attachments) ? (email.attachments as { blobId: string; name: string; cid?: string }[]) : [];
  const calls: JmapCallTriple[] = [];
  if (sent.length > 0) calls.push(["Email/get", { ids: [id], properties: ["attachments"] }, "g"]);
  if (previousId) calls.push(["Email/set", { destroy: [previousId] }, "d"]);
  let blobMap = new Map<string, string>();
  let previousGone = false;
  if (calls.length > 0) {
    try {
      const after = await run(calls);
      const list = after.get("g")?.args.list;
      const mail = Array.isArray(list) ? (list as { attachments?: unknown }[])[0] : undefined;
      if (Array.isArray(mail?.attachments)) blobMap = remapBlobIds(sent, mail.attachments as { blobId?: unknown }[]);
      const destroyed = after.get("d")?.args.destroyed;
      previousGone = Array.isArray(destroyed) && previousId !== null && destroyed.includes(previousId);
    } catch {
      // The new draft stands; the old one may stay until the next save.
    }
  }
  return { ok: true, draftId: id, blobMap, previousGone };
}

export type SendResult =
  | { ok: true; emailId: string; submissionId: string; marks: [string, string][]; queued: boolean; previousGone: boolean }
  | { ok: false; text: string };

/**
 * Runs the send batch. A refused draft or submission destroys the draft the
 * batch created; a network failure tells whether the mail may have left.
 */
export async function sendMail(run: RunBatch, input: SendBatchInput, previousDraftId: string | null, browserOffline = () => !navigator.onLine): Promise<SendResult> {
  let results: JmapResults;
  try {
    results = await run(sendBatch(input));
  } catch (error) {
    if (error instanceof NetworkError) return { ok: false, text: networkErrorText(true, browserOffline()) };
    return { ok: false, text: error instanceof ApiError ? error.message : composeTexts().send.failed };
  }
  const outcome = readSendResult(input, results);
  if (!outcome.ok) {
    if (outcome.createdId) await run([["Email/set", { destroy: [outcome.createdId] }, "x"]]).catch(() => undefined);
    return { ok: false, text: jmapErrorText(outcome.error, composeTexts().send.failed) };
  }
  let previousGone = false;
  if (previousDraftId) {
    const gone = await run([["Email/set", { destroy: [previousDraftId] }, "d"]]).catch(() => null);
    const destroyed = gone?.get("d")?.args.destroyed;
    previousGone = Array.isArray(destroyed) && destroyed.includes(previousDraftId);
  }
  return { ok: true, emailId: outcome.emailId, submissionId: outcome.submissionId, marks: outcome.marks, queued: outcome.queued, previousGone };
}

/** The refusal text of a submission, or null (also when the check itself fails). */
export async function deliveryCheck(run: RunBatch, submissionId: string): Promise<string | null> {
  try {
    const results = await run([["EmailSubmission/get", { ids: [submissionId], properties: ["deliveryStatus"] }, "g"]]);
    const list = results.get("g")?.args.list;
    const entry = Array.isArray(list) ? (list as { deliveryStatus?: unknown }[])[0] : undefined;
    return refusalText(entry?.deliveryStatus);
  } catch {
    return null;
  }
}

const delayLimits = new Map<string, number>();

/** The server's `maxDelayedSend` in seconds, remembered per account once it is known and above zero. */
export async function serverDelayLimit(accountId: string | null): Promise<number> {
  const key = accountId ?? "";
  const known = delayLimits.get(key);
  if (known !== undefined) return known;
  try {
    const path = accountId ? `/api/session/delayed-send?account=${encodeURIComponent(accountId)}` : "/api/session/delayed-send";
    const got = await getForAnswer(path);
    if (!got.ok) return 0;
    const answer = (got.answer ?? {}) as { maxDelayedSend?: unknown };
    const limit = typeof answer.maxDelayedSend === "number" && answer.maxDelayedSend > 0 ? Math.floor(answer.maxDelayedSend) : 0;
    if (limit > 0) delayLimits.set(key, limit);
    return limit;
  } catch {
    return 0;
  }
}

export function forgetDelayLimits(): void {
  delayLimits.clear();
}

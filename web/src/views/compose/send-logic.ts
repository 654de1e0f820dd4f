// The send batch, the undo hold decision, the undo batch and the delivery
// check's reasons. No DOM and no network: the composer runs what these build.

import type { JmapCallTriple } from "../../lib/api";
import { isFileMailId } from "../mail/reading";
import { fillPlaceholders } from "../../lib/texts/texts";
import type { Address } from "./reply-logic";
import { composeTexts, type ComposeTexts } from "./texts";

/** The text of a network failure: whether the batch may have reached the server decides. */
export function networkErrorText(batchLeft: boolean, browserOffline: boolean, t: ComposeTexts = composeTexts()): string {
  return !batchLeft || browserOffline ? t.send.notSentStaysOpen : t.send.unconfirmed;
}

export type Hold = { kind: "holdfor"; seconds: number } | { kind: "holduntil"; at: string } | null;

/** One envelope entry per distinct address of To, Cc and Bcc, with the hold parameter. */
export function envelope(from: string, recipients: readonly Address[], hold: Exclude<Hold, null>): Record<string, unknown> {
  const seen = new Set<string>();
  const rcptTo: { email: string }[] = [];
  for (const r of recipients) {
    const key = r.email.trim().toLowerCase();
    if (seen.has(key)) continue;
    seen.add(key);
    rcptTo.push({ email: r.email.trim() });
  }
  const parameters = hold.kind === "holdfor" ? { HOLDFOR: String(Math.max(1, Math.floor(hold.seconds))) } : { HOLDUNTIL: hold.at };
  return { mailFrom: { email: from, parameters }, rcptTo };
}

export type SendBatchInput = {
  email: Record<string, unknown>;
  identityId: string;
  identityEmail: string;
  draftsId: string;
  sentId: string;
  recipients: readonly Address[];
  hold: Hold;
  replyToEmailId?: string | null;
  forwardOfEmailId?: string | null;
};

/**
 * "c" creates the mail, "s" submits it and moves it to sent; with a hold
 * "ka"/"kf" first read the keywords of the replied or forwarded mail so that
 * an undo removes only marks this send set, then "a"/"f" set them.
 */
export function sendBatch(input: SendBatchInput): JmapCallTriple[] {
  const submission: Record<string, unknown> = { identityId: input.identityId, emailId: "#draft" };
  if (input.hold) submission.envelope = envelope(input.identityEmail, input.recipients, input.hold);
  const calls: JmapCallTriple[] = [
    ["Email/set", { create: { draft: input.email } }, "c"],
    [
      "EmailSubmission/set",
      {
        create: { sub: submission },
        onSuccessUpdateEmail: { "#sub": { [`mailboxIds/${input.draftsId}`]: null, [`mailboxIds/${input.sentId}`]: true, "keywords/$draft": null } },
      },
      "s",
    ],
  ];
  // Only a mail of the server is marked; one shown from a file lies in no mailbox.
  const mark = (id: string | null | undefined, keyword: string, getId: string, setId: string) => {
    if (!id || isFileMailId(id)) return;
    if (input.hold) calls.push(["Email/get", { ids: [id], properties: ["keywords"] }, getId]);
    calls.push(["Email/set", { update: { [id]: { [`keywords/${keyword}`]: true } } }, setId]);
  };
  mark(input.replyToEmailId, "$answered", "ka", "a");
  mark(input.forwardOfEmailId, "$forwarded", "kf", "f");
  return calls;
}

type Results = ReadonlyMap<string, { args: Record<string, unknown> }>;

import { OUTBOX_ACCOUNT } from "../../lib/api";

export { OUTBOX_ACCOUNT };

export type SendOutcome =
  /** `queued`: the outbox took the send; it leaves once the server is back. */
  | { ok: true; emailId: string; submissionId: string; marks: [string, string][]; queued: boolean }
  | { ok: false; createdId: string | null; error: { type?: unknown } | null };

function keywordsOf(results: Results, callId: string, id: string): Record<string, unknown> | null {
  const list = results.get(callId)?.args.list;
  const mail = Array.isArray(list) ? (list as { id?: unknown; keywords?: unknown }[]).find((m) => m?.id === id) : undefined;
  return mail && typeof mail.keywords === "object" && mail.keywords !== null ? (mail.keywords as Record<string, unknown>) : null;
}

/** Reads the send batch's answer: the ids, or what failed and which draft must be destroyed. */
export function readSendResult(input: SendBatchInput, results: Results): SendOutcome {
  const createdEntry = (results.get("c")?.args.created as Record<string, { id?: unknown }> | undefined)?.draft;
  const createdId = typeof createdEntry?.id === "string" ? createdEntry.id : null;
  const subEntry = (results.get("s")?.args.created as Record<string, { id?: unknown }> | undefined)?.sub;
  const notCreated = (callId: string, key: string) => (results.get(callId)?.args.notCreated as Record<string, { type?: unknown }> | undefined)?.[key];
  const failure = notCreated("c", "draft") ?? notCreated("s", "sub");
  if (failure || !createdId || typeof subEntry?.id !== "string") return { ok: false, createdId, error: failure ?? null };
  const marks: [string, string][] = [];
  const check = (id: string | null | undefined, keyword: string, getId: string) => {
    if (!id) return;
    const before = keywordsOf(results, getId, id);
    if (before && before[keyword] !== true) marks.push([id, keyword]);
  };
  check(input.replyToEmailId, "$answered", "ka");
  check(input.forwardOfEmailId, "$forwarded", "kf");
  const queued = results.get("s")?.args.accountId === OUTBOX_ACCOUNT;
  return { ok: true, emailId: createdId, submissionId: subEntry.id, marks, queued };
}

export type HoldContext = {
  undoSeconds: number;
  serverMaxDelay: number;
  ownProtection: boolean;
  bigFiles: number;
  transferBlocks: number;
  online: boolean;
};

/** "server" when the server can hold the send for the undo time, "page" when the page must, null without undo. */
export function holdKind(ctx: HoldContext): "server" | "page" | null {
  if (ctx.undoSeconds <= 0) return null;
  const server = ctx.serverMaxDelay >= ctx.undoSeconds && !ctx.ownProtection && ctx.bigFiles === 0 && ctx.transferBlocks === 0 && ctx.online;
  return server ? "server" : "page";
}

/** Undo of a server hold, second step: the marks this send set removed, the mail back in drafts. */
export function undoBatch(emailId: string, draftsId: string, marks: readonly [string, string][]): JmapCallTriple {
  const update: Record<string, Record<string, unknown>> = {};
  for (const [id, keyword] of marks) update[id] = { ...update[id], [`keywords/${keyword}`]: null };
  update[emailId] = { mailboxIds: { [draftsId]: true }, "keywords/$draft": true };
  return ["Email/set", { update }, "d"];
}

const REASONS: [RegExp, keyof ComposeTexts["send"]][] = [
  [/^5\.7\.133$/, "sameCompanyOnly"],
  [/^5\.7\.1$/, "notPermitted"],
  [/^5\.1\./, "unknownRecipient"],
];

/** The reason shown for a refused reply, from its enhanced status code. */
export function refusalReason(smtpReply: string, t: ComposeTexts = composeTexts()): string {
  const code = /^\d{3} (\d\.\d{1,3}\.\d{1,3})\b/.exec(smtpReply.trim())?.[1];
  if (code) for (const [pattern, key] of REASONS) if (pattern.test(code)) return t.send[key];
  return t.send.refused;
}

/** Refused recipients of an `EmailSubmission/get` answer and the text shown, or null when none. */
export function refusalText(deliveryStatus: unknown, t: ComposeTexts = composeTexts()): string | null {
  if (typeof deliveryStatus !== "object" || deliveryStatus === null) return null;
  const refused = Object.entries(deliveryStatus as Record<string, { delivered?: unknown; smtpReply?: unknown }>).filter(([, s]) => s?.delivered === "no");
  if (refused.length === 0) return null;
  const reply = typeof refused[0][1].smtpReply === "string" ? refused[0][1].smtpReply : "";
  return fillPlaceholders(t.send.notDelivered, { list: refused.map(([address]) => address).join(", "), reason: refusalReason(reply, t) });
}

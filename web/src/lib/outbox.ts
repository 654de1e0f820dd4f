import type { AppStatus, OutboxEntry } from "./model";

/** Outbox entries that wait: being sent or failed. */
export function waitingEntries(status: AppStatus | null): OutboxEntry[] {
  const outbox = Array.isArray(status?.outbox) ? status.outbox : [];
  return outbox.filter((e) => e && (e.sending === true || (typeof e.error === "string" && e.error !== "")));
}

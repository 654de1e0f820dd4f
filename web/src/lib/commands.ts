// The local commands of the native side ("/app/<name>"), each with the body it
// takes and the answer it gives. Answers come from outside the page: fields
// typed unknown are checked by their readers.

import type { AppStatus } from "./model";
import { APP_HEADER } from "./request-override";

type Account = { server: string; user: string };
type Status = { status?: unknown };
type Done = { ok?: unknown };

export type AppCommands = {
  status: { body: void; answer: AppStatus };
  events: { body: void; answer: unknown };
  badge: { body: { count: number }; answer: unknown };
  notify: {
    body: { id: string; title: string; body: string; actions: boolean; reply_label: string; archive_label: string };
    answer: unknown;
  };
  "notifications/state": { body: void; answer: { state?: unknown } };
  "notifications/ask": { body: void; answer: { granted?: unknown } };
  "open-link": { body: { url: string }; answer: unknown };
  note: { body: { code: string }; answer: unknown };
  "outbox-notice": { body: { title: string; body: string }; answer: unknown };
  "outbox/flush": { body: void; answer: unknown };
  "outbox/retry": { body: { id: string }; answer: unknown };
  "outbox/delete": { body: { id: string }; answer: unknown };
  "update/check": { body: void; answer: { available?: unknown; version?: unknown; error?: unknown; managed?: unknown } };
  "update/install": { body: void; answer: Done };
  settings: {
    body: { channel?: "vorab" | "stabil"; defaultMail?: boolean; background?: boolean; autostart?: boolean };
    answer: { defaultMail?: unknown; background?: unknown; autostart?: unknown; updatesOff?: unknown };
  };
  "revoked-seen": { body: void; answer: { next?: unknown } };
  server: { body: void; answer: Record<string, unknown> };
  "server/find": { body: { email: string }; answer: unknown };
  "server/check": { body: { server: string }; answer: unknown };
  "server/use": { body: { server: string; email: string; confirmOutbox: boolean }; answer: Status & { count?: unknown } };
  "local/use": { body: void; answer: Status };
  "accounts/list": { body: void; answer: Record<string, unknown> };
  "import/scan": { body: void; answer: { sources?: unknown } };
  "import/microsoft": { body: void; answer: { source?: unknown } };
  "accounts/add": { body: Record<string, string>; answer: Done & { error?: unknown } };
  "accounts/sign-in": { body: { kind: string }; answer: Done & { error?: unknown } };
  "accounts/remove": { body: { id: string }; answer: Done & { start?: unknown } };
  "session/list": { body: void; answer: unknown };
  "session/add": { body: { email: string; server?: string }; answer: Status };
  "session/activate": { body: Account; answer: Status };
  "session/signout": { body: Account; answer: Status };
  "session/forget": { body: Account; answer: Done };
  "smime/open": { body: { blobId: string; accountId: string | null; from: string | null; trust: boolean }; answer: unknown };
  "certs/list": { body: void; answer: { certificates?: unknown } };
  "certs/import": { body: { p12: string; password: string } | { asc: string; password: string }; answer: Done & { error?: unknown } };
  "certs/remove": { body: { fingerprint: string }; answer: Done };
  "certs/fetch": { body: void; answer: Done & { added?: unknown; error?: unknown } };
  "certs/check": { body: { from: string; to: string[]; accountId?: string }; answer: { own?: unknown; missing?: unknown } };
  "smime/send": {
    body: { email: Record<string, unknown>; sign: boolean; encrypt: boolean; accountId: string | null; sentId: string; identityId: string };
    answer: { ok?: unknown; error?: unknown; missing?: unknown; queued?: unknown };
  };
};

export type AppCommand = keyof AppCommands;
export type CommandAnswer<K extends AppCommand> = AppCommands[K]["answer"];
type BodyArgs<K extends AppCommand> = AppCommands[K]["body"] extends void ? [] : [body: AppCommands[K]["body"]];

/** Runs a local command; the parsed answer, or null when there is none. Never throws. */
export async function appCommand<K extends AppCommand>(name: K, ...body: BodyArgs<K>): Promise<CommandAnswer<K> | null> {
  try {
    const response = await fetch(`/app/${name}`, {
      method: "POST",
      headers: { "Content-Type": "application/json", [APP_HEADER]: "1" },
      body: JSON.stringify(body.length === 0 ? {} : body[0]),
    });
    if (!response.ok) {
      await response.arrayBuffer().catch(() => undefined);
      return null;
    }
    const answer: unknown = await response.json();
    return answer === null || typeof answer !== "object" ? null : (answer as CommandAnswer<K>);
  } catch {
    return null;
  }
}

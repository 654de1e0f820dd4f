// The page's side of the local protocol: local commands, the hand-over slots
// through which native requests reach the views, and desktop notifications.

import { APP_HEADER } from "./request-override";

/** Runs a local command; the parsed answer, or null when there is none. Never throws. */
export async function appCommand<T = unknown>(name: string, body: unknown = {}): Promise<T | null> {
  try {
    const response = await fetch(`/app/${name}`, {
      method: "POST",
      headers: { "Content-Type": "application/json", [APP_HEADER]: "1" },
      body: JSON.stringify(body),
    });
    if (!response.ok) {
      await response.arrayBuffer().catch(() => undefined);
      return null;
    }
    return (await response.json()) as T;
  } catch {
    return null;
  }
}

export type OutboxEntry = { id: string; subject?: string; to?: string[]; sending?: boolean; error?: string | null };
export type AppStatus = { version?: string; platform?: string; online?: boolean; outbox?: OutboxEntry[] };

export type AppEvent = { kind: string; [field: string]: unknown };

/** The queued native events, an empty list when there are none or no answer. */
export async function fetchAppEvents(): Promise<AppEvent[]> {
  const answer = await appCommand<unknown>("events");
  if (!Array.isArray(answer)) return [];
  return answer.filter((e): e is AppEvent => e !== null && typeof e === "object" && typeof (e as AppEvent).kind === "string");
}

let desktopAsk: Promise<boolean> | null = null;

/** True when the page runs in a desktop shell; asked once, a failed ask is asked again. */
export function isDesktopShell(): Promise<boolean> {
  if (!desktopAsk) {
    const ask = appCommand<AppStatus>("status").then((status) => {
      if (!status) {
        desktopAsk = null;
        return false;
      }
      return status.platform !== "android" && status.platform !== "ios";
    });
    desktopAsk = ask;
  }
  return desktopAsk;
}

/** Forgets the remembered answer of isDesktopShell (tests start afresh). */
export function forgetDesktopShell(): void {
  desktopAsk = null;
}

export type NotificationState = "granted" | "denied" | "prompt" | "unknown";

export async function notificationState(): Promise<NotificationState> {
  const answer = await appCommand<{ state?: unknown }>("notifications/state");
  const state = answer?.state;
  return state === "granted" || state === "denied" || state === "prompt" ? state : "unknown";
}

export async function askNotificationPermission(): Promise<boolean> {
  const answer = await appCommand<{ granted?: unknown }>("notifications/ask");
  return answer?.granted === true;
}

/** Shows a desktop notification; a click comes back as a "notification" event with `id`. */
export async function showNotification(
  id: string,
  title: string,
  body?: string,
  replyLabel?: string,
  archiveLabel?: string,
): Promise<void> {
  await appCommand("notify", {
    id,
    title,
    body: body ?? "",
    actions: replyLabel !== undefined || archiveLabel !== undefined,
    reply_label: replyLabel ?? "",
    archive_label: archiveLabel ?? "",
  });
}

// ---------------------------------------------------------------------------
// Hand-over slots: a value waits here until its view takes it (once).

export type ComposeRequest = {
  to?: unknown;
  cc?: unknown;
  bcc?: unknown;
  subject?: unknown;
  body?: unknown;
  files?: unknown;
};
export type ContactsImport = { name?: unknown; text?: unknown };
export type MailAction = { id: unknown; action: unknown };

function slot<T>(event: string) {
  let value: T | undefined;
  return {
    event,
    put(v: T): void {
      value = v;
      window.dispatchEvent(new Event(event));
    },
    take(): T | undefined {
      const v = value;
      value = undefined;
      return v;
    },
  };
}

export const composeSlot = slot<ComposeRequest>("qm:app-draft");
export const contactsSlot = slot<ContactsImport>("qm:app-contacts");
export const mailActionSlot = slot<MailAction>("qm:app-mail-action");

// The page's side of the native bridge: the queued native events, the hand-over
// slots through which native requests reach the views, and desktop notifications.

import { emit } from "./events";
import type { AppEvent, ComposeRequest, ContactsImport, MailAction } from "./model";
import { appCommand } from "./commands";

/** The queued native events, an empty list when there are none or no answer. */
export async function fetchAppEvents(): Promise<AppEvent[]> {
  const answer = await appCommand("events");
  if (!Array.isArray(answer)) return [];
  return answer.filter((e): e is AppEvent => e !== null && typeof e === "object" && typeof (e as AppEvent).kind === "string");
}

let desktopAsk: Promise<boolean> | null = null;

/** True when the page runs in a desktop shell; asked once, a failed ask is asked again. */
export function isDesktopShell(): Promise<boolean> {
  if (!desktopAsk) {
    const ask = appCommand("status").then((status) => {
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
  const answer = await appCommand("notifications/state");
  const state = answer?.state;
  return state === "granted" || state === "denied" || state === "prompt" ? state : "unknown";
}

export async function askNotificationPermission(): Promise<boolean> {
  const answer = await appCommand("notifications/ask");
  return answer?.granted === true;
}

/** Desktop notices of calendar reminders carry ids with this prefix; a click opens the calendar. */
export const REMINDER_NOTICE_PREFIX = "reminder:";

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
// Hand-over slots: a value waits here until its view takes it (once); a view
// may refuse a value older than it cares for.

function slot<T>(event: "qm:app-draft" | "qm:app-contacts" | "qm:app-mail-action") {
  let value: T | undefined;
  let at = 0;
  return {
    event,
    put(v: T): void {
      value = v;
      at = Date.now();
      emit(event);
    },
    take(maxAgeMs = Infinity): T | undefined {
      const v = value;
      value = undefined;
      return Date.now() - at <= maxAgeMs ? v : undefined;
    },
  };
}

export const composeSlot = slot<ComposeRequest>("qm:app-draft");
export const contactsSlot = slot<ContactsImport>("qm:app-contacts");
export const mailActionSlot = slot<MailAction>("qm:app-mail-action");

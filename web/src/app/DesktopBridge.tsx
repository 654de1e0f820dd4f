import { useCallback, useEffect, useRef, useState } from "react";
import { Button } from "../components/ui/button";
import { Dialog } from "../components/ui/dialog";
import { fileFromBase64, uploadBlob, workspaceOp } from "../lib/api";
import { appCommand } from "../lib/commands";
import {
  askNotificationPermission,
  composeSlot,
  contactsSlot,
  fetchAppEvents,
  mailActionSlot,
  notificationState,
  REMINDER_NOTICE_PREFIX,
} from "../lib/bridge";
import { emit, listen } from "../lib/events";
import type { AppEvent } from "../lib/model";
import { goToPath } from "../lib/router";
import { LOCAL, readLocal, writeLocal } from "../lib/storage-keys";
import { useTexts } from "../lib/texts/provider";
import { fillPlaceholders } from "../lib/texts/texts";
import type { Catalog } from "../lib/texts/de";
import { OpenedFileDialog } from "../views/lazy";


const FILE_WINDOW_FEATURES = "popup,width=960,height=780";

/** What handling an event may do besides navigating and filling slots. */
export type BridgeEnv = {
  m: Catalog;
  showOpenedFile: (event: AppEvent) => void;
  toast: (text: string) => void;
};

function goUnlessOn(prefix: string): void {
  if (!window.location.pathname.startsWith(prefix)) goToPath(prefix);
}

/** Opens an opened .eml file in a window of its own; false when that did not work. */
async function openMessageWindow(event: AppEvent): Promise<boolean> {
  const name = typeof event.name === "string" ? event.name : "";
  const message = event.message as { raw?: unknown } | null | undefined;
  const raw = message && typeof message === "object" ? message.raw : undefined;
  if (typeof raw !== "string" || !name.toLowerCase().endsWith(".eml")) return false;
  try {
    const { blobId } = await uploadBlob(fileFromBase64(name, raw, "message/rfc822"));
    const query = new URLSearchParams({ blob: blobId, name });
    return !!window.open(`/window/datei?${query}`, "_blank", FILE_WINDOW_FEATURES);
  } catch {
    return false;
  }
}

/** Handles one native event. */
export async function handleAppEvent(event: AppEvent, env: BridgeEnv): Promise<void> {
  switch (event.kind) {
    case "compose":
      goUnlessOn("/mail");
      composeSlot.put({ to: event.to, cc: event.cc, bcc: event.bcc, subject: event.subject, body: event.body, files: event.attachments });
      break;
    case "notification":
      if (typeof event.id === "string" && event.id.startsWith(REMINDER_NOTICE_PREFIX)) {
        goUnlessOn("/calendar");
        break;
      }
      goUnlessOn("/mail");
      if (event.id !== "outbox-signin") mailActionSlot.put({ id: event.id, action: event.action });
      break;
    case "message":
      goUnlessOn("/mail");
      if (!(await openMessageWindow(event))) env.showOpenedFile(event);
      break;
    case "calendar":
      goUnlessOn("/mail");
      env.showOpenedFile(event);
      break;
    case "contacts":
      goUnlessOn("/contacts");
      contactsSlot.put({ name: event.name, text: event.text });
      break;
    case "update":
      emit("qm:app-update", event.version);
      break;
    case "changed":
      emit("qm:mail-changed");
      break;
    case "key":
      emit("qm:frame-key", { key: event.key, ctrlKey: event.ctrlKey, shiftKey: event.shiftKey, altKey: event.altKey, metaKey: event.metaKey });
      break;
    case "download":
      env.toast(
        event.ok === true
          ? fillPlaceholders(env.m.desktop.downloadSaved, { name: String(event.name ?? ""), folder: String(event.folder ?? "") })
          : fillPlaceholders(env.m.desktop.downloadFailed, { name: String(event.name ?? "") }),
      );
      break;
    case "file_error":
      goUnlessOn("/mail");
      env.toast(event.reason === "too_large" ? env.m.desktop.fileTooLarge : env.m.desktop.fileUnreadable);
      break;
  }
}

/** Takes the queued native events and handles each in order. */
export async function drainAppEvents(env: BridgeEnv): Promise<void> {
  for (const event of await fetchAppEvents()) {
    try {
      await handleAppEvent(event, env);
    } catch {
      // a failed event is not retried; the next one is handled
    }
  }
}

/** Whether the notification prompt may show again: none stored, garbage, or over 7 days away. */
export function notifyPromptDue(stored: string | null, now: number = Date.now()): boolean {
  if (stored === null || stored === "") return true;
  const at = Number(stored);
  if (!Number.isFinite(at)) return true;
  return Math.abs(now - at) > 604_800_000;
}

/** Mounted once in the app shell: the native event drain and what goes with it. */
export function DesktopBridge() {
  const { m } = useTexts();
  // Opened files wait in turn: the dialog shows the first, closing it the next.
  const [openedFiles, setOpenedFiles] = useState<AppEvent[]>([]);
  const [toast, setToast] = useState<string | null>(null);
  const showOpenedFile = useCallback((event: AppEvent) => setOpenedFiles((list) => [...list, event]), []);
  const closeOpenedFile = useCallback(() => setOpenedFiles((list) => list.slice(1)), []);
  const envRef = useRef<BridgeEnv>({ m, showOpenedFile, toast: setToast });
  envRef.current = { m, showOpenedFile, toast: setToast };

  useEffect(() => {
    const drain = () => void drainAppEvents(envRef.current);
    const stop = listen("qm:app-events", drain);
    drain();
    return stop;
  }, []);

  useEffect(() => {
    void appCommand("outbox-notice", { title: m.desktop.outboxSignInTitle, body: m.desktop.outboxSignInText });
  }, [m]);

  useEffect(() => {
    // Only an actual answer sets the channel: offline or without a server it stays.
    workspaceOp<{ updateChannel?: unknown }>("app.policy").then(
      (policy) => void appCommand("settings", { channel: policy?.updateChannel === "early" ? "vorab" : "stabil" }),
      () => undefined,
    );
  }, []);

  useEffect(() => {
    return listen("qm:mail-unread", (detail) => {
      void appCommand("badge", { count: typeof detail === "number" && Number.isFinite(detail) ? detail : 0 });
    });
  }, []);

  useEffect(() => {
    if (toast === null) return;
    const timer = setTimeout(() => setToast(null), 5_000);
    return () => clearTimeout(timer);
  }, [toast]);

  const openedFile = openedFiles[0] ?? null;
  // A file's dialog is keyed by its place in the queue so that the next file starts afresh.
  const [shownFiles, setShownFiles] = useState(0);
  const closeShownFile = useCallback(() => {
    setShownFiles((n) => n + 1);
    closeOpenedFile();
  }, [closeOpenedFile]);
  return (
    <>
      <NotifyPrompt held={openedFile !== null} />
      {openedFile !== null ? <OpenedFileDialog key={shownFiles} event={openedFile} onClose={closeShownFile} onNotice={setToast} /> : null}
      {toast !== null ? (
        <div
          role="status"
          data-qm-toast=""
          className="fixed bottom-4 left-1/2 z-50 -translate-x-1/2 rounded-md bg-slate-900 px-4 py-2 text-sm text-white shadow-lg dark:bg-slate-100 dark:text-slate-900"
        >
          {toast}
        </div>
      ) : null}
    </>
  );
}

/** Asks once a week at most whether new mail may raise desktop notifications. */
function NotifyPrompt({ held }: { held: boolean }) {
  const { m } = useTexts();
  const [wanted, setWanted] = useState(false);

  useEffect(() => {
    let alive = true;
    const timer = setTimeout(() => {
      void notificationState().then((state) => {
        if (alive && state === "prompt" && notifyPromptDue(readLocal(LOCAL.notifyPrompt))) setWanted(true);
      });
    }, 600);
    return () => {
      alive = false;
      clearTimeout(timer);
    };
  }, []);

  const answer = useCallback((allow: boolean) => {
    writeLocal(LOCAL.notifyPrompt, String(Date.now()));
    setWanted(false);
    emit("qm:notify-prompt-done");
    if (allow) void askNotificationPermission();
  }, []);

  const t = m.desktop.notifyPrompt;
  return (
    <Dialog
      open={wanted && !held}
      onClose={() => answer(false)}
      title={t.title}
      description={t.text}
      mark="data-qm-notify-prompt"
      footer={
        <>
          <Button className="bg-slate-600 hover:bg-slate-700" onClick={() => answer(false)}>
            {t.later}
          </Button>
          <Button onClick={() => answer(true)}>{t.allow}</Button>
        </>
      }
    />
  );
}

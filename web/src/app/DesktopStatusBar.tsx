import { Download, Inbox, WifiOff } from "lucide-react";
import { useCallback, useEffect, useState } from "react";
import { Button } from "../components/ui/button";
import { Dialog } from "../components/ui/dialog";
import { appCommand } from "../lib/commands";
import type { AppStatus } from "../lib/model";
import { waitingEntries } from "../lib/outbox";
import { useTexts } from "../lib/texts/provider";
import { fillPlaceholders } from "../lib/texts/texts";
import { listen } from "../lib/events";
import { isOnline } from "../lib/api";

const POLL_MS = 10_000;

type Update = { version: string; failed: boolean };

/** The line above the view: offline state, waiting mail and an announced update. */
export function DesktopStatusBar() {
  const { m } = useTexts();
  const t = m.desktop;
  const [status, setStatus] = useState<AppStatus | null>(null);
  const [update, setUpdate] = useState<Update | null>(null);
  const [outboxOpen, setOutboxOpen] = useState(false);
  // What the page's own calls learnt: an answer the device gave in the
  // server's place shows at once, not only at the next poll.
  const [pageOnline, setPageOnline] = useState(isOnline());

  const poll = useCallback(async () => {
    const answer = await appCommand("status");
    // Without an answer the bar keeps what it showed.
    if (answer && typeof answer === "object") setStatus(answer);
  }, []);

  useEffect(() => {
    void poll();
    const timer = setInterval(() => void poll(), POLL_MS);
    const online = () => void poll();
    window.addEventListener("online", online);
    const stopUpdate = listen("qm:app-update", (version) => setUpdate({ version: String(version ?? ""), failed: false }));
    let known = isOnline();
    const stopConnection = listen("qm:connection", () => {
      if (known === isOnline()) return;
      known = isOnline();
      setPageOnline(known);
      void poll();
    });
    return () => {
      clearInterval(timer);
      window.removeEventListener("online", online);
      stopUpdate();
      stopConnection();
    };
  }, [poll]);

  const offline = status?.online === false || !pageOnline;
  const waiting = waitingEntries(status);

  const install = async () => {
    const answer = await appCommand("update/install");
    if (answer?.ok !== true) setUpdate((u) => (u ? { ...u, failed: true } : u));
  };

  const act = async (run: Promise<unknown>) => {
    await run;
    await poll();
  };

  if (!offline && waiting.length === 0 && !update) return null;

  return (
    <div
      data-qm-status-bar=""
      {...(offline ? { "data-qm-offline": "" } : {})}
      className="flex flex-wrap items-center gap-3 border-b border-amber-300 bg-amber-50 px-4 py-2 text-sm text-amber-900 dark:border-amber-700 dark:bg-amber-950 dark:text-amber-100"
    >
      {offline || waiting.length > 0 ? (
        <span className="flex items-center gap-2">
          {offline ? <WifiOff aria-hidden className="size-4" /> : <Inbox aria-hidden className="size-4" />}
          {offline ? t.offline : t.outboxWaiting}
        </span>
      ) : null}
      {waiting.length > 0 ? (
        <Button data-qm-outbox="" className="px-2 py-1" onClick={() => setOutboxOpen(true)}>
          {fillPlaceholders(t.outbox, { n: waiting.length })}
        </Button>
      ) : null}
      {update ? (
        <span data-qm-update="" className="flex items-center gap-2">
          <Download aria-hidden className="size-4" />
          {update.failed ? t.updateFailed : fillPlaceholders(t.updateReady, { v: update.version })}
          <Button className="px-2 py-1" onClick={() => void install()}>
            {t.updateInstall}
          </Button>
          <Button className="bg-slate-600 px-2 py-1 hover:bg-slate-700" onClick={() => setUpdate(null)}>
            {t.updateLater}
          </Button>
        </span>
      ) : null}
      <Dialog
        open={outboxOpen}
        onClose={() => setOutboxOpen(false)}
        title={t.outboxTitle}
        mark="data-qm-outbox-dialog"
        footer={
          <Button disabled={offline} onClick={() => void act(appCommand("outbox/flush"))}>
            {t.outboxSend}
          </Button>
        }
      >
        {waiting.length === 0 ? (
          <p className="text-sm">{t.outboxEmpty}</p>
        ) : (
          <ul className="flex flex-col gap-3">
            {waiting.map((entry) => (
              <li key={entry.id} data-qm-outbox-entry={entry.id} className="flex items-start justify-between gap-3">
                <div className="min-w-0">
                  <p className="truncate font-medium">{entry.subject || m.common.noSubject}</p>
                  <p className="truncate text-sm text-slate-600 dark:text-slate-300">
                    {entry.error ? `${t.outboxFailed} ${entry.error}` : (entry.to ?? []).join(", ")}
                  </p>
                </div>
                <div className="flex shrink-0 gap-2">
                  {entry.error ? (
                    <Button className="px-2 py-1" onClick={() => void act(appCommand("outbox/retry", { id: entry.id }))}>
                      {t.outboxRetry}
                    </Button>
                  ) : null}
                  <Button className="bg-slate-600 px-2 py-1 hover:bg-slate-700" onClick={() => void act(appCommand("outbox/delete", { id: entry.id }))}>
                    {t.outboxDelete}
                  </Button>
                </div>
              </li>
            ))}
          </ul>
        )}
      </Dialog>
    </div>
  );
}

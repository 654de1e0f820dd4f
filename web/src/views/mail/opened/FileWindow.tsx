// The window of a mail file: the server reads the uploaded file, the reading
// pane shows it as an undelivered mail, and "In den Posteingang legen" imports
// it with its trust headers neutralised; the window then shows the kept mail.

import { useEffect, useState } from "react";
import { Button } from "../../../components/ui/button";
import { Toast } from "../../../components/ui/toast";
import { fetchBlob, jmapCall } from "../../../lib/api";
import { goToPath } from "../../../lib/router";
import { endSplash } from "../../../lib/splash";
import { mailboxCalls, roleMailbox, type Mailbox } from "../mailboxes";
import { LonePane } from "../ReadingPane";
import { keepInInbox } from "./keep";
import { KEPT, NOT_KEPT } from "./opened-logic";

async function keep(blobId: string, inboxId: string): Promise<string | null> {
  const response = await fetchBlob(blobId, "mail.eml", "message/rfc822");
  if (!response) return null;
  return keepInInbox(new Uint8Array(await response.arrayBuffer()), "mail.eml", inboxId);
}

export function FileWindow() {
  useEffect(endSplash, []);
  const query = new URLSearchParams(window.location.search);
  const blobId = query.get("blob") ?? "";
  const [mailboxes, setMailboxes] = useState<Mailbox[]>([]);
  const [failed, setFailed] = useState<string | null>(null);
  const [notice, setNotice] = useState<{ text: string; tone: "info" | "error" } | null>(null);
  const [busy, setBusy] = useState(false);
  useEffect(() => {
    jmapCall(mailboxCalls(), null, ["q"]).then(
      (r) => setMailboxes((r.get("m")?.args.list as Mailbox[] | undefined) ?? []),
      () => undefined,
    );
  }, []);
  const inbox = roleMailbox(mailboxes, "inbox");
  const putInInbox = async () => {
    if (!inbox) return;
    setBusy(true);
    const id = await keep(blobId, inbox.id).catch(() => null);
    setBusy(false);
    if (id === null) {
      setNotice({ text: NOT_KEPT, tone: "error" });
      return;
    }
    setNotice({ text: KEPT, tone: "info" });
    goToPath(`/window/${encodeURIComponent(id)}`, true);
  };
  return (
    <section data-qm-view="datei" data-qm-file-window="" className="flex h-full flex-col">
      {failed !== null ? (
        <p role="alert" className="p-8 text-center text-base font-semibold">{failed}</p>
      ) : (
        <>
          {inbox ? (
            <div className="flex shrink-0 gap-2 border-b border-slate-200 px-4 py-1.5 dark:border-slate-800">
              <Button variant="secondary" data-qm-file-keep="" disabled={busy} onClick={() => void putInInbox()}>
                In den Posteingang legen
              </Button>
            </div>
          ) : null}
          <div className="min-h-0 flex-1">
            <LonePane mailId={`datei:${blobId}`} fileBlob={blobId} mailboxes={mailboxes} onFailed={setFailed} />
          </div>
        </>
      )}
      {notice ? <Toast message={notice.text} tone={notice.tone} onClose={() => setNotice(null)} /> : null}
    </section>
  );
}

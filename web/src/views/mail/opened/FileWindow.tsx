// The window of a mail file: the server reads the uploaded file, the reading
// pane shows it as an undelivered mail with its own bar (answer, forward,
// "In den Posteingang legen"), and keeping imports it with its trust headers
// neutralised; the window then shows the kept mail. Answers are written in
// this window.

import { lazy, Suspense, useEffect, useState } from "react";
import { Toast } from "../../../components/ui/toast";
import { fetchBlob, jmapCall } from "../../../lib/api";
import { useFeatures, useUser } from "../../../lib/contexts";
import { goToPath } from "../../../lib/router";
import { endSplash } from "../../../lib/splash";
import { warmCheck } from "../../../mail-html";
import type { ComposeRequest } from "../../compose/compose-request";
import { loadWindowSetup, type WindowSetup } from "../../compose/window-setup";
import { mailboxCalls, roleMailbox, type Mailbox } from "../mailboxes";
import { LonePane, type FileActions } from "../ReadingPane";
import { forwardAsAttachmentRequest, forwardRequest, replyRequest } from "../reply-request";
import { FILE_MAIL_ID_PREFIX, type OpenMail } from "../reading";
import { keepInInbox } from "./keep";
import { openedTexts } from "./texts";

const ComposeHost = lazy(() => import("../../compose/ComposeHost").then((m) => ({ default: m.ComposeHost })));


async function keep(blobId: string, inboxId: string): Promise<string | null> {
  const response = await fetchBlob(blobId, "mail.eml", "message/rfc822");
  if (!response) return null;
  return keepInInbox(new Uint8Array(await response.arrayBuffer()), "mail.eml", inboxId);
}

export function FileWindow() {
  useEffect(endSplash, []);
  useEffect(warmCheck, []);
  const features = useFeatures();
  const user = useUser();
  const query = new URLSearchParams(window.location.search);
  const blobId = query.get("blob") ?? "";
  const fileName = query.get("name") ?? "";
  const [mailboxes, setMailboxes] = useState<Mailbox[]>([]);
  const [failed, setFailed] = useState<string | null>(null);
  const [notice, setNotice] = useState<{ text: string; tone: "info" | "error" } | null>(null);
  const [busy, setBusy] = useState(false);
  const [compose, setCompose] = useState<{ request: ComposeRequest; setup: WindowSetup; key: number } | null>(null);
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
      setNotice({ text: openedTexts().notKept, tone: "error" });
      return;
    }
    setNotice({ text: openedTexts().kept, tone: "info" });
    goToPath(`/window/${encodeURIComponent(id)}`, true);
  };
  // The composer of an answer needs the own identity and folders; the request is made once they are known.
  const write = (make: (setup: WindowSetup) => ComposeRequest) => {
    loadWindowSetup().then(
      (setup) => (setup ? setCompose({ request: make(setup), setup, key: Date.now() }) : setNotice({ text: openedTexts().noComposer, tone: "error" })),
      () => setNotice({ text: openedTexts().noComposer, tone: "error" }),
    );
  };
  const fileActions: FileActions = {
    reply: (mail: OpenMail, all: boolean) => write((setup) => replyRequest(mail, all, setup.identity.email || user)),
    forward: (mail: OpenMail, attached: boolean) => write(() => (attached ? forwardAsAttachmentRequest(mail) : forwardRequest(mail))),
    keep: inbox ? () => void putInInbox() : undefined,
    keeping: busy,
    fileName,
  };
  return (
    <section data-qm-view="datei" data-qm-file-window="" className="flex h-full flex-col">
      {failed !== null ? (
        <p role="alert" className="p-8 text-center text-base font-semibold">{failed}</p>
      ) : (
        <div className="min-h-0 flex-1" hidden={compose !== null}>
          <LonePane mailId={`${FILE_MAIL_ID_PREFIX}${blobId}`} fileBlob={blobId} fileActions={fileActions} mailboxes={mailboxes} onFailed={setFailed} />
        </div>
      )}
      {compose ? (
        <div className="min-h-0 flex-1">
          <Suspense fallback={null}>
            <ComposeHost
              key={compose.key}
              identity={compose.setup.identity}
              draftsId={compose.setup.draftsId}
              sentId={compose.setup.sentId}
              user={user}
              limits={features.limits}
              request={compose.request}
              windowed
              onDone={(text, tone = "info") => {
                setCompose(null);
                if (text) setNotice({ text, tone });
              }}
              onNotice={(text, tone) => setNotice({ text, tone })}
            />
          </Suspense>
        </div>
      ) : null}
      {notice ? <Toast message={notice.text} tone={notice.tone} onClose={() => setNotice(null)} /> : null}
    </section>
  );
}

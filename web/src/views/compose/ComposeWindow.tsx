// A window of its own for writing one mail: a new mail, a draft named in its
// address, or a draft the main window hands over on the channel
// "qm-compose-window" ("/window/compose/neu?t=<token>").

import { useEffect, useRef, useState } from "react";
import { jmapCall } from "../../lib/api";
import { useFeatures, useUser } from "../../lib/contexts";
import { endSplash } from "../../lib/splash";
import { writeLocal } from "../../lib/storage-keys";
import { openCalls, type OpenMail } from "../mail/reading";
import { draftRequest } from "../mail/reply-request";
import { ComposeHost } from "./ComposeHost";
import { emptyRequest, type ComposeRequest } from "./compose-request";
import { loadWindowSetup, type WindowSetup } from "./window-setup";
import { ALIVE_KEY, answerWho, CHANNEL_NAME, HEARTBEAT_MS, receiveDraft } from "./popout-logic";
import { composeTexts, useComposeTexts } from "./texts";

type Setup = WindowSetup;

async function loadDraft(id: string): Promise<ComposeRequest | null> {
  const got = await jmapCall(openCalls(id));
  const list = got.get("g")?.args.list;
  const mail = Array.isArray(list) ? (list[0] as OpenMail | undefined) : undefined;
  return mail ? draftRequest(mail, null) : null;
}

/** The draft id of "/window/compose/<id>", null for "neu". */
function draftOfPath(path: string): string | null {
  const rest = decodeURIComponent(path.replace(/^\/window\/compose\/?/, "").split("/")[0] ?? "");
  return rest && rest !== "neu" ? rest : null;
}

export function ComposeWindow() {
  const t = useComposeTexts();
  const features = useFeatures();
  const user = useUser();
  const [setup, setSetup] = useState<Setup | null | "failed">(null);
  const [request, setRequest] = useState<ComposeRequest | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const channel = useRef<BroadcastChannel | null>(null);
  const draftId = useRef<string | null>(draftOfPath(window.location.pathname));
  useEffect(endSplash, []);

  useEffect(() => {
    loadWindowSetup().then(
      (s) => setSetup(s ?? "failed"),
      () => setSetup("failed"),
    );
    // The heartbeat tells the main window that a compose window is open.
    const beat = () => writeLocal(ALIVE_KEY, String(Date.now()));
    beat();
    const timer = setInterval(beat, HEARTBEAT_MS);
    const open = typeof BroadcastChannel !== "undefined" ? new BroadcastChannel(CHANNEL_NAME) : null;
    channel.current = open;
    const stopWho = open ? answerWho(open, () => draftId.current) : () => undefined;

    const fromPath = draftId.current;
    const token = new URLSearchParams(window.location.search).get("t");
    if (fromPath) void loadDraft(fromPath).then((r) => (r ? setRequest(r) : setNotice(composeTexts().composer.draftGone)), () => setNotice(composeTexts().composer.draftGone));
    else if (!token) setRequest(emptyRequest());
    else if (!open) setNotice(composeTexts().send.late);
    else {
      void receiveDraft(open, token).then((got) => {
        if (got === "cancel") window.close();
        else if (got === "late") setNotice(composeTexts().send.late);
        else {
          draftId.current = got.draftId;
          window.history.replaceState(window.history.state, "", `/window/compose/${encodeURIComponent(got.draftId)}`);
          void loadDraft(got.draftId).then((r) => (r ? setRequest(r) : setNotice(composeTexts().composer.draftGone)), () => setNotice(composeTexts().composer.draftGone));
        }
      });
    }
    return () => {
      clearInterval(timer);
      stopWho();
      open?.close();
    };
  }, []);

  const finish = (message?: string, tone: "info" | "error" = "info") => {
    if (message) channel.current?.postMessage({ type: "sent", message, tone });
    setNotice(message ?? "");
    window.close();
  };

  return (
    <section data-qm-view="compose" className="flex h-full flex-col">
      {setup === "failed" && <p role="alert">{t.composer.mailboxUnreachable}</p>}
      {notice && <p role="status">{notice}</p>}
      {setup && setup !== "failed" && request && notice === null && (
        <ComposeHost
          identity={setup.identity}
          draftsId={setup.draftsId}
          sentId={setup.sentId}
          user={user}
          limits={features.limits}
          request={request}
          windowed
          onDone={finish}
          onNotice={(text, tone) => channel.current?.postMessage({ type: "sent", message: text, tone })}
          onDraftId={(id) => {
            draftId.current = id;
            window.history.replaceState(window.history.state, "", `/window/compose/${encodeURIComponent(id)}`);
          }}
        />
      )}
    </section>
  );
}

// The overview of secure file transfers: the user's transfers and shared
// pools, upload links for others, and withdrawing a transfer. Sending and
// requesting files happen in the composer.

import { useCallback, useEffect, useState } from "react";
import { Button } from "../../components/ui/button";
import { useConfirm } from "../../components/ui/confirm";
import { Spinner } from "../../components/ui/notice";
import { postForAnswer, workspaceOp } from "../../lib/api";
import { appCommand } from "../../lib/commands";
import { windowNavigation } from "../../lib/router";
import { endSplash } from "../../lib/splash";
import { formatDay, formatSize } from "../../lib/texts/format";
import { useTexts } from "../../lib/texts/provider";
import { fillPlaceholders } from "../../lib/texts/texts";
import { poolLine, poolLink, readOverview, REQUEST_LINK, SEND_LINK, transferLines, transferState, UPLOAD_LINK_BODY, type Overview } from "./files-logic";
import { useFilesTexts } from "./texts";

const format = { size: (n: number) => formatSize(n), date: (d: Date) => formatDay(d) };

type Notice = { text: string; tone: "info" | "error" } | null;

export function FilesApp() {
  const { m } = useTexts();
  const texts = useFilesTexts();
  const [overview, setOverview] = useState<Overview | null>(null);
  const [failed, setFailed] = useState(false);
  const [notice, setNotice] = useState<Notice>(null);
  const [busy, setBusy] = useState(false);
  const [ask, confirmDialog] = useConfirm();

  useEffect(endSplash, []);

  const load = useCallback(async () => {
    try {
      setOverview(readOverview(await workspaceOp("files.list")));
      setFailed(false);
    } catch {
      setFailed(true);
    }
  }, []);

  useEffect(() => {
    void load();
  }, [load]);

  const uploadLink = async () => {
    setBusy(true);
    const answer = await postForAnswer("/api/files/prepare", UPLOAD_LINK_BODY);
    setBusy(false);
    const url = typeof answer.answer.shareUrl === "string" ? answer.answer.shareUrl : "";
    if (!answer.ok || !url) {
      setNotice({ text: texts.failed, tone: "error" });
      return;
    }
    // Copying may fail or wait on the desktop; the notice does not wait for it.
    try {
      void navigator.clipboard?.writeText(url).catch(() => undefined);
    } catch {
      // no clipboard
    }
    setNotice({ text: fillPlaceholders(texts.requestDone, { url }), tone: "info" });
    void load();
  };

  const revoke = async (id: string) => {
    if (!(await ask({ title: texts.revokeTitle, text: texts.revokeText, action: texts.revoke }))) return;
    try {
      await workspaceOp("files.revoke", { transferId: id });
      setNotice({ text: texts.revoked, tone: "info" });
    } catch {
      setNotice({ text: texts.failed, tone: "error" });
    }
    void load();
  };

  const now = new Date();
  return (
    <section data-qm-view="files" aria-labelledby="qm-files-title" className="flex h-full min-h-0 flex-col gap-4 overflow-auto p-4">
      <header className="flex flex-col gap-2">
        <h1 id="qm-files-title" className="text-xl font-semibold">
          {texts.title}
        </h1>
        <p>{texts.intro}</p>
        <div className="flex flex-wrap gap-2">
          <Button onClick={() => windowNavigation.assign(SEND_LINK)}>{texts.send}</Button>
          <Button variant="secondary" disabled={busy} onClick={() => void uploadLink()}>
            {texts.uploadLink}
          </Button>
          <Button variant="secondary" onClick={() => windowNavigation.assign(REQUEST_LINK)}>
            {texts.request}
          </Button>
        </div>
      </header>
      {notice && (
        <p role={notice.tone === "error" ? "alert" : "status"} data-qm-files-notice="" className={notice.tone === "error" ? "text-red-700" : ""}>
          {notice.text}
        </p>
      )}
      {failed && !overview && (
        <p role="alert" className="text-red-700">
          {texts.loadFailed}
        </p>
      )}
      {!failed && !overview && <Spinner label={m.common.loading} />}
      {overview && (
        <>
          <section aria-labelledby="qm-files-transfers">
            <h2 id="qm-files-transfers" className="text-lg font-semibold">
              {texts.transfers}
            </h2>
            {overview.transfers.length === 0 ? (
              <p>{texts.noTransfers}</p>
            ) : (
              <ul className="flex flex-col gap-2" data-qm-files-transfers="">
                {overview.transfers.map((t) => {
                  const [first, second] = transferLines(t, now, format, texts);
                  return (
                    <li key={t.id} data-qm-transfer={t.id} className="flex items-center gap-2 rounded border px-3 py-2">
                      <span className="flex min-w-0 flex-1 flex-col">
                        <span className="truncate font-medium">{first}</span>
                        <span className="truncate text-sm">{second}</span>
                      </span>
                      {transferState(t, now) === "active" && (
                        <Button variant="secondary" onClick={() => void revoke(t.id)}>
                          {texts.revoke}
                        </Button>
                      )}
                    </li>
                  );
                })}
              </ul>
            )}
          </section>
          {overview.pools.length > 0 && (
            <section aria-labelledby="qm-files-pools">
              <h2 id="qm-files-pools" className="text-lg font-semibold">
                {texts.pools}
              </h2>
              <p className="text-sm">{texts.poolsHint}</p>
              <ul className="flex flex-col gap-2" data-qm-files-pools="">
                {overview.pools.map((p) => {
                  const link = poolLink(overview.portalUrl, p.id);
                  const body = (
                    <>
                      <span className="font-medium">{p.name}</span> <span className="text-sm">{poolLine(p, texts)}</span>
                    </>
                  );
                  return (
                    <li key={p.id} data-qm-pool={p.id}>
                      {link ? (
                        <button type="button" className="text-left underline" onClick={() => void appCommand("open-link", { url: link })}>
                          {body}
                        </button>
                      ) : (
                        body
                      )}
                    </li>
                  );
                })}
              </ul>
            </section>
          )}
        </>
      )}
      {confirmDialog}
    </section>
  );
}

// A signed or encrypted mail in the reading pane: the native side opens it
// (desktop program only), the pane shows the status line with its details
// and the decrypted attachments, and the opened content replaces the body.

import { BadgeCheck, ChevronDown, ChevronUp, Lock, Paperclip, ShieldBan, ShieldExclamationPoint, ShieldOff, ShieldQuestionMark, ShieldX } from "lucide-react";
import { useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import { Button } from "../../../components/ui/button";
import { fileFromBase64, offerDownload } from "../../../lib/api";
import { isDesktopShell } from "../../../lib/bridge";
import { appCommand } from "../../../lib/commands";
import { cleanFileName } from "../attachments/names";
import type { OpenMail } from "../reading";
import {
  detailText,
  errorText,
  hasDetails,
  isProtected,
  notScanned,
  offersTrust,
  readView,
  statusOf,
  statusText,
  validityText,
  type SecurityView as View,
  type StatusKey,
  type Tone,
} from "./protected-logic";
import { useProtectedTexts } from "./texts";

/** How long a saved attachment's object address lives. */
const ATTACHMENT_KEEP_MS = 30_000;

export type ProtectedMail = {
  view: View | null;
  /** Opens the mail again, trusting the signer's certificate on this device. */
  trust: () => Promise<void>;
};

/**
 * Opens a protected mail through the native side. An answer counts only
 * while the same mail is still open; a message file has no account.
 */
export function useProtectedMail(mail: OpenMail | null, account: string | null, messageFile: boolean): ProtectedMail {
  const [state, setState] = useState<{ key: string; view: View } | null>(null);
  const wanted = mail && mail.blobId && isProtected(mail.bodyStructure) ? mail : null;
  const key = wanted ? JSON.stringify([wanted.id, wanted.blobId, account, messageFile]) : "";
  const current = useRef(key);
  current.current = key;
  const open = useCallback(
    async (forKey: string, trust: boolean) => {
      if (!wanted?.blobId || !(await isDesktopShell()) || current.current !== forKey) return;
      const answer = await appCommand("smime/open", {
        blobId: wanted.blobId,
        accountId: messageFile ? null : account,
        from: wanted.from?.[0]?.email ?? null,
        trust,
      });
      if (current.current === forKey) setState({ key: forKey, view: readView(answer) });
    },
    // The key names everything the request depends on.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [key],
  );
  useEffect(() => {
    if (key) void open(key, false);
  }, [key, open]);
  const trust = useCallback(() => open(key, true), [key, open]);
  return { view: state && state.key === key ? state.view : null, trust };
}

const TONES: Record<Tone, string> = {
  error: "border-red-200 bg-red-50 text-red-800 dark:border-red-900 dark:bg-red-950 dark:text-red-200",
  warn: "border-amber-200 bg-amber-50 text-amber-900 dark:border-amber-900 dark:bg-amber-950 dark:text-amber-100",
  neutral: "border-slate-200 bg-slate-50 text-slate-800 dark:border-slate-700 dark:bg-slate-900 dark:text-slate-200",
  ok: "border-emerald-200 bg-emerald-50 text-emerald-900 dark:border-emerald-900 dark:bg-emerald-950 dark:text-emerald-100",
};

function KeyIcon({ status }: { status: StatusKey }): ReactNode {
  const props = { size: 15, "aria-hidden": true, className: "shrink-0" } as const;
  if (status === "signed") return <BadgeCheck {...props} />;
  if (status === "encrypted") return <Lock {...props} />;
  if (status === "broken") return <ShieldX {...props} />;
  if (status === "revoked" || status === "distrusted") return <ShieldBan {...props} />;
  if (status === "unknown") return <ShieldQuestionMark {...props} />;
  if (status === "expired") return <ShieldOff {...props} />;
  return <ShieldExclamationPoint {...props} />;
}

/** The scan warning and the security view of the open mail, under its attachments. */
export function SecurityPanel({
  mail,
  view,
  messageFile,
  onTrust,
  attachmentsLabel,
}: {
  mail: OpenMail;
  view: View | null;
  messageFile: boolean;
  onTrust: () => Promise<void>;
  attachmentsLabel: string;
}) {
  const t = useProtectedTexts();
  const scan = notScanned(mail["header:X-Quelmar-Device-Scan:asText"], messageFile);
  if (!scan && !view) return null;
  return (
    <div data-qm-security="" className="space-y-2 px-6 pb-3">
      {scan ? (
        <p data-qm-scan-warning="" role="note" className={`rounded-md border px-3 py-2 text-sm ${TONES.warn}`}>
          {t.notScanned}
        </p>
      ) : null}
      {view ? <SecurityLine view={view} messageFile={messageFile} onTrust={onTrust} /> : null}
      {view && view.error === null && view.attachments.length > 0 ? (
        <ul aria-label={attachmentsLabel} data-qm-protected-attachments="" className="flex flex-wrap gap-2">
          {view.attachments.map((a, i) => {
            const name = cleanFileName(a.name);
            return (
              <li key={i}>
                <Button
                  variant="secondary"
                  data-qm-protected-attachment={name}
                  onClick={() => offerDownload(fileFromBase64(name, a.base64), name, ATTACHMENT_KEEP_MS)}
                >
                  <Paperclip size={14} aria-hidden />
                  {name}
                </Button>
              </li>
            );
          })}
        </ul>
      ) : null}
    </div>
  );
}

function SecurityLine({ view, messageFile, onTrust }: { view: View; messageFile: boolean; onTrust: () => Promise<void> }) {
  const t = useProtectedTexts();
  const [open, setOpen] = useState(false);
  const [busy, setBusy] = useState(false);
  if (view.error !== null) {
    return (
      <p data-qm-protected-line="error" role="alert" className={`rounded-md border px-3 py-2 text-sm ${TONES.error}`}>
        {errorText(view.error, t)}
      </p>
    );
  }
  const status = statusOf(view);
  if (!status) return null;
  const detail = detailText(status, view, undefined, t);
  const validity = validityText(view);
  const trustable = offersTrust(view, messageFile);
  const trust = () => {
    setBusy(true);
    void onTrust().finally(() => setBusy(false));
  };
  return (
    <div className={`rounded-md border px-3 py-2 text-sm ${TONES[status.tone]}`}>
      <div className="flex flex-wrap items-center gap-x-2 gap-y-1">
        <span data-qm-protected-line={status.key} className="inline-flex flex-wrap items-center gap-1.5 font-medium">
          {status.encrypted ? (
            <>
              <Lock size={15} aria-hidden className="shrink-0" />
              <span>{t.encryptedPrefix}</span>{" "}
            </>
          ) : null}
          <KeyIcon status={status.key} />
          <span data-qm-protected-text="">{statusText(status, view, t)}</span>
        </span>
        {hasDetails(status, view, messageFile, t) ? (
          <button
            type="button"
            data-qm-protected-details=""
            aria-expanded={open}
            onClick={() => setOpen((v) => !v)}
            className="ml-auto inline-flex items-center gap-1 rounded text-xs underline-offset-2 hover:underline"
          >
            {t.details}
            {open ? <ChevronUp size={14} aria-hidden /> : <ChevronDown size={14} aria-hidden />}
          </button>
        ) : null}
      </div>
      {open ? (
        <div data-qm-protected-detail="" className="mt-2 space-y-2 text-xs">
          {detail ? <p>{detail}</p> : null}
          {view.certIssuer || validity ? (
            <dl className="grid grid-cols-[auto_1fr] gap-x-3 gap-y-1">
              {view.certIssuer ? (
                <>
                  <dt className="font-medium">{t.issuer}</dt>
                  <dd>
                    <bdi>{view.certIssuer}</bdi>
                  </dd>
                </>
              ) : null}
              {validity ? (
                <>
                  <dt className="font-medium">{t.valid}</dt>
                  <dd>{validity}</dd>
                </>
              ) : null}
            </dl>
          ) : null}
          {trustable ? (
            <Button variant="secondary" data-qm-protected-trust="" disabled={busy} onClick={trust}>
              {t.trust}
            </Button>
          ) : null}
        </div>
      ) : null}
    </div>
  );
}

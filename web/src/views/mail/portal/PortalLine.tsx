// The portal state of a sent mail in the reading pane, with withdrawing it.

import { useEffect, useState } from "react";
import { useConfirm } from "../../../components/ui/confirm";
import { workspaceOp } from "../../../lib/api";
import { textLocale } from "../../../lib/texts/texts";
import type { OpenMail } from "../reading";
import { portalLine, readPortalState, type PortalState } from "./portal-logic";
import { usePortalTexts } from "./texts";

const mediumDate = (d: Date) => d.toLocaleDateString(textLocale, { dateStyle: "medium" });

/** For a mail of the own account's sent mailbox (`shown`); nothing while it is not a portal mail. */
export function PortalLine({ mail, shown }: { mail: OpenMail; shown: boolean }) {
  const t = usePortalTexts();
  const messageId = shown ? (mail.messageId?.[0] ?? "") : "";
  const strict = String(mail["header:X-Quelmar-Portal-Strict:asText"] ?? "").trim() === "1";
  const [state, setState] = useState<PortalState | null>(null);
  const [note, setNote] = useState<{ text: string; error: boolean } | null>(null);
  const [ask, confirmElement] = useConfirm();

  useEffect(() => {
    let alive = true;
    setState(null);
    setNote(null);
    if (messageId === "") return;
    workspaceOp("portal.state", { messageId }).then(
      (answer) => alive && setState(readPortalState(answer)),
      () => undefined,
    );
    return () => {
      alive = false;
    };
  }, [messageId]);

  const line = state ? portalLine(state, strict, mediumDate, t) : null;
  if (!line) return null;
  const revoke = async () => {
    if (!(await ask({ ...t.question }))) return;
    try {
      await workspaceOp("portal.revoke", { messageId });
      setState((s) => (s ? { ...s, revoked: true } : s));
      setNote({ text: t.done, error: false });
    } catch {
      setNote({ text: t.failed, error: true });
    }
  };
  return (
    <div data-qm-portal-state="" className="flex flex-wrap items-center gap-2 px-6 py-1 text-sm text-black/70">
      <span>{line.text}</span>
      {line.revocable && (
        <button type="button" className="underline" onClick={() => void revoke()}>
          {t.revoke}
        </button>
      )}
      {note && (
        <span role={note.error ? "alert" : "status"} className={note.error ? "text-red-700" : ""}>
          {note.text}
        </span>
      )}
      {confirmElement}
    </div>
  );
}

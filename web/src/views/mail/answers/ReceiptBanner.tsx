// The read-receipt request under an opened mail, and the receipt sent
// without asking when the user chose "always" (once per mail, however often
// and however quickly it is opened).

import { useEffect, useState } from "react";
import { Button } from "../../../components/ui/button";
import { tenantBrandName } from "../../../lib/contexts";
import { usePrefs } from "../../../lib/prefs";
import { fillPlaceholders } from "../../../lib/texts/texts";
import type { ActionNotice } from "../use-mail-actions";
import { declineReceipt, receiptDue, sendReceipt, type ReceiptIdentity, type ReceiptMail } from "./receipts";
import { useAnswerTexts } from "./texts";

export type ReceiptContext = { identity: ReceiptIdentity; sentId: string; excludedMailboxes: readonly string[]; notice: (n: ActionNotice) => void };

// Mails whose receipt this page already sent or is sending.
const handled = new Set<string>();

export function ReceiptBanner({ mail, context, file, onMarked }: { mail: ReceiptMail; context: ReceiptContext; file: boolean; onMarked: () => void }) {
  const t = useAnswerTexts();
  const { receipts } = usePrefs();
  const [gone, setGone] = useState(false);
  const due = !gone && !handled.has(mail.id) && receiptDue(mail, { excludedMailboxes: context.excludedMailboxes, ownAddress: context.identity.email, file });
  const send = async () => {
    if (handled.has(mail.id)) return;
    handled.add(mail.id);
    setGone(true);
    const failure = await sendReceipt(mail, context.identity, context.sentId, tenantBrandName);
    if (failure !== null) handled.delete(mail.id);
    context.notice(failure === null ? { text: t.receipt.sent, tone: "info" } : { text: failure, tone: "error" });
    onMarked();
  };
  useEffect(() => {
    if (due && receipts === "always") void send();
    // One look per opened mail: the receipt keyword ends it afterwards.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [mail.id, due, receipts]);
  if (!due || receipts !== "ask") return null;
  const sender = mail.from?.[0];
  const name = sender?.name?.trim() || sender?.email || t.receipt.unknown;
  return (
    <div role="status" data-qm-receipt-banner="" className="my-1 flex flex-wrap items-center gap-2 rounded-md bg-sky-50 px-3 py-2 text-sm text-sky-900 dark:bg-sky-950 dark:text-sky-100">
      <span className="flex-1">{fillPlaceholders(t.receipt.asks, { name })}</span>
      <Button variant="secondary" onClick={() => void send()}>{t.receipt.send}</Button>
      <Button
        variant="secondary"
        onClick={() => {
          setGone(true);
          void declineReceipt(mail.id).then(onMarked, () => setGone(false));
        }}
      >
        {t.receipt.dontSend}
      </Button>
    </div>
  );
}

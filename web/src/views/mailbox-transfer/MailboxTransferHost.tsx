// Opens the mailbox import and export dialogs on the window event
// "qm:account-action" with the detail "import" or "export" ("add" belongs to
// the add-account dialog). The dialogs' code is loaded when first opened.

import { lazy, Suspense, useEffect, useState } from "react";
import { listen } from "../../lib/events";

const ImportDialog = lazy(() => import("./TransferDialogs").then((m) => ({ default: m.ImportDialog })));
const ExportDialog = lazy(() => import("./TransferDialogs").then((m) => ({ default: m.ExportDialog })));

export function MailboxTransferHost() {
  const [open, setOpen] = useState<"import" | "export" | null>(null);
  useEffect(
    () =>
      listen("qm:account-action", (detail) => {
        if (detail === "import" || detail === "export") setOpen(detail);
      }),
    [],
  );
  if (!open) return null;
  const close = () => setOpen(null);
  return <Suspense fallback={null}>{open === "import" ? <ImportDialog onClose={close} /> : <ExportDialog onClose={close} />}</Suspense>;
}

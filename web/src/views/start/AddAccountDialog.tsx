// The shell's add-account dialog: another account of the company's server,
// or a mailbox of another provider when private accounts are allowed.

import { useEffect, useState } from "react";
import { Building2 } from "lucide-react";
import { Dialog } from "../../components/ui/dialog";
import { workspaceOp } from "../../lib/api";
import { listen } from "../../lib/events";
import { goToPath } from "../../lib/router";
import { useTexts } from "../../lib/texts/provider";
import { ExternalMailboxForm } from "./ExternalMailboxForm";

export function AddAccountDialog({
  privateAccounts,
  local,
  onClose,
}: {
  privateAccounts: boolean;
  local: boolean;
  onClose: () => void;
}) {
  const { m } = useTexts();
  const t = m.settings.addAccount;
  return (
    <Dialog open onClose={onClose} title={t.title} description={t.intro} mark="data-qm-add-account">
      <button
        type="button"
        data-qm-add-account-quelmar=""
        onClick={() => {
          onClose();
          goToPath(local ? "/start" : "/konten");
        }}
        className="flex items-center gap-3 rounded-md border border-slate-300 p-3 text-left hover:bg-slate-100 dark:border-slate-600 dark:hover:bg-slate-800"
      >
        <Building2 className="size-6 shrink-0 text-blue-700 dark:text-blue-300" aria-hidden />
        <span className="flex flex-col">
          <span className="font-medium">{t.quelmar}</span>
          <span className="text-sm text-slate-600 dark:text-slate-300">{local ? t.quelmarSubLocal : t.quelmarSub}</span>
        </span>
      </button>
      {privateAccounts ? (
        <>
          <h2 className="text-base font-semibold">{t.otherAccounts}</h2>
          <ExternalMailboxForm />
        </>
      ) : (
        <p data-qm-add-account-blocked="" className="text-sm text-slate-600 dark:text-slate-300">
          {t.foreignBlocked}
        </p>
      )}
    </Dialog>
  );
}

/** Whether private accounts are allowed, asked with the workspace op "app.policy"; allowed until it says otherwise. */
export function usePrivateAccounts(asking: boolean): boolean {
  const [allowed, setAllowed] = useState(true);
  useEffect(() => {
    if (!asking) return;
    let alive = true;
    setAllowed(true);
    workspaceOp<{ privateAccounts?: unknown }>("app.policy")
      .then((answer) => {
        if (alive) setAllowed(answer?.privateAccounts !== false);
      })
      .catch(() => undefined);
    return () => {
      alive = false;
    };
  }, [asking]);
  return allowed;
}

/** Opens the add-account dialog on the window event "qm:account-action" with the detail "add". */
export function AddAccountHost({ local }: { local: boolean }) {
  const [open, setOpen] = useState(false);
  const allowed = usePrivateAccounts(open);
  useEffect(() => {
    return listen("qm:account-action", (detail) => {
      if (detail === "add") setOpen(true);
    });
  }, []);
  return open ? <AddAccountDialog privateAccounts={allowed} local={local} onClose={() => setOpen(false)} /> : null;
}

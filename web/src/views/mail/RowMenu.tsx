// The context menu of the message list's rows: one menu for the whole list,
// filled for the row under the pointer (or the focused row for the menu key).

import * as ContextMenu from "@radix-ui/react-context-menu";
import { useState, type ReactNode } from "react";
import type { MailEntry } from "./list-engine";
import { rowMenu, type RowMenuAction, type RowMenuPlace } from "./row-menu-logic";
import { useMailTexts } from "./texts";

export function RowMenu({
  mailsOf,
  place,
  onAction,
  children,
}: {
  /** The mails the menu of this row acts on; none where rows offer no menu. */
  mailsOf: (rowId: string) => MailEntry[];
  place: RowMenuPlace;
  onAction: (mails: MailEntry[], action: RowMenuAction) => void;
  children: ReactNode;
}) {
  const t = useMailTexts();
  const [mails, setMails] = useState<MailEntry[]>([]);
  // Read when the menu is asked for: a press elsewhere than on a row opens nothing.
  const choose = (event: React.SyntheticEvent) => {
    const row = (event.target as HTMLElement).closest<HTMLElement>("[data-qm-row]");
    const chosen = row ? mailsOf(row.dataset.qmRow ?? "") : [];
    setMails(chosen);
    if (chosen.length === 0) event.preventDefault();
  };
  const item = "cursor-default rounded px-3 py-1.5 outline-none data-[highlighted]:bg-slate-100 dark:data-[highlighted]:bg-slate-800";
  const entries = rowMenu(mails, place);
  return (
    <ContextMenu.Root>
      <ContextMenu.Trigger asChild onContextMenu={choose} onPointerDown={(e) => e.pointerType !== "mouse" && choose(e)}>
        <div className="flex min-h-0 flex-1 flex-col">{children}</div>
      </ContextMenu.Trigger>
      <ContextMenu.Portal>
        {entries.length > 0 ? (
          <ContextMenu.Content
            data-qm-row-menu=""
            aria-label={t.rowMenu.label}
            className="z-50 min-w-52 rounded-lg border border-slate-200 bg-white p-1 text-sm shadow-lg dark:border-slate-700 dark:bg-slate-900 dark:text-slate-100"
          >
            {entries.map((action) => (
              <ContextMenu.Item key={action} data-qm-row-menu-item={action} onSelect={() => onAction(mails, action)} className={item}>
                {t.rowMenu[action]}
              </ContextMenu.Item>
            ))}
          </ContextMenu.Content>
        ) : null}
      </ContextMenu.Portal>
    </ContextMenu.Root>
  );
}

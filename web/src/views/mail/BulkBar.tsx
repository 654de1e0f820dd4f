// The bar that takes the list header's place while mails are selected: the
// count, clearing and widening the selection, and the actions on all of them.

import { Archive, Flag, FolderInput, Mail, MailOpen, Trash2, X } from "lucide-react";
import type { ReactNode } from "react";
import { fillPlaceholders } from "../../lib/texts/texts";
import type { MailEntry } from "./list-engine";
import { selectionActions, type RowMenuAction } from "./row-menu-logic";
import { useMailTexts } from "./texts";

const ICONS: Partial<Record<RowMenuAction, ReactNode>> = {
  read: <MailOpen size={16} aria-hidden />,
  unread: <Mail size={16} aria-hidden />,
  flag: <Flag size={16} aria-hidden />,
  unflag: <Flag size={16} aria-hidden className="fill-amber-500 text-amber-600" />,
  archive: <Archive size={16} aria-hidden />,
  move: <FolderInput size={16} aria-hidden />,
  delete: <Trash2 size={16} aria-hidden />,
};

export function BulkBar({
  mails,
  archiveId,
  onClear,
  onSelectAll,
  onAction,
}: {
  mails: MailEntry[];
  archiveId?: string;
  onClear: () => void;
  onSelectAll: () => void;
  onAction: (mails: MailEntry[], action: RowMenuAction) => void;
}) {
  const t = useMailTexts();
  const button = "inline-flex h-8 w-8 items-center justify-center rounded-md text-slate-700 hover:bg-slate-100 dark:text-slate-200 dark:hover:bg-slate-800";
  return (
    <div data-qm-bulk-bar="" role="toolbar" aria-label={fillPlaceholders(t.pane.selected, { n: mails.length })} className="shrink-0 border-b border-slate-200 px-2 py-2 dark:border-slate-800">
      <div className="flex items-center gap-1">
        <button type="button" data-qm-bulk-clear="" aria-label={t.bulk.clear} title={t.bulk.clear} onClick={onClear} className={button}>
          <X size={16} aria-hidden />
        </button>
        <span data-qm-bulk-count="" className="min-w-0 flex-1 truncate text-sm font-semibold">
          {fillPlaceholders(t.pane.selected, { n: mails.length })}
        </span>
        {selectionActions(mails, { archiveId }).map((action) => (
          <button key={action} type="button" data-qm-bulk={action} aria-label={t.rowMenu[action]} title={t.rowMenu[action]} onClick={() => onAction(mails, action)} className={button}>
            {ICONS[action]}
          </button>
        ))}
      </div>
      <button type="button" data-qm-bulk-all="" onClick={onSelectAll} className="mt-1 ml-2 rounded px-1.5 py-0.5 text-xs font-medium text-blue-800 hover:bg-blue-50 dark:text-blue-200 dark:hover:bg-blue-950">
        {t.bulk.selectAll}
      </button>
    </div>
  );
}

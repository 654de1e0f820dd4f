import * as Dropdown from "@radix-ui/react-dropdown-menu";
import { Ellipsis, FolderPlus, Search, ShieldAlert, UserPlus, X } from "lucide-react";
import { useMemo, type ReactNode } from "react";
import { accountAction } from "../../lib/events";
import type { SavedSearch } from "../../lib/prefs";
import { formatSize } from "../../lib/texts/format";
import { fillPlaceholders } from "../../lib/texts/texts";
import { folderName, folderOperations, type FolderOperation } from "./folder-pane-logic";
import { droppedIds, MAILS_TYPE } from "./list-engine";
import { flattenTree, folderTree, quotaShare, type FolderNode, type Mailbox } from "./mailboxes";
import { useMailTexts } from "./texts";
import { isExternal, OWN_ACCOUNT_KEY, type OtherAccount } from "./unified";

export function FolderPane({
  drawer,
  top,
  mailboxes,
  failed,
  current,
  quota,
  accounts,
  account,
  ownUnread,
  unified,
  onUnified,
  onAccount,
  onChoose,
  onDropMails,
  onOperation,
  onNewFolder,
  onRetry,
  savedSearches,
  activeQuery,
  onSearch,
  onRemoveSearch,
  onHeld,
}: {
  mailboxes: readonly Mailbox[];
  failed: boolean;
  current: string | null;
  quota: { used: number; limit: number } | null;
  accounts: readonly OtherAccount[];
  account: string | null;
  ownUnread: number;
  unified: boolean;
  onUnified: () => void;
  onAccount: (id: string | null) => void;
  onChoose: (id: string) => void;
  onDropMails: (box: Mailbox, ids: string[]) => void;
  onOperation: (box: Mailbox, kind: FolderOperation) => void;
  onNewFolder: () => void;
  onRetry: () => void;
  savedSearches: readonly SavedSearch[];
  activeQuery: string;
  onSearch: (q: string) => void;
  onRemoveSearch: (index: number) => void;
  /** Opens the mails held back by the mail check (own account only). */
  onHeld?: () => void;
  /** Shown in the drawer of narrower windows instead of beside the list. */
  drawer: boolean;
  /** Above the tree: the new-mail split button of wide windows. */
  top: ReactNode;
}) {
  const t = useMailTexts();
  const nodes = useMemo(() => flattenTree(folderTree(mailboxes)), [mailboxes]);
  const roles = nodes.filter((n) => n.depth === 0 && n.role);
  const others = nodes.filter((n) => !(n.depth === 0 && n.role));
  const groups: [string, OtherAccount[]][] = [
    [t.view.sharedMailboxes, accounts.filter((a) => !isExternal(a))],
    [t.view.otherAccounts, accounts.filter(isExternal)],
  ];
  const tree = (
    <div data-qm-account-tree="">
        {failed && mailboxes.length === 0 ? (
          <div data-qm-folders-failed="" className="space-y-2 px-2">
            {Array.from({ length: 5 }, (_, i) => <div key={i} className="h-6 animate-pulse rounded bg-slate-200 dark:bg-slate-800" />)}
            <button type="button" onClick={onRetry} className="sr-only">{t.retry}</button>
          </div>
        ) : null}
        <ul className="space-y-0.5">
          {roles.map((n) => <FolderItem key={n.mailbox.id} node={n} current={current} onChoose={onChoose} onDropMails={onDropMails} onOperation={onOperation} />)}
        </ul>
        {onHeld ? (
          <button type="button" data-qm-held-entry="" onClick={onHeld} className={"mt-0.5 flex w-full items-center gap-2 rounded-md px-3 py-1.5 text-left text-sm " + FOLDER_IDLE}>
            <ShieldAlert size={16} aria-hidden className="shrink-0 opacity-70" />
            <span className="min-w-0 flex-1 truncate">{t.view.held}</span>
          </button>
        ) : null}
        {savedSearches.length > 0 ? (
          <div data-qm-saved-searches="">
            <h2 className="px-3 pt-4 pb-1 text-[11px] font-semibold tracking-wider text-slate-600 uppercase dark:text-slate-400">{t.savedSearches}</h2>
            <ul className="space-y-0.5">
              {savedSearches.map((s, i) => (
                <li key={`${i}:${s.q}`} className="group relative">
                  <button
                    type="button"
                    data-qm-saved-search={s.q}
                    aria-current={activeQuery === s.q.trim() ? "page" : undefined}
                    onClick={() => onSearch(s.q)}
                    className={"flex w-full items-center gap-2 rounded-md py-1.5 pr-8 pl-3 text-left text-sm " + (activeQuery === s.q.trim() ? FOLDER_ACTIVE : FOLDER_IDLE)}
                  >
                    <Search size={14} aria-hidden className="shrink-0 opacity-70" />
                    <span className="min-w-0 flex-1 truncate">{s.name}</span>
                  </button>
                  <button
                    type="button"
                    data-qm-remove-search={s.q}
                    aria-label={fillPlaceholders(t.removeSearch, { name: s.name })}
                    title={fillPlaceholders(t.removeSearch, { name: s.name })}
                    onClick={() => onRemoveSearch(i)}
                    className="absolute top-1 right-1 hidden h-6 w-6 items-center justify-center rounded text-slate-700 group-hover:inline-flex hover:bg-slate-300/60 focus-visible:inline-flex dark:text-slate-200 dark:hover:bg-slate-700"
                  >
                    <X size={14} aria-hidden />
                  </button>
                </li>
              ))}
            </ul>
          </div>
        ) : null}
        <div className="flex items-center justify-between pt-4 pr-1 pb-1 pl-3">
          <h2 className="text-[11px] font-semibold tracking-wider text-slate-600 uppercase dark:text-slate-400">{t.folderPane}</h2>
          <button
            type="button"
            data-qm-new-folder=""
            title={t.newFolder}
            aria-label={t.newFolder}
            onClick={onNewFolder}
            className="inline-flex h-6 w-6 items-center justify-center rounded text-slate-700 hover:bg-slate-200/60 dark:text-slate-200 dark:hover:bg-slate-800"
          >
            <FolderPlus size={14} aria-hidden />
          </button>
        </div>
        <ul className="space-y-0.5">
          {others.map((n) => <FolderItem key={n.mailbox.id} node={n} current={current} onChoose={onChoose} onDropMails={onDropMails} onOperation={onOperation} />)}
        </ul>
    </div>
  );
  return (
    <nav
      data-qm-folder-pane=""
      aria-label={t.folderPane}
      className={drawer ? "-mx-4 flex max-h-[70vh] flex-col" : "flex w-[236px] shrink-0 flex-col border-r border-slate-200 bg-slate-50/70 dark:border-slate-800 dark:bg-slate-900/40"}
    >
      <div className="min-h-0 flex-1 overflow-y-auto px-2 py-3">
        {top}
        {accounts.length === 0 ? (
          tree
        ) : (
          <>
            <button
              type="button"
              data-qm-unified=""
              aria-current={unified ? "page" : undefined}
              onClick={onUnified}
              className={"mb-2 flex w-full items-center gap-2 rounded-md px-3 py-1.5 text-left text-sm " + (unified ? FOLDER_ACTIVE : FOLDER_IDLE)}
            >
              <span className="min-w-0 flex-1 truncate">{t.view.allInboxes}</span>
            </button>
            <AccountEntry id={null} title={t.ownMailbox} unread={ownUnread} active={account === null} onAccount={onAccount} />
            {account === null ? tree : null}
            {groups.map(([heading, members]) =>
              members.length === 0 ? null : (
                <div key={heading}>
                  <h2 className="px-3 pt-4 pb-1 text-[11px] font-semibold tracking-wider text-slate-600 uppercase dark:text-slate-400">{heading}</h2>
                  {members.map((a) => (
                    <div key={a.id}>
                      <AccountEntry id={a.id} title={a.label || a.name} unread={a.unread} active={account === a.id} onAccount={onAccount} />
                      {account === a.id ? tree : null}
                    </div>
                  ))}
                </div>
              ),
            )}
          </>
        )}
      </div>
      <div className="border-t border-slate-200 px-2 py-2 dark:border-slate-800">
        <button
          type="button"
          data-qm-add-account-entry=""
          onClick={() => accountAction("add")}
          className={"flex w-full items-center gap-2 rounded-md px-3 py-1.5 text-left text-sm " + FOLDER_IDLE}
        >
          <UserPlus size={14} aria-hidden className="shrink-0 opacity-70" />
          {t.addAccount}
        </button>
      </div>
      {quota ? (
        <div data-qm-quota="" className="border-t border-slate-200 px-4 py-3 dark:border-slate-800">
          <div className="h-1.5 overflow-hidden rounded-full bg-slate-200 dark:bg-slate-800">
            <div className={`h-full rounded-full ${quotaShare(quota) >= 90 ? "bg-red-600" : "bg-blue-600"}`} style={{ width: `${quotaShare(quota)}%` }} />
          </div>
          <p className="mt-1.5 text-xs text-slate-600 dark:text-slate-400">
            {fillPlaceholders(t.quota, { used: formatSize(quota.used), limit: formatSize(quota.limit) })}
          </p>
        </div>
      ) : null}
    </nav>
  );
}

const FOLDER_ACTIVE = "bg-blue-100 font-semibold text-blue-900 dark:bg-blue-900/50 dark:text-blue-100";
const FOLDER_IDLE = "text-slate-800 hover:bg-slate-200/60 dark:text-slate-200 dark:hover:bg-slate-800";

/** An account in the folder pane: its unread count while another one is shown. */
function AccountEntry({ id, title, unread, active, onAccount }: { id: string | null; title: string; unread: number; active: boolean; onAccount: (id: string | null) => void }) {
  return (
    <button
      type="button"
      data-qm-account={id ?? OWN_ACCOUNT_KEY}
      aria-current={active ? "true" : undefined}
      onClick={() => onAccount(id)}
      className="flex w-full items-center gap-2 rounded-md px-3 py-1.5 text-left text-[13px] font-semibold text-slate-900 hover:bg-slate-200/60 dark:text-slate-100 dark:hover:bg-slate-800"
    >
      <span className="min-w-0 flex-1 truncate">{title}</span>
      {!active && unread > 0 ? <span className="text-xs font-normal text-slate-600 tabular-nums dark:text-slate-400">{unread}</span> : null}
    </button>
  );
}

function FolderItem({
  node,
  current,
  onChoose,
  onDropMails,
  onOperation,
}: {
  node: FolderNode;
  current: string | null;
  onChoose: (id: string) => void;
  onDropMails: (box: Mailbox, ids: string[]) => void;
  onOperation: (box: Mailbox, kind: FolderOperation) => void;
}) {
  const t = useMailTexts();
  const box = node.mailbox;
  const name = folderName(box, t);
  const count = node.role === "drafts" ? (box.totalEmails ?? 0) : (box.unreadEmails ?? 0);
  const active = box.id === current;
  const operations = folderOperations(node, t);
  const item = "cursor-default rounded px-3 py-1.5 outline-none data-[highlighted]:bg-slate-100 dark:data-[highlighted]:bg-slate-800";
  return (
    <li className="group relative" style={{ paddingLeft: node.depth > 0 ? 16 * node.depth : 0 }}>
      <button
        type="button"
        data-qm-folder={box.id}
        aria-current={active ? "page" : undefined}
        onClick={() => onChoose(box.id)}
        onDragOver={(e) => {
          if (!e.dataTransfer.types.includes(MAILS_TYPE)) return;
          e.preventDefault();
          e.dataTransfer.dropEffect = "move";
        }}
        onDrop={(e) => {
          e.preventDefault();
          onDropMails(box, droppedIds(e.dataTransfer.getData(MAILS_TYPE)));
        }}
        className={
          "flex w-full items-center gap-2 rounded-md px-3 py-1.5 text-left text-sm " +
          (active ? FOLDER_ACTIVE : FOLDER_IDLE)
        }
      >
        <span className="min-w-0 flex-1 truncate">{name}</span>
        {count > 0 ? <span className={`text-xs tabular-nums ${active ? "" : "text-slate-600 dark:text-slate-400"} ${operations.length ? "group-hover:invisible" : ""}`}>{count}</span> : null}
      </button>
      {operations.length > 0 ? (
        <Dropdown.Root>
          <Dropdown.Trigger
            data-qm-folder-menu={box.id}
            aria-label={fillPlaceholders(t.folderMenu, { name })}
            className="absolute top-1 right-1 hidden h-6 w-6 items-center justify-center rounded text-slate-700 group-hover:inline-flex hover:bg-slate-300/60 focus-visible:inline-flex data-[state=open]:inline-flex dark:text-slate-200 dark:hover:bg-slate-700"
          >
            <Ellipsis size={14} aria-hidden />
          </Dropdown.Trigger>
          <Dropdown.Portal>
            <Dropdown.Content align="start" sideOffset={4} className="z-50 min-w-48 rounded-lg border border-slate-200 bg-white p-1 text-sm shadow-lg dark:border-slate-700 dark:bg-slate-900 dark:text-slate-100">
              {operations.map((o) => (
                <Dropdown.Item key={o.kind} data-qm-folder-op={o.kind} onSelect={() => onOperation(box, o.kind)} className={item}>
                  {o.label}
                </Dropdown.Item>
              ))}
            </Dropdown.Content>
          </Dropdown.Portal>
        </Dropdown.Root>
      ) : null}
    </li>
  );
}

import * as Dropdown from "@radix-ui/react-dropdown-menu";
import { ArrowDownUp, Folders } from "lucide-react";
import { writePrefs, type CategoryColour, type Prefs, type SortOrder } from "../../lib/prefs";
import { pluralText } from "../../lib/texts/texts";
import { CATEGORY_CSS, categoryName } from "./categories-logic";
import type { ListFilter } from "./list-engine";
import { useMailTexts, type MailTexts } from "./texts";

const FILTERS: ListFilter[] = ["all", "unread", "attachments", "flagged"];
const SORTS: SortOrder[] = ["newest", "oldest", "sender", "subject", "size", "flagged"];

// The list header's filter chips: their shape, pressed and not.
const CHIP = "shrink-0 whitespace-nowrap rounded-full px-2.5 py-0.5 text-xs font-medium transition-colors ";
const CHIP_ON = "bg-slate-900 text-white dark:bg-slate-100 dark:text-slate-900";
const CHIP_OFF = "bg-slate-100 text-slate-700 hover:bg-slate-200 dark:bg-slate-800 dark:text-slate-200 dark:hover:bg-slate-700";

export function ListHeader({
  title,
  accountLine,
  query,
  total,
  filter,
  onFilter,
  sort,
  conversations,
  onRefresh,
  onNew,
  onFolders,
  narrow,
  onSaveSearch,
  categories,
  categoryNames,
}: {
  title: string;
  accountLine: string | null;
  query: string;
  total: number;
  filter: ListFilter;
  onFilter: (f: ListFilter) => void;
  sort: SortOrder;
  conversations: boolean;
  onRefresh: () => void;
  /** Given where the list header carries "Neue Mail" (neither beside the folder pane nor floating). */
  onNew?: () => void;
  /** Given while the folder pane is a drawer. */
  onFolders?: () => void;
  narrow: boolean;
  /** Given while the search shown is not saved yet. */
  onSaveSearch?: () => void;
  /** The categories in use, offered as filters. */
  categories: readonly CategoryColour[];
  categoryNames: Prefs["categoryNames"];
}) {
  const t = useMailTexts();
  const chosenCategory = filter.startsWith("cat:") ? (categories.find((c) => filter === `cat:${c}`) ?? null) : null;
  const item = "flex cursor-default items-center gap-2 rounded px-3 py-1.5 outline-none data-[highlighted]:bg-slate-100 dark:data-[highlighted]:bg-slate-800";
  const sortMenu = (
    <Dropdown.Portal>
      <Dropdown.Content align="end" sideOffset={4} className="z-50 min-w-52 rounded-lg border border-slate-200 bg-white p-1 text-sm shadow-lg dark:border-slate-700 dark:bg-slate-900 dark:text-slate-100">
        <Dropdown.RadioGroup value={sort} onValueChange={(v) => writePrefs({ sort: v as SortOrder })}>
          {SORTS.map((s) => (
            <Dropdown.RadioItem key={s} value={s} data-qm-sort={s} className={item}>
              <span className="w-3">{s === sort ? "✓" : ""}</span>
              {t.sorts[s]}
            </Dropdown.RadioItem>
          ))}
        </Dropdown.RadioGroup>
        <Dropdown.Separator className="my-1 h-px bg-slate-200 dark:bg-slate-700" />
        <Dropdown.CheckboxItem checked={conversations} onCheckedChange={(on) => writePrefs({ conversations: on })} className={item}>
          <span className="w-3">{conversations ? "✓" : ""}</span>
          {t.view.conversations}
        </Dropdown.CheckboxItem>
        <Dropdown.Item onSelect={onRefresh} className={item}>
          <span className="w-3" />
          {t.view.refresh}
        </Dropdown.Item>
      </Dropdown.Content>
    </Dropdown.Portal>
  );
  return (
    <div className="shrink-0 border-b border-slate-200 px-4 pt-3 pb-2 dark:border-slate-800">
      <div className="flex items-center gap-2">
        {onFolders ? (
          <button
            type="button"
            data-qm-folders-open=""
            aria-label={t.folderPane}
            title={t.folderPane}
            onClick={onFolders}
            className="-ml-1.5 inline-flex h-8 w-8 shrink-0 items-center justify-center rounded-md text-slate-700 hover:bg-slate-100 dark:text-slate-200 dark:hover:bg-slate-800"
          >
            <Folders size={18} aria-hidden />
          </button>
        ) : null}
        <h1 data-qm-list-title="" className="min-w-0 flex-1 truncate text-lg font-semibold tracking-tight">
          {title}
        </h1>
        {onNew ? (
          <button type="button" data-qm-new-mail="" onClick={onNew} className="rounded-md bg-blue-700 px-2.5 py-1 text-sm font-medium text-white hover:bg-blue-800">
            {t.view.newMail}
          </button>
        ) : null}
        {narrow ? null : (
          <Dropdown.Root>
            <Dropdown.Trigger data-qm-sort-menu="" aria-label={t.sort} title={t.sort} className="inline-flex h-8 w-8 items-center justify-center rounded-md text-slate-700 hover:bg-slate-100 dark:text-slate-200 dark:hover:bg-slate-800">
              <ArrowDownUp size={17} aria-hidden />
            </Dropdown.Trigger>
            {sortMenu}
          </Dropdown.Root>
        )}
      </div>
      {accountLine ? (
        <p data-qm-list-account="" className="truncate text-xs text-slate-600 dark:text-slate-400">
          {accountLine}
        </p>
      ) : null}
      {query ? (
        <div className="flex items-center gap-2">
          <p data-qm-list-query="" className="min-w-0 flex-1 truncate text-xs text-slate-600 dark:text-slate-400">
            „{query}“ · {pluralText(total, t.pane.mails)}
          </p>
          {onSaveSearch ? (
            <button type="button" data-qm-save-search="" onClick={onSaveSearch} className="shrink-0 rounded px-1.5 py-0.5 text-xs font-medium text-blue-800 hover:bg-blue-50 dark:text-blue-200 dark:hover:bg-blue-950">
              {t.saveSearch}
            </button>
          ) : null}
        </div>
      ) : null}
      <div role="group" aria-label={t.filter} className="mt-2 flex flex-wrap gap-1.5">
        {(narrow ? FILTERS.filter((f) => f !== "all") : FILTERS).map((f) => (
          <button
            key={f}
            type="button"
            data-qm-filter={f}
            aria-pressed={filter === f}
            onClick={() => onFilter(filter === f ? "all" : f)}
            className={CHIP + (filter === f ? CHIP_ON : CHIP_OFF)}
          >
            {t.filters[f as keyof MailTexts["filters"]]}
          </button>
        ))}
        {categories.length > 0 ? (
          <Dropdown.Root>
            <Dropdown.Trigger
              data-qm-category-filter=""
              aria-pressed={chosenCategory !== null}
              className={"flex items-center gap-1 " + CHIP + (chosenCategory ? CHIP_ON : CHIP_OFF)}
            >
              {chosenCategory ? <span aria-hidden className="h-2 w-2 rounded-full" style={{ background: CATEGORY_CSS[chosenCategory] }} /> : null}
              {chosenCategory ? categoryName(chosenCategory, categoryNames, t) : t.categoryFilter}
            </Dropdown.Trigger>
            <Dropdown.Portal>
              <Dropdown.Content align="start" sideOffset={4} className="z-50 min-w-44 rounded-lg border border-slate-200 bg-white p-1 text-sm shadow-lg dark:border-slate-700 dark:bg-slate-900 dark:text-slate-100">
                {categories.map((c) => (
                  <Dropdown.Item key={c} data-qm-category-choice={c} onSelect={() => onFilter(c === chosenCategory ? "all" : `cat:${c}`)} className={item}>
                    <span aria-hidden className="h-2.5 w-2.5 rounded-full" style={{ background: CATEGORY_CSS[c] }} />
                    <span className="flex-1">{categoryName(c, categoryNames, t)}</span>
                    <span className="w-3">{c === chosenCategory ? "✓" : ""}</span>
                  </Dropdown.Item>
                ))}
              </Dropdown.Content>
            </Dropdown.Portal>
          </Dropdown.Root>
        ) : null}
        {narrow ? (
          <Dropdown.Root>
            <Dropdown.Trigger data-qm-sort-chip="" aria-label={t.sort} className={"ml-auto flex items-center gap-1 " + CHIP + CHIP_OFF}>
              <ArrowDownUp size={12} aria-hidden />
              {t.sorts[sort]}
            </Dropdown.Trigger>
            {sortMenu}
          </Dropdown.Root>
        ) : null}
      </div>
    </div>
  );
}

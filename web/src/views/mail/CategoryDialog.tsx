// Categorising: the categories in use with a tick (all, some or none of
// the chosen mails carry it), a new category added and toggled at once, and
// the way to rename them in the settings.

import { useState } from "react";
import { Dialog } from "../../components/ui/dialog";
import { openSettings } from "../../lib/events";
import { usePrefs, type CategoryColour } from "../../lib/prefs";
import { CategoryAdd } from "./CategoryAdd";
import { CATEGORY_CSS, categoryKeyword, categoryName, categoryState, categoryToggleOn } from "./categories-logic";
import { useMailTexts } from "./texts";

type Mail = { id: string; keywords?: Record<string, boolean> };

export function CategoryDialog({ mails, onToggle, onClose }: { mails: readonly Mail[]; onToggle: (mails: readonly Mail[], colour: CategoryColour) => Promise<boolean>; onClose: () => void }) {
  const t = useMailTexts();
  const prefs = usePrefs();
  const [shown, setShown] = useState<readonly Mail[]>(mails);

  const toggle = async (colour: CategoryColour) => {
    const on = categoryToggleOn(shown, colour);
    if (!(await onToggle(shown, colour))) return;
    const word = categoryKeyword(colour);
    setShown((list) =>
      list.map((m) => {
        const keywords = { ...(m.keywords ?? {}) };
        if (on) keywords[word] = true;
        else delete keywords[word];
        return { ...m, keywords };
      }),
    );
  };

  return (
    <Dialog open onClose={onClose} title={t.view.categorise} mark="data-qm-category-dialog">
      <div role="menu" aria-label={t.view.categories} className="space-y-1 text-sm">
        {prefs.categoriesOn.map((colour) => {
          const state = categoryState(shown, colour);
          return (
            <button
              key={colour}
              type="button"
              role="menuitemcheckbox"
              aria-checked={state === "all" ? "true" : state === "some" ? "mixed" : "false"}
              data-qm-category={colour}
              onClick={() => void toggle(colour)}
              className="flex w-full items-center gap-2 rounded px-2 py-1 text-left hover:bg-slate-100 dark:hover:bg-slate-800"
            >
              <span aria-hidden className="w-3 text-center">{state === "all" ? "✓" : state === "some" ? "–" : ""}</span>
              <span aria-hidden className="h-3 w-3 rounded-full" style={{ background: CATEGORY_CSS[colour] }} />
              {categoryName(colour, prefs.categoryNames, t)}
            </button>
          );
        })}
      </div>
      <div className="mt-3 flex flex-wrap items-center gap-3 text-sm">
        <CategoryAdd onCreated={(colour) => void toggle(colour)} />
        <button
          type="button"
          onClick={() => {
            onClose();
            openSettings("categories");
          }}
          className="text-blue-700 hover:underline dark:text-blue-300"
        >
          {t.view.rename}
        </button>
      </div>
    </Dialog>
  );
}

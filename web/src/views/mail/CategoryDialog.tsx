// "Kategorisieren": the categories in use with a tick (all, some or none of
// the chosen mails carry it), a new category added and toggled at once, and
// the way to rename them in the settings.

import { useState } from "react";
import { Dialog } from "../../components/ui/dialog";
import { openSettings } from "../../lib/events";
import { usePrefs, writePrefs, type CategoryColour } from "../../lib/prefs";
import { addCategory, CATEGORY_CSS, categoryKeyword, categoryName, categoryState, categoryToggleOn, freeColours, MAX_CATEGORY_NAME } from "./categories-logic";

type Mail = { id: string; keywords?: Record<string, boolean> };

export function CategoryDialog({ mails, onToggle, onClose }: { mails: readonly Mail[]; onToggle: (mails: readonly Mail[], colour: CategoryColour) => Promise<boolean>; onClose: () => void }) {
  const prefs = usePrefs();
  const [shown, setShown] = useState<readonly Mail[]>(mails);
  const [adding, setAdding] = useState<{ name: string; colour: CategoryColour } | null>(null);
  const free = freeColours(prefs.categoriesOn);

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

  const create = () => {
    if (!adding) return;
    const next = addCategory(prefs, adding.name, adding.colour);
    if (!next) return;
    writePrefs(next);
    setAdding(null);
    void toggle(adding.colour);
  };

  return (
    <Dialog open onClose={onClose} title="Kategorisieren" mark="data-qm-category-dialog">
      <div role="menu" aria-label="Kategorien" className="space-y-1 text-sm">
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
              {categoryName(colour, prefs.categoryNames)}
            </button>
          );
        })}
      </div>
      {adding ? (
        <div className="mt-3 flex flex-wrap items-center gap-2 text-sm">
          <input
            aria-label="Name der Kategorie"
            maxLength={MAX_CATEGORY_NAME}
            value={adding.name}
            onChange={(e) => setAdding({ ...adding, name: e.target.value })}
            onKeyDown={(e) => e.key === "Enter" && create()}
            className="rounded border border-slate-300 px-2 py-1 dark:border-slate-700 dark:bg-slate-900"
          />
          <span role="radiogroup" aria-label="Farbe" className="flex gap-1">
            {free.map((colour) => (
            <button
              key={colour}
              type="button"
              role="radio"
              aria-checked={adding.colour === colour}
              aria-label={categoryName(colour, {})}
              onClick={() => setAdding({ ...adding, colour })}
              className={`h-5 w-5 rounded-full ${adding.colour === colour ? "ring-2 ring-slate-900 ring-offset-1 dark:ring-white" : ""}`}
              style={{ background: CATEGORY_CSS[colour] }}
            />
          ))}
        </span>
        <button type="button" disabled={adding.name.trim() === ""} onClick={create} className="rounded bg-blue-700 px-2 py-1 text-white disabled:opacity-50">
          Anlegen
        </button>
        </div>
      ) : null}
      <div className="mt-3 flex gap-3 text-sm">
        {!adding && free.length > 0 ? (
          <button type="button" onClick={() => setAdding({ name: "", colour: free[0] })} className="text-blue-700 hover:underline dark:text-blue-300">
            Kategorie hinzufügen
          </button>
        ) : null}
        <button
          type="button"
          onClick={() => {
            onClose();
            openSettings("categories");
          }}
          className="text-blue-700 hover:underline dark:text-blue-300"
        >
          Namen ändern
        </button>
      </div>
    </Dialog>
  );
}

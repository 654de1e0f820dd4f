// Adding a category: a name and a colour among those not in use, stored
// in the preferences on creating it. Offered only while a colour is free.

import { useState } from "react";
import { usePrefs, writePrefs, type CategoryColour } from "../../lib/prefs";
import { addCategory, CATEGORY_CSS, categoryName, freeColours, MAX_CATEGORY_NAME } from "./categories-logic";
import { useMailTexts } from "./texts";

export function CategoryAdd({ onCreated }: { onCreated?: (colour: CategoryColour) => void }) {
  const t = useMailTexts();
  const prefs = usePrefs();
  const [adding, setAdding] = useState<{ name: string; colour: CategoryColour } | null>(null);
  const free = freeColours(prefs.categoriesOn);
  if (free.length === 0) return null;
  // The colour chosen may have been taken meanwhile (another window): the first free one then.
  const colour = adding && free.includes(adding.colour) ? adding.colour : free[0];

  const create = () => {
    if (!adding) return;
    const next = addCategory(prefs, adding.name, colour);
    if (!next) return;
    writePrefs(next);
    setAdding(null);
    onCreated?.(colour);
  };

  if (!adding) {
    return (
      <button type="button" data-qm-category-add="" onClick={() => setAdding({ name: "", colour: free[0] })} className="text-blue-700 hover:underline dark:text-blue-300">
        {t.view.categoryAdd}
      </button>
    );
  }
  return (
    <div className="flex flex-wrap items-center gap-2 text-sm">
      <input
        aria-label={t.view.categoryName}
        data-qm-category-new-name=""
        maxLength={MAX_CATEGORY_NAME}
        value={adding.name}
        onChange={(e) => setAdding({ ...adding, name: e.target.value })}
        onKeyDown={(e) => e.key === "Enter" && create()}
        className="rounded border border-slate-300 px-2 py-1 dark:border-slate-700 dark:bg-slate-900"
      />
      <span role="radiogroup" aria-label={t.view.colour} className="flex gap-1">
        {free.map((c) => (
          <button
            key={c}
            type="button"
            role="radio"
            aria-checked={colour === c}
            aria-label={categoryName(c, {}, t)}
            data-qm-category-colour={c}
            onClick={() => setAdding({ ...adding, colour: c })}
            className={`h-5 w-5 rounded-full ${colour === c ? "ring-2 ring-slate-900 ring-offset-1 dark:ring-white" : ""}`}
            style={{ background: CATEGORY_CSS[c] }}
          />
        ))}
      </span>
      <button type="button" data-qm-category-create="" disabled={adding.name.trim() === ""} onClick={create} className="rounded bg-blue-700 px-2 py-1 text-white disabled:opacity-50">
        {t.view.create}
      </button>
    </div>
  );
}

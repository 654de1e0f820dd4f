// "Kategorien": the categories in use with their colour, an own name stored
// at every change and a remove button (the last one stays), and the add
// control the mail view's assign dialog uses too.

import { useState } from "react";
import { Button } from "../../components/ui/button";
import { usePrefs, writePrefs, type CategoryColour } from "../../lib/prefs";
import { CategoryAdd } from "../mail/CategoryAdd";
import { CATEGORY_CSS, categoryName, defaultCategoryName, MAX_CATEGORY_NAME, removeCategory, renameCategory } from "../mail/categories-logic";
import { FIELD } from "./fields";
import { useSettingsTexts } from "./texts";
import { fillPlaceholders } from "../../lib/texts/texts";


export function CategoriesPanel() {
  const t = useSettingsTexts();
  const { categoriesOn } = usePrefs();
  return (
    <div className="flex flex-col gap-3 text-sm">
      <p className="text-slate-600 dark:text-slate-300">{t.categories.hint}</p>
      <ul className="flex flex-col gap-2">
        {categoriesOn.map((colour) => (
          <CategoryRow key={colour} colour={colour} last={categoriesOn.length === 1} />
        ))}
      </ul>
      <CategoryAdd />
    </div>
  );
}

function CategoryRow({ colour, last }: { colour: CategoryColour; last: boolean }) {
  const t = useSettingsTexts();
  const prefs = usePrefs();
  // A built-in category reads in the page's language; a name the user gave stays as given.
  const builtIn = defaultCategoryName(colour);
  // The field keeps what is typed, also a blank that the stored names leave out.
  const [name, setName] = useState(() => categoryName(colour, prefs.categoryNames));
  const remove = () => {
    const rest = removeCategory(prefs.categoriesOn, colour);
    if (rest) writePrefs({ categoriesOn: rest });
  };
  return (
    <li data-qm-category-row={colour} className="flex items-center gap-2">
      <span aria-hidden className="h-4 w-4 shrink-0 rounded-full" style={{ background: CATEGORY_CSS[colour] }} />
      <input
        aria-label={fillPlaceholders(t.categories.name, { name: builtIn })}
        className={FIELD}
        maxLength={MAX_CATEGORY_NAME}
        placeholder={builtIn}
        value={name}
        onChange={(e) => {
          setName(e.target.value);
          writePrefs({ categoryNames: renameCategory(prefs.categoryNames, colour, e.target.value) });
        }}
      />
      <Button variant="secondary" disabled={last} onClick={remove} data-qm-category-remove={colour}>
        {t.dialog.remove}
      </Button>
    </li>
  );
}

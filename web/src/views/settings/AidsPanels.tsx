// The tabs of the mail aids kept in the preferences: snippets and quick
// actions. Every change is stored at once.

import { Button } from "../../components/ui/button";
import { usePrefs, writePrefs, CATEGORY_COLOURS, type CategoryColour, type QuickAction } from "../../lib/prefs";
import { ruleId } from "../mail/actions-logic";
import { categoryName } from "../mail/categories-logic";
import { forwardOf, newQuickAction, newSnippet, withCategory, withForward, withStep } from "./aids-logic";
import { FIELD, SWITCH } from "./fields";
import { useSettingsTexts } from "./texts";

const MAX_SNIPPETS = 100;
const MAX_QUICK = 30;

export function SnippetsPanel() {
  const texts = useSettingsTexts();
  const t = texts.snippets;
  const { snippets } = usePrefs();
  const change = (id: string, patch: { name?: string; text?: string }) => writePrefs({ snippets: snippets.map((s) => (s.id === id ? { ...s, ...patch } : s)) });
  return (
    <div className="flex flex-col gap-3 text-sm">
      <p className="text-slate-600 dark:text-slate-300">{t.hint}</p>
      {snippets.length === 0 ? <p>{t.none}</p> : null}
      {snippets.map((s) => (
        <div key={s.id} data-qm-snippet={s.id} className="flex flex-col gap-1 rounded border border-slate-200 p-2 dark:border-slate-700">
          <label className="flex flex-col gap-1">
            {t.label}
            <input className={FIELD} maxLength={200} value={s.name} onChange={(e) => change(s.id, { name: e.target.value })} />
          </label>
          <label className="flex flex-col gap-1">
            {t.text}
            <textarea className={FIELD} rows={3} maxLength={4000} value={s.text} onChange={(e) => change(s.id, { text: e.target.value })} />
          </label>
          <Button variant="secondary" className="self-start" onClick={() => writePrefs({ snippets: snippets.filter((x) => x.id !== s.id) })}>
            {texts.dialog.remove}
          </Button>
        </div>
      ))}
      <Button variant="secondary" className="self-start" disabled={snippets.length >= MAX_SNIPPETS} onClick={() => writePrefs({ snippets: [...snippets, newSnippet(ruleId(), t.newName)] })} data-qm-snippet-add="">
        {t.add}
      </Button>
    </div>
  );
}

export function QuickActionsPanel() {
  const texts = useSettingsTexts();
  const t = texts.quick;
  const { quickActions, categoriesOn, categoryNames } = usePrefs();
  // A change that would leave no step at all comes back as null and is not stored.
  const store = (next: QuickAction | null) => {
    if (next) writePrefs({ quickActions: quickActions.map((q) => (q.id === next.id ? next : q)) });
  };
  return (
    <div className="flex flex-col gap-3 text-sm">
      <p className="text-slate-600 dark:text-slate-300">{t.hint}</p>
      {quickActions.length === 0 ? <p>{t.none}</p> : null}
      {quickActions.map((q) => {
        const category = q.steps.find((s) => s.startsWith("category:"))?.slice("category:".length) ?? "";
        return (
          <div key={q.id} data-qm-quick={q.id} className="flex flex-col gap-2 rounded border border-slate-200 p-2 dark:border-slate-700">
            <label className="flex flex-col gap-1">
              {t.label}
              <input className={FIELD} maxLength={200} value={q.name} onChange={(e) => store({ ...q, name: e.target.value })} />
            </label>
            {(
              [
                ["read", t.read],
                ["flag", t.flag],
                ["archive", t.archive],
              ] as const
            ).map(([step, label]) => (
              <label key={step} className="flex items-center gap-2">
                <input type="checkbox" role="switch" className={SWITCH} data-qm-quick-step={step} checked={q.steps.includes(step)} onChange={(e) => store(withStep(q, step, e.target.checked))} />
                {label}
              </label>
            ))}
            <label className="flex flex-col gap-1">
              {t.category}
              <select className={FIELD} value={category} onChange={(e) => store(withCategory(q, CATEGORY_COLOURS.includes(e.target.value as CategoryColour) ? (e.target.value as CategoryColour) : null))}>
                <option value="">{t.noCategory}</option>
                {categoriesOn.map((c) => (
                  <option key={c} value={c}>
                    {categoryName(c, categoryNames)}
                  </option>
                ))}
              </select>
            </label>
            <label className="flex flex-col gap-1">
              {t.forward}
              <input key={forwardOf(q)} className={FIELD} defaultValue={forwardOf(q)} onBlur={(e) => store(withForward(q, e.target.value))} data-qm-quick-forward="" />
            </label>
            <Button variant="secondary" className="self-start" onClick={() => writePrefs({ quickActions: quickActions.filter((x) => x.id !== q.id) })}>
              {texts.dialog.remove}
            </Button>
          </div>
        );
      })}
      <Button variant="secondary" className="self-start" disabled={quickActions.length >= MAX_QUICK} onClick={() => writePrefs({ quickActions: [...quickActions, newQuickAction(ruleId(), t.newName)] })} data-qm-quick-add="">
        {t.add}
      </Button>
    </div>
  );
}

// The address book picker of the composer: the suggestion entries not yet
// in the field, searchable, several ticked at once. "Person erwähnen" uses it
// too.

import { useState } from "react";
import { Dialog } from "../../components/ui/dialog";
import type { AddressSuggestion } from "../../lib/address-suggestions";
import { fillPlaceholders } from "../../lib/texts/texts";
import { pickerEntries } from "./recipients-logic";
import type { Address } from "./reply-logic";
import { useComposeTexts } from "./texts";

export function AddressBookPicker({ title, entries, inField, onPick, onClose }: { title: string; entries: readonly AddressSuggestion[]; inField: readonly Address[]; onPick: (people: AddressSuggestion[]) => void; onClose: () => void }) {
  const c = useComposeTexts().composer;
  const [search, setSearch] = useState("");
  const [ticked, setTicked] = useState<ReadonlySet<string>>(new Set());
  const shown = pickerEntries(entries, inField, search);
  const chosen = entries.filter((e) => ticked.has(e.email));
  return (
    <Dialog
      open
      onClose={onClose}
      title={title}
      mark="data-qm-address-book"
      footer={
        <button type="button" disabled={chosen.length === 0} onClick={() => onPick(chosen)} className="rounded bg-blue-700 px-3 py-1 text-sm text-white disabled:opacity-50">
          {fillPlaceholders(c.addN, { n: chosen.length })}
        </button>
      }
    >
      <input aria-label={c.search} value={search} onChange={(e) => setSearch(e.target.value)} className="mb-2 w-full rounded border border-slate-300 px-2 py-1 text-sm dark:border-slate-700 dark:bg-slate-900" />
      <ul className="max-h-80 overflow-y-auto text-sm">
        {shown.map((e) => (
          <li key={e.email}>
            <label className="flex items-center gap-2 rounded px-1 py-0.5 hover:bg-slate-100 dark:hover:bg-slate-800">
              <input
                type="checkbox"
                data-qm-pick={e.email}
                checked={ticked.has(e.email)}
                onChange={() =>
                  setTicked((t) => {
                    const next = new Set(t);
                    if (next.has(e.email)) next.delete(e.email);
                    else next.add(e.email);
                    return next;
                  })
                }
              />
              {e.name ? `${e.name} <${e.email}>` : e.email}
            </label>
          </li>
        ))}
      </ul>
    </Dialog>
  );
}

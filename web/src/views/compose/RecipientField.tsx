// An address field of chips: typed addresses, pasted lists and suggestions
// from the address book, the directory and sent mail become one chip each.

import { useMemo, useState } from "react";
import { matchSuggestions, type AddressSuggestion } from "../../lib/address-suggestions";
import { addRecipients, parseRecipients } from "./recipients-logic";
import type { Address } from "./reply-logic";
import { fillPlaceholders } from "../../lib/texts/texts";
import type { SecureDelivery } from "./secure/use-secure-delivery";
import { useComposeTexts } from "./texts";

/** One recipient field with chips and suggestions. */
export function RecipientField({
  label,
  value,
  onChange,
  suggestions,
  onBook,
  mark,
}: {
  label: string;
  value: Address[];
  onChange(v: Address[]): void;
  suggestions: AddressSuggestion[];
  /** Opens the address book for the field; without it the label is plain text. */
  onBook?(): void;
  mark?: SecureDelivery["chipMark"];
}) {
  const c = useComposeTexts().composer;
  const [typed, setTyped] = useState("");
  const [highlight, setHighlight] = useState(0);
  const offered = useMemo(() => matchSuggestions(suggestions, typed, 8, value.map((a) => a.email)), [suggestions, typed, value]);
  const take = (text: string) => {
    onChange(addRecipients(value, parseRecipients(text)));
    setTyped("");
  };
  return (
    <div className="flex flex-wrap items-center gap-1 border-b border-slate-200 px-3 py-1 dark:border-slate-700">
      {onBook ? (
        <button type="button" data-qm-address-book-open={label} title={fillPlaceholders(c.addressBook, { field: label })} className="w-12 text-left text-sm text-slate-600 dark:text-slate-400 hover:underline" onClick={onBook}>
          {label}
        </button>
      ) : (
        <span className="text-sm text-slate-600 dark:text-slate-400">{label}</span>
      )}
      {value.map((a) => {
        const marked = mark?.(a.email) ?? null;
        return (
          <span key={a.email} className="rounded bg-slate-100 dark:bg-slate-800 px-2 text-sm" data-qm-chip={a.email} data-qm-chip-mark={marked?.kind} title={marked?.text}>
            {marked && <span aria-label={marked.text}>{marked.kind === "lock" ? "🔒 " : "⚠ "}</span>}
            {a.name ?? a.email}
            <button type="button" aria-label={fillPlaceholders(c.remove, { name: a.email })} className="ml-1" onClick={() => onChange(value.filter((x) => x !== a))}>
              ×
            </button>
          </span>
        );
      })}
      <input
        aria-label={label}
        className="min-w-32 flex-1 bg-transparent text-sm outline-none"
        value={typed}
        onChange={(e) => {
          setTyped(e.target.value);
          setHighlight(0);
        }}
        onBlur={() => typed.trim() && take(typed)}
        onKeyDown={(e) => {
          if (e.key === "ArrowDown") setHighlight((h) => Math.min(h + 1, offered.length - 1));
          else if (e.key === "ArrowUp") setHighlight((h) => Math.max(h - 1, 0));
          else if ((e.key === "Enter" || e.key === "Tab") && (offered[highlight] || typed.trim())) {
            e.preventDefault();
            const s = offered[highlight];
            if (s) {
              onChange(addRecipients(value, [{ name: s.name || null, email: s.email }]));
              setTyped("");
            } else take(typed);
          } else if (e.key === "," || e.key === ";") {
            e.preventDefault();
            take(typed);
          } else if (e.key === "Backspace" && typed === "" && value.length > 0) onChange(value.slice(0, -1));
          else if (e.key === "Escape") setTyped("");
        }}
        onPaste={(e) => {
          e.preventDefault();
          take(typed + e.clipboardData.getData("text"));
        }}
      />
      {offered.length > 0 && (
        <ul role="listbox" aria-label={fillPlaceholders(c.suggestionsFor, { field: label })} className="w-full">
          {offered.map((s, i) => (
            <li key={s.email} role="option" aria-selected={i === highlight} className={i === highlight ? "bg-slate-200 dark:bg-slate-700 px-2 text-sm" : "px-2 text-sm"}>
              {s.name ? `${s.name} <${s.email}>` : s.email}
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}

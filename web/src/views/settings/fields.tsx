// The form pieces the settings tabs share: the look of a text field or
// choice, a labelled row, an on/off switch and the text of a full hour.

import type { ReactNode } from "react";

/** The look of a text field or a choice. */
export const FIELD = "rounded border border-slate-300 px-2 py-1 dark:border-slate-600 dark:bg-slate-800";

const HINT = "text-xs text-slate-600 dark:text-slate-300";

/** The look of an on/off switch: a rounded track with a knob that slides over when on. */
export const SWITCH =
  "relative h-5 w-9 shrink-0 cursor-pointer appearance-none rounded-full bg-slate-300 transition-colors " +
  "before:absolute before:top-0.5 before:left-0.5 before:size-4 before:rounded-full before:bg-white before:shadow before:transition-transform before:content-[''] " +
  "checked:bg-blue-600 checked:before:translate-x-4 focus-visible:outline-2 focus-visible:outline-offset-2 focus-visible:outline-blue-500 " +
  "disabled:cursor-not-allowed disabled:opacity-50 dark:bg-slate-600 dark:checked:bg-blue-500";

/** A field under its label, with a hint below when given. */
export function Row({ label, hint, children }: { label: string; hint?: string; children: ReactNode }) {
  return (
    <label className="mb-3 flex flex-col gap-1 text-sm">
      <span className="font-medium">{label}</span>
      {children}
      {hint ? <span className={HINT}>{hint}</span> : null}
    </label>
  );
}

type SwitchProps = {
  label: string;
  checked: boolean;
  onChange: (on: boolean) => void;
  /** A "data-qm-…" attribute name marking the switch. */
  mark?: string;
  hint?: string;
  disabled?: boolean;
};

/** An on/off switch before its label, with a hint below when given. */
export function Switch({ label, checked, onChange, mark, hint, disabled }: SwitchProps) {
  const input = <input type="checkbox" role="switch" className={SWITCH} checked={checked} disabled={disabled} onChange={(e) => onChange(e.target.checked)} {...(mark ? { [mark]: "" } : {})} />;
  if (!hint) {
    return (
      <label className="mb-3 flex items-center gap-2 text-sm">
        {input}
        {label}
      </label>
    );
  }
  return (
    <label className="mb-3 flex flex-col gap-1 text-sm">
      <span className="flex items-center gap-2">
        {input}
        {label}
      </span>
      <span className={HINT}>{hint}</span>
    </label>
  );
}

/** A full hour as "07:00". */
export const hourText = (h: number) => `${String(h).padStart(2, "0")}:00`;

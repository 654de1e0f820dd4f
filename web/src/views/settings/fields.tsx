// The form pieces the settings tabs share: the look of a text field or
// choice, a labelled row, an on/off switch and the text of a full hour.

import type { ReactNode } from "react";
import { SWITCH } from "../../components/ui/switch-look";

/** The look of an on/off switch, shared with the other views. */
export { SWITCH };

/** The look of a text field or a choice. */
export const FIELD = "rounded border border-slate-300 px-2 py-1 dark:border-slate-600 dark:bg-slate-800";

const HINT = "text-xs text-slate-600 dark:text-slate-300";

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

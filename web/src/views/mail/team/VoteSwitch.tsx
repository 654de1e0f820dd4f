// The composer's vote switch: on, it shows the options to ask for,
// separated by commas; null while off.

import { useTeamTexts } from "./texts";

export function VoteSwitch({ value, onChange }: { value: string | null; onChange: (value: string | null) => void }) {
  const t = useTeamTexts();
  return (
    <div data-qm-vote-switch="">
      <label className="block">
        <input type="checkbox" role="switch" checked={value !== null} onChange={(e) => onChange(e.target.checked ? t.vote.defaults.join(", ") : null)} /> {t.vote.label}
      </label>
      {value !== null ? (
        <>
          <input
            aria-label={t.vote.options}
            aria-describedby="qm-vote-hint"
            data-qm-vote-options=""
            value={value}
            onChange={(e) => onChange(e.target.value)}
            className="w-full rounded border px-2 py-1"
          />
          <p id="qm-vote-hint" className="text-xs text-black/60">{t.vote.optionsHint}</p>
        </>
      ) : null}
    </div>
  );
}

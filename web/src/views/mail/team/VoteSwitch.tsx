// The composer's "Abstimmung" switch: on, it shows the options to ask for,
// separated by commas; null while off.

import { DEFAULT_VOTE_OPTIONS } from "./vote-logic";

export function VoteSwitch({ value, onChange }: { value: string | null; onChange: (value: string | null) => void }) {
  return (
    <div data-qm-vote-switch="">
      <label className="block">
        <input type="checkbox" role="switch" checked={value !== null} onChange={(e) => onChange(e.target.checked ? DEFAULT_VOTE_OPTIONS.join(", ") : null)} /> Abstimmung
      </label>
      {value !== null ? (
        <>
          <input
            aria-label="Möglichkeiten"
            aria-describedby="qm-vote-hint"
            data-qm-vote-options=""
            value={value}
            onChange={(e) => onChange(e.target.value)}
            className="w-full rounded border px-2 py-1"
          />
          <p id="qm-vote-hint" className="text-xs text-black/60">Möglichkeiten, durch Komma getrennt.</p>
        </>
      ) : null}
    </div>
  );
}

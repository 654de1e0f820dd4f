import { useState } from "react";
import { Dialog } from "../../components/ui/dialog";
import { moveChoices, moveTitle } from "./actions-logic";
import type { Mailbox } from "./mailboxes";
import { useMailTexts } from "./texts";

/** The folder a mail moves to: a filter field over the folder tree, arrows and Enter choose. */
export function MoveDialog({ count, mailboxes, currentId, nameOf, onClose, onChoose }: { count: number; mailboxes: readonly Mailbox[]; currentId: string | null; nameOf: (box: Mailbox) => string; onClose: () => void; onChoose: (id: string) => void }) {
  const t = useMailTexts();
  const [filter, setFilter] = useState("");
  const [at, setAt] = useState(0);
  const choices = moveChoices(mailboxes, currentId, filter, nameOf);
  const chosen = choices[Math.min(at, choices.length - 1)];
  return (
    <Dialog open onClose={onClose} title={moveTitle(count, t)} mark="data-qm-move-dialog">
      <input
        aria-label={t.view.findFolder}
        className="mb-2 w-full rounded border border-slate-300 px-2 py-1 text-sm dark:border-slate-700 dark:bg-slate-900"
        value={filter}
        onChange={(e) => {
          setFilter(e.target.value);
          setAt(0);
        }}
        onKeyDown={(e) => {
          if (e.key === "ArrowDown") setAt((n) => Math.min(n + 1, choices.length - 1));
          else if (e.key === "ArrowUp") setAt((n) => Math.max(n - 1, 0));
          else if (e.key === "Enter" && chosen) onChoose(chosen.mailbox.id);
          else return;
          e.preventDefault();
        }}
      />
      <ul role="listbox" aria-label={moveTitle(count, t)} className="max-h-80 overflow-y-auto text-sm">
        {choices.map((c) => (
          <li key={c.mailbox.id} role="option" aria-selected={c === chosen} data-qm-move-target={c.mailbox.id} style={{ paddingLeft: 8 + 16 * c.depth }} className={`cursor-default rounded py-1 ${c === chosen ? "bg-blue-100 dark:bg-blue-900/50" : ""}`} onClick={() => onChoose(c.mailbox.id)}>
            {nameOf(c.mailbox)}
          </li>
        ))}
      </ul>
    </Dialog>
  );
}

// The dialog that names a new folder or gives a folder a new name.

import { useState, type FormEvent } from "react";
import { Button } from "../../components/ui/button";
import { Dialog } from "../../components/ui/dialog";
import { useTexts } from "../../lib/texts/provider";
import { folderSetCall, type FolderChange } from "./folder-ops";
import { useMailTexts } from "./texts";

export function FolderNameDialog({
  title,
  action,
  initial,
  changeOf,
  onSave,
  onClose,
}: {
  title: string;
  action: string;
  initial: string;
  /** The change the typed name makes. */
  changeOf: (name: string) => FolderChange;
  onSave: (change: FolderChange) => void;
  onClose: () => void;
}) {
  const t = useMailTexts();
  const { m } = useTexts();
  const [name, setName] = useState(initial);
  const change = changeOf(name);
  const ready = folderSetCall(change) !== null;
  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (ready) onSave(change);
  };
  return (
    <Dialog open onClose={onClose} title={title} mark="data-qm-folder-name-dialog">
      <form id="qm-folder-name" onSubmit={submit}>
        <label className="block text-sm font-medium">
          {t.folderNameField}
          <input
            data-qm-folder-name=""
            value={name}
            maxLength={255}
            onChange={(e) => setName(e.target.value)}
            className="mt-1 block w-full rounded-md border border-slate-300 px-3 py-2 text-sm dark:border-slate-600 dark:bg-slate-900"
          />
        </label>
      </form>
      <div className="mt-5 flex justify-end gap-2">
        <Button variant="secondary" onClick={onClose}>
          {m.common.cancel}
        </Button>
        <Button type="submit" form="qm-folder-name" data-qm-folder-name-save="" disabled={!ready}>
          {action}
        </Button>
      </div>
    </Dialog>
  );
}

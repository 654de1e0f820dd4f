// The task editor: title, due day and time, priority, note, list, my day and
// the mail the task came from; and the dialog that names a new list.

import { useState, type FormEvent } from "react";
import { Button } from "../../components/ui/button";
import { Dialog } from "../../components/ui/dialog";
import { Link } from "../../lib/router";
import { useTexts } from "../../lib/texts/provider";
import { mailHref, normalizeListName, type Priority, type TaskForm } from "./task-logic";
import { useTasksTexts } from "./texts";

const FIELD =
  "mt-1 block w-full rounded-md border border-slate-300 px-3 py-2 text-sm dark:border-slate-600 dark:bg-slate-900";
const CHECK = "flex items-center gap-2 text-sm";

export function TaskEditor({
  initial,
  isNew,
  lists,
  error,
  onSave,
  onDelete,
  onClose,
}: {
  initial: TaskForm;
  isNew: boolean;
  /** The known lists to choose from. */
  lists: readonly string[];
  /** A text to show above the buttons (a refused save). */
  error: string | null;
  onSave: (form: TaskForm) => void;
  onDelete: () => void;
  onClose: () => void;
}) {
  const t = useTasksTexts();
  const { m } = useTexts();
  const [form, setForm] = useState(initial);
  const [missingTitle, setMissingTitle] = useState(false);
  const change = (patch: Partial<TaskForm>) => setForm((f) => ({ ...f, ...patch }));
  const choices = form.list && !lists.includes(form.list) ? [form.list, ...lists] : lists;
  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (!form.title.trim()) {
      setMissingTitle(true);
      return;
    }
    onSave(form);
  };
  const shownError = missingTitle && !form.title.trim() ? t.errors.titleRequired : error;
  return (
    <Dialog open onClose={onClose} title={isNew ? t.editor.newTitle : t.editor.editTitle} mark="data-qm-task-editor">
      <form id="qm-task-form" onSubmit={submit} className="flex flex-col gap-3">
        <label className="block text-sm font-medium">
          {t.editor.title}
          <input data-qm-task-title="" value={form.title} onChange={(e) => change({ title: e.target.value })} className={FIELD} />
        </label>
        <label className={CHECK}>
          <input type="checkbox" data-qm-task-has-due="" checked={form.hasDue} onChange={(e) => change({ hasDue: e.target.checked })} />
          {t.editor.hasDue}
        </label>
        {form.hasDue ? (
          <div className="flex flex-wrap items-end gap-3">
            <label className="block text-sm font-medium">
              {t.editor.dueDay}
              <input
                type="date"
                data-qm-task-due-day=""
                value={form.dueDay}
                required
                onChange={(e) => e.target.value && change({ dueDay: e.target.value })}
                className={FIELD}
              />
            </label>
            <label className={CHECK + " pb-2"}>
              <input type="checkbox" data-qm-task-with-time="" checked={form.withTime} onChange={(e) => change({ withTime: e.target.checked })} />
              {t.editor.withTime}
            </label>
            {form.withTime ? (
              <label className="block text-sm font-medium">
                {t.editor.dueTime}
                <input
                  type="time"
                  data-qm-task-due-time=""
                  value={form.dueTime}
                  required
                  onChange={(e) => e.target.value && change({ dueTime: e.target.value })}
                  className={FIELD}
                />
              </label>
            ) : null}
          </div>
        ) : null}
        <div className="flex flex-wrap gap-3">
          <label className="block text-sm font-medium">
            {t.editor.priority}
            <select data-qm-task-priority="" value={form.priority} onChange={(e) => change({ priority: e.target.value as Priority })} className={FIELD}>
              {(["high", "normal", "low"] as const).map((p) => (
                <option key={p} value={p}>
                  {t.priorities[p]}
                </option>
              ))}
            </select>
          </label>
          <label className="block text-sm font-medium">
            {t.editor.list}
            <select data-qm-task-list="" value={form.list} onChange={(e) => change({ list: e.target.value })} className={FIELD}>
              <option value="">{t.editor.noList}</option>
              {choices.map((name) => (
                <option key={name} value={name}>
                  {name}
                </option>
              ))}
            </select>
          </label>
        </div>
        <label className={CHECK}>
          <input type="checkbox" data-qm-task-my-day="" checked={form.myDay} onChange={(e) => change({ myDay: e.target.checked })} />
          {t.editor.myDay}
        </label>
        <label className="block text-sm font-medium">
          {t.editor.note}
          <textarea data-qm-task-note="" rows={4} value={form.note} onChange={(e) => change({ note: e.target.value })} className={FIELD} />
        </label>
        {form.mail ? (
          <Link href={mailHref(form.mail)} data-qm-task-mail="" className="text-sm text-blue-700 underline dark:text-blue-300" onClick={onClose}>
            {t.editor.openMail}
          </Link>
        ) : null}
        {shownError ? (
          <p role="alert" data-qm-task-error="" className="text-sm text-red-700 dark:text-red-300">
            {shownError}
          </p>
        ) : null}
      </form>
      <div className="mt-5 flex flex-wrap justify-end gap-2">
        {!isNew ? (
          <Button variant="destructive" data-qm-task-delete="" className="mr-auto" onClick={onDelete}>
            {t.editor.delete}
          </Button>
        ) : null}
        <Button variant="secondary" onClick={onClose}>
          {m.common.cancel}
        </Button>
        <Button type="submit" form="qm-task-form" data-qm-task-save="">
          {m.common.save}
        </Button>
      </div>
    </Dialog>
  );
}

/** Asks for the name of a new list; "Anlegen" only for a name left after normalising. */
export function ListNameDialog({ onCreate, onClose }: { onCreate: (name: string) => void; onClose: () => void }) {
  const t = useTasksTexts();
  const { m } = useTexts();
  const [name, setName] = useState("");
  const clean = normalizeListName(name);
  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (clean) onCreate(clean);
  };
  return (
    <Dialog open onClose={onClose} title={t.lists.add} mark="data-qm-task-list-dialog">
      <form id="qm-task-list-name" onSubmit={submit}>
        <input
          data-qm-task-list-name=""
          aria-label={t.lists.namePlaceholder}
          placeholder={t.lists.namePlaceholder}
          value={name}
          onChange={(e) => setName(e.target.value)}
          className={FIELD}
        />
      </form>
      <div className="mt-5 flex justify-end gap-2">
        <Button variant="secondary" onClick={onClose}>
          {m.common.cancel}
        </Button>
        <Button type="submit" form="qm-task-list-name" data-qm-task-list-create="" disabled={!clean}>
          {t.lists.create}
        </Button>
      </div>
    </Dialog>
  );
}

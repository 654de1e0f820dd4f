// The tasks view: the smart views and the user's lists at the side, the
// grouped tasks of the chosen one with quick add and the done toggle, the
// editor, and the flagged mails.

import { Check, Mail, Plus } from "lucide-react";
import { useCallback, useEffect, useRef, useState, type FormEvent } from "react";
import { Button } from "../../components/ui/button";
import { useConfirm } from "../../components/ui/confirm";
import { EmptyState } from "../../components/ui/empty-state";
import { Toast } from "../../components/ui/toast";
import { jmapCall } from "../../lib/api";
import { listen } from "../../lib/events";
import { usePrefs, writePrefs } from "../../lib/prefs";
import { Link } from "../../lib/router";
import { endSplash } from "../../lib/splash";
import { useTexts } from "../../lib/texts/provider";
import { fillPlaceholders } from "../../lib/texts/texts";
import { ListNameDialog, TaskEditor } from "./TaskEditor";
import {
  dueText,
  entryForm,
  FLAGGED_CALLS,
  formFromTask,
  groupTasks,
  knownLists,
  loadTasks,
  mailHref,
  newTaskForm,
  priorityLevel,
  progressPatch,
  quickTask,
  readFlagged,
  removeList,
  sendSet,
  taskFromForm,
  taskList,
  taskMail,
  tasksOfList,
  VIEW_GROUPS,
  viewCount,
  withList,
  type FlaggedMail,
  type GroupName,
  type Task,
  type TaskForm,
  type ViewName,
} from "./task-logic";
import { useTasksTexts } from "./texts";

type Shown = { view: ViewName; list: string };
type Notice = { text: string; tone: "info" | "error" };
type Editing = { form: TaskForm; stored: Task | null };

// Kept across visits of the route: shown at once, replaced by each reload.
const taskStore: { tasks: Task[] | null; calendarId: string | null } = { tasks: null, calendarId: null };
const flaggedStore: { mails: FlaggedMail[] | null } = { mails: null };

const SMART_VIEWS: ViewName[] = ["myDay", "planned", "all", "flagged", "done"];

const SIDE_ITEM =
  "flex w-full items-center justify-between gap-2 rounded-md px-3 py-1.5 text-left text-sm hover:bg-slate-100 " +
  "focus-visible:outline-2 focus-visible:outline-blue-500 dark:hover:bg-slate-800";
const SIDE_CURRENT = " bg-blue-50 font-semibold text-blue-900 dark:bg-blue-950 dark:text-blue-100";

export function TasksApp() {
  const t = useTasksTexts();
  const { m, intl } = useTexts();
  const prefs = usePrefs();
  const [tasks, setTasks] = useState<Task[]>(taskStore.tasks ?? []);
  const [calendarId, setCalendarId] = useState(taskStore.calendarId);
  const [loaded, setLoaded] = useState(taskStore.tasks !== null);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [shown, setShown] = useState<Shown>({ view: "myDay", list: "" });
  const [flagged, setFlagged] = useState<FlaggedMail[]>(flaggedStore.mails ?? []);
  const [notice, setNotice] = useState<Notice | null>(null);
  const [editing, setEditing] = useState<Editing | null>(null);
  const [editorError, setEditorError] = useState<string | null>(null);
  const [namingList, setNamingList] = useState(false);
  const [showDone, setShowDone] = useState(false);
  const [quickTitle, setQuickTitle] = useState("");
  const [entry, setEntry] = useState(() => window.location.search);
  const [ask, confirmElement] = useConfirm();
  const generation = useRef(0);
  const quickField = useRef<HTMLInputElement>(null);
  const now = new Date();

  useEffect(endSplash, []);

  const reload = useCallback(async () => {
    const mine = ++generation.current;
    try {
      const found = await loadTasks();
      if (mine !== generation.current) return;
      taskStore.tasks = found.tasks;
      taskStore.calendarId = found.calendarId;
      setTasks(found.tasks);
      setCalendarId(found.calendarId);
      setLoadError(null);
    } catch (error) {
      if (mine !== generation.current) return;
      setLoadError(error instanceof Error && error.message ? error.message : t.loadFailed);
    } finally {
      if (mine === generation.current) setLoaded(true);
    }
  }, [t]);

  useEffect(() => {
    void reload();
  }, [reload]);

  // The flagged mails, while that view is shown without a list.
  useEffect(() => {
    if (shown.view !== "flagged" || shown.list) return;
    let current = true;
    jmapCall(FLAGGED_CALLS).then(
      (results) => {
        const mails = readFlagged(results);
        flaggedStore.mails = mails;
        if (current) setFlagged(mails);
      },
      () => {
        if (current) setFlagged([]);
      },
    );
    return () => {
      current = false;
    };
  }, [shown]);

  // "/tasks?neu=1" (with a title and a mail) opens the editor once the
  // default calendar is known; the query then leaves the address.
  useEffect(() => listen("qm:route", () => setEntry(window.location.search)), []);
  useEffect(() => {
    if (!calendarId || !entry) return;
    const form = entryForm(new URLSearchParams(entry), new Date(), shown);
    if (!form) return;
    setEditorError(null);
    setEditing({ form, stored: null });
    history.replaceState(history.state, "", window.location.pathname);
    setEntry("");
  }, [entry, calendarId, shown]);

  const fail = (text: string) => setNotice({ text, tone: "error" });

  const toggle = async (task: Task) => {
    if (!task.id) return;
    const patch = progressPatch(task);
    const flipped = tasks.map((x) => (x.id === task.id ? { ...x, ...patch } : x));
    taskStore.tasks = flipped;
    setTasks(flipped);
    const error = await sendSet({ update: { [task.id]: patch } }, t.saveFailed);
    if (error) fail(error);
    else if (patch.progress === "completed") setNotice({ text: t.toasts.done, tone: "info" });
    void reload();
  };

  const quickAdd = async (event: FormEvent) => {
    event.preventDefault();
    if (!calendarId) return;
    const task = quickTask(quickTitle, calendarId, shown);
    if (!task) return;
    const error = await sendSet({ create: { t: task } }, t.saveFailed);
    if (error) fail(error);
    else setQuickTitle("");
    void reload();
  };

  const openEditor = (form: TaskForm, stored: Task | null) => {
    setEditorError(null);
    setEditing({ form, stored });
  };

  const save = async (form: TaskForm) => {
    const stored = editing?.stored ?? null;
    const task = taskFromForm(form, stored, calendarId ?? "");
    if (!task || (!stored && !calendarId)) return;
    const args = stored?.id ? { update: { [stored.id]: task } } : { create: { t: task } };
    const error = await sendSet(args, t.saveFailed);
    if (error) {
      setEditorError(error);
      return;
    }
    setEditing(null);
    setNotice({ text: stored ? t.toasts.saved : t.toasts.created, tone: "info" });
    void reload();
  };

  const remove = async () => {
    const stored = editing?.stored;
    if (!stored?.id) return;
    const yes = await ask({
      title: t.editor.delete,
      text: fillPlaceholders(t.confirmDelete, { title: stored.title || m.common.noTitle }),
      action: t.editor.delete,
    });
    if (!yes) return;
    const error = await sendSet({ destroy: [stored.id] }, t.deleteFailed);
    if (error) {
      fail(error);
      return;
    }
    setEditing(null);
    setNotice({ text: t.toasts.deleted, tone: "info" });
    void reload();
  };

  const createList = (name: string) => {
    writePrefs({ taskLists: withList(prefs.taskLists, name) });
    setNamingList(false);
    setShown({ view: "list", list: name });
  };

  const dropList = async (name: string) => {
    const yes = await ask({
      title: fillPlaceholders(t.lists.removeTitle, { name }),
      text: t.lists.removeText,
      action: t.lists.remove,
    });
    if (!yes) return;
    const error = await removeList(tasks, name, t);
    if (error) {
      fail(error);
      void reload();
      return;
    }
    writePrefs({ taskLists: prefs.taskLists.filter((n) => n !== name) });
    await reload();
    choose({ view: "all", list: "" });
  };

  const choose = (next: Shown) => {
    setShown(next);
    setShowDone(false);
  };

  const lists = knownLists(prefs.taskLists, tasks, intl);
  const allGroups = groupTasks(tasks, now, intl);
  const groups = shown.list ? groupTasks(tasksOfList(tasks, shown.list), now, intl) : allGroups;
  const layout = VIEW_GROUPS[shown.view];
  const quickShown = shown.view !== "done" && shown.view !== "flagged";
  const heading = shown.list || t.views[shown.view as Exclude<ViewName, "list">];

  const rows = (list: Task[], group: GroupName) =>
    list.map((task) => (
      <TaskRow
        key={task.id}
        task={task}
        overdue={group === "overdue"}
        showList={taskList(task) !== shown.list}
        now={now}
        onToggle={() => void toggle(task)}
        onOpen={() => openEditor(formFromTask(task, new Date()), task)}
      />
    ));

  const section = (group: GroupName) =>
    groups[group].length ? (
      <section key={group} data-qm-task-group={group} aria-label={t.groups[group]} className="mt-4">
        <h2 className="mb-1 text-xs font-semibold tracking-wide text-slate-600 uppercase dark:text-slate-300">
          {t.groups[group]} · {groups[group].length}
        </h2>
        <ul className="flex flex-col">{rows(groups[group], group)}</ul>
      </section>
    ) : null;

  const openCount = layout.groups.reduce((sum, g) => sum + groups[g].length, 0);
  const emptyText = shown.view === "done" ? t.emptyDone : t.empty;

  return (
    <section data-qm-view="tasks" className="flex h-full min-h-0 bg-white text-slate-900 dark:bg-slate-950 dark:text-slate-100">
      <nav aria-label={t.viewsLabel} className="flex w-60 shrink-0 flex-col gap-1 overflow-y-auto border-r border-slate-200 p-3 dark:border-slate-800">
        {SMART_VIEWS.map((view) => {
          const current = shown.view === view && !shown.list;
          const count = viewCount(view, allGroups);
          return (
            <button
              key={view}
              type="button"
              data-qm-task-view={view}
              aria-current={current ? "page" : undefined}
              className={SIDE_ITEM + (current ? SIDE_CURRENT : "")}
              onClick={() => choose({ view, list: "" })}
            >
              <span>{t.views[view as Exclude<ViewName, "list">]}</span>
              {count !== null ? <span data-qm-count="">{count}</span> : null}
            </button>
          );
        })}
        <h2 className="mt-4 px-3 text-xs font-semibold tracking-wide text-slate-600 uppercase dark:text-slate-300">{t.lists.title}</h2>
        {lists.map((name) => {
          const current = shown.list === name;
          return (
            <button
              key={name}
              type="button"
              data-qm-task-list-item={name}
              aria-current={current ? "page" : undefined}
              className={SIDE_ITEM + (current ? SIDE_CURRENT : "")}
              onClick={() => choose({ view: "list", list: name })}
            >
              <span className="truncate">{name}</span>
              <span data-qm-count="">{viewCount("list", groupTasks(tasksOfList(tasks, name), now, intl))}</span>
            </button>
          );
        })}
        <button type="button" data-qm-task-list-add="" className={SIDE_ITEM + " text-blue-700 dark:text-blue-300"} onClick={() => setNamingList(true)}>
          <span className="flex items-center gap-2">
            <Plus aria-hidden className="size-4" />
            {t.lists.add}
          </span>
        </button>
      </nav>

      <div className="min-w-0 flex-1 overflow-y-auto p-4 sm:p-6">
        <header className="flex flex-wrap items-baseline justify-between gap-2">
          <div>
            <h1 data-qm-task-heading="" className="text-2xl font-semibold tracking-tight">
              {heading}
            </h1>
            {shown.view === "myDay" && !shown.list ? (
              <p className="text-sm text-slate-600 dark:text-slate-300">{now.toLocaleDateString(intl, { weekday: "long", day: "numeric", month: "long" })}</p>
            ) : null}
            {shown.view === "flagged" ? <p className="text-sm text-slate-600 dark:text-slate-300">{t.flaggedHint}</p> : null}
          </div>
          {shown.list ? (
            <Button variant="secondary" data-qm-task-list-remove="" onClick={() => void dropList(shown.list)}>
              {t.lists.remove}
            </Button>
          ) : null}
        </header>

        {loadError ? (
          <p role="alert" data-qm-task-load-error="" className="mt-3 rounded-md bg-red-50 p-3 text-sm text-red-800 dark:bg-red-950 dark:text-red-200">
            {loadError}
          </p>
        ) : null}

        {quickShown ? (
          <form data-qm-task-quick="" onSubmit={quickAdd} className="mt-4 flex flex-wrap gap-2">
            <input
              ref={quickField}
              data-qm-task-quick-title=""
              aria-label={t.quick.field}
              placeholder={t.quick.field}
              value={quickTitle}
              onChange={(e) => setQuickTitle(e.target.value)}
              className="min-w-0 flex-1 rounded-md border border-slate-300 px-3 py-2 text-sm dark:border-slate-600 dark:bg-slate-900"
            />
            <Button type="submit" data-qm-task-quick-add="" disabled={!calendarId}>
              {t.quick.add}
            </Button>
            <Button
              variant="secondary"
              data-qm-task-quick-details=""
              disabled={!calendarId}
              onClick={() => openEditor(newTaskForm(new Date(), shown, quickTitle.trim()), null)}
            >
              {t.quick.details}
            </Button>
          </form>
        ) : (
          <Button
            variant="secondary"
            className="mt-4"
            data-qm-task-new-in-my-day=""
            onClick={() => {
              choose({ view: "myDay", list: "" });
              setTimeout(() => quickField.current?.focus(), 0);
            }}
          >
            {t.quick.inMyDay}
          </Button>
        )}

        {shown.view === "flagged" ? (
          <FlaggedList mails={flagged} />
        ) : loaded && openCount === 0 && !(layout.foldedDone && groups.done.length) ? (
          <EmptyState title={emptyText} />
        ) : (
          <div data-qm-task-groups="">
            {layout.groups.map(section)}
            {layout.foldedDone && groups.done.length ? (
              <div className="mt-4">
                <button
                  type="button"
                  data-qm-task-fold=""
                  aria-expanded={showDone}
                  className="text-sm font-medium text-blue-700 hover:underline dark:text-blue-300"
                  onClick={() => setShowDone((v) => !v)}
                >
                  {fillPlaceholders(showDone ? t.hideDone : t.showDone, { count: groups.done.length })}
                </button>
                {showDone ? section("done") : null}
              </div>
            ) : null}
          </div>
        )}
      </div>

      {editing ? (
        <TaskEditor
          key={editing.stored?.id ?? "new"}
          initial={editing.form}
          isNew={editing.stored === null}
          lists={lists}
          error={editorError}
          onSave={(form) => void save(form)}
          onDelete={() => void remove()}
          onClose={() => setEditing(null)}
        />
      ) : null}
      {namingList ? <ListNameDialog onCreate={createList} onClose={() => setNamingList(false)} /> : null}
      {confirmElement}
      {notice ? <Toast message={notice.text} tone={notice.tone} onClose={() => setNotice(null)} /> : null}
    </section>
  );
}

function TaskRow({
  task,
  overdue,
  showList,
  now,
  onToggle,
  onOpen,
}: {
  task: Task;
  overdue: boolean;
  showList: boolean;
  now: Date;
  onToggle: () => void;
  onOpen: () => void;
}) {
  const t = useTasksTexts();
  const { m, intl } = useTexts();
  const done = task.progress === "completed";
  const level = priorityLevel(task.priority);
  const due = dueText(task, now, intl, t);
  const list = taskList(task);
  return (
    <li data-qm-task={task.id} data-qm-task-done={done ? "1" : "0"} className="flex items-center gap-3 border-b border-slate-100 py-2 dark:border-slate-800">
      <button
        type="button"
        role="checkbox"
        aria-checked={done}
        aria-label={done ? t.uncheck : t.check}
        title={done ? t.uncheck : t.check}
        data-qm-task-check=""
        onClick={onToggle}
        className={
          "flex size-5 shrink-0 items-center justify-center rounded-full border-2 focus-visible:outline-2 focus-visible:outline-blue-500 " +
          (done ? "border-blue-600 bg-blue-600 text-white" : "border-slate-400 hover:border-blue-600")
        }
      >
        {done ? <Check aria-hidden className="size-3" /> : null}
      </button>
      <button type="button" data-qm-task-open="" onClick={onOpen} className="flex min-w-0 flex-1 flex-wrap items-baseline gap-x-3 gap-y-0.5 text-left">
        <span data-qm-task-title="" className={"min-w-0 truncate text-sm " + (done ? "text-slate-600 line-through dark:text-slate-300" : "")}>
          {task.title || m.common.noTitle}
        </span>
        {level !== "normal" ? (
          <span data-qm-task-priority={level} className={"text-xs font-semibold " + (level === "high" ? "text-red-700 dark:text-red-300" : "text-slate-600 dark:text-slate-300")}>
            {level === "high" ? "!" : "↓"}
            <span className="sr-only">{t.marks[level]}</span>
          </span>
        ) : null}
        {taskMail(task) ? (
          <span data-qm-task-mail-mark="" title={t.marks.mail}>
            <Mail aria-hidden className="size-3.5 text-slate-600 dark:text-slate-300" />
            <span className="sr-only">{t.marks.mail}</span>
          </span>
        ) : null}
        {showList && list ? <span className="text-xs text-slate-600 dark:text-slate-300">{list}</span> : null}
        {due ? (
          <span data-qm-task-due="" className={"text-xs " + (overdue ? "font-semibold text-red-700 dark:text-red-300" : "text-slate-600 dark:text-slate-300")}>
            {due}
          </span>
        ) : null}
      </button>
    </li>
  );
}

function FlaggedList({ mails }: { mails: FlaggedMail[] }) {
  const t = useTasksTexts();
  const { m, intl } = useTexts();
  if (!mails.length) return <EmptyState title={t.flaggedEmpty} />;
  return (
    <ul data-qm-task-flagged="" className="mt-4 flex flex-col">
      {mails.map((mail) => (
        <li key={mail.id} className="border-b border-slate-100 dark:border-slate-800">
          <Link href={mailHref(mail.id)} data-qm-task-flagged-mail={mail.id} className="flex flex-col gap-0.5 py-2 hover:bg-slate-50 dark:hover:bg-slate-900">
            <span className="text-sm font-medium">{mail.subject || m.common.noSubject}</span>
            <span className="text-xs text-slate-600 dark:text-slate-300">
              {mail.from[0]?.name || mail.from[0]?.email || ""}
              {mail.receivedAt ? ` · ${new Date(mail.receivedAt).toLocaleDateString(intl)}` : ""}
            </span>
          </Link>
        </li>
      ))}
    </ul>
  );
}

// Tasks (JSCalendar Task objects of the default calendar): their keywords,
// priority and due instant, the groups and views of the list, the due texts,
// the editor's form and what it writes, and the user-named lists.

import { jmapCall, jmapErrorText, pagedBatches, type JmapCallTriple, type JmapResults } from "../../lib/api";
import { addDays, dayKey, dayStart, deviceZone, timeText, wallToInstant } from "../calendar/time-logic";
import type { TasksTexts } from "./texts";

export type Task = {
  "@type"?: string;
  id?: string;
  title?: string;
  due?: string | null;
  timeZone?: string | null;
  showWithoutTime?: boolean | null;
  progress?: string;
  priority?: number;
  description?: string | null;
  keywords?: Record<string, boolean> | null;
  calendarIds?: Record<string, boolean>;
};

export type Send = (calls: JmapCallTriple[]) => Promise<JmapResults>;

export const TASK_PROPERTIES = ["@type", "title", "due", "timeZone", "showWithoutTime", "progress", "priority", "description", "keywords", "calendarIds"] as const;

export const LOAD_CALLS: JmapCallTriple[] = [
  ["Calendar/get", { properties: ["id", "isDefault"] }, "c"],
  ["CalendarEvent/query", {}, "q"],
  ["CalendarEvent/get", { "#ids": { resultOf: "q", name: "CalendarEvent/query", path: "/ids" }, properties: [...TASK_PROPERTIES] }, "g"],
];

function objects(value: unknown): Record<string, unknown>[] {
  return Array.isArray(value) ? value.filter((e): e is Record<string, unknown> => typeof e === "object" && e !== null) : [];
}

/** The tasks of a load reply (entries of other types left out) and the default calendar. */
export function readTasks(results: JmapResults): { tasks: Task[]; calendarId: string | null } {
  const cals = objects(results.get("c")?.args.list);
  const cal = cals.find((c) => c.isDefault === true) ?? cals[0];
  const tasks = objects(results.get("g")?.args.list).filter((e) => e["@type"] === "Task") as Task[];
  return { tasks, calendarId: typeof cal?.id === "string" ? cal.id : null };
}

/** The query and get of the page of all entries from `position` on. */
export function pageCalls(position: number): JmapCallTriple[] {
  return [
    ["CalendarEvent/query", { position }, "q"],
    ["CalendarEvent/get", { "#ids": { resultOf: "q", name: "CalendarEvent/query", path: "/ids" }, properties: [...TASK_PROPERTIES] }, "g"],
  ];
}

/**
 * Loads every task: the one batch of calendars, query and get, then, while the
 * server's query answered only part of the ids, the pages after them.
 */
export async function loadTasks(send: Send = jmapCall): Promise<{ tasks: Task[]; calendarId: string | null }> {
  const replies = await pagedBatches(send, LOAD_CALLS, pageCalls);
  const { calendarId } = readTasks(replies[0]);
  const byId = new Map<string, Task>();
  for (const results of replies) for (const task of readTasks(results).tasks) byId.set(task.id ?? `#${byId.size}`, task);
  return { tasks: [...byId.values()], calendarId };
}

/** The flagged mails, newest first, at most 100. */
export const FLAGGED_CALLS: JmapCallTriple[] = [
  ["Email/query", { filter: { hasKeyword: "$flagged" }, sort: [{ property: "receivedAt", isAscending: false }], limit: 100 }, "q"],
  ["Email/get", { "#ids": { resultOf: "q", name: "Email/query", path: "/ids" }, properties: ["id", "subject", "from", "receivedAt"] }, "g"],
];

export type FlaggedMail = { id: string; subject: string; from: { name?: string | null; email: string }[]; receivedAt: string };

/** The flagged mails of a reply. */
export function readFlagged(results: JmapResults): FlaggedMail[] {
  return objects(results.get("g")?.args.list)
    .filter((m) => typeof m.id === "string")
    .map((m) => ({
      id: m.id as string,
      subject: typeof m.subject === "string" ? m.subject : "",
      from: objects(m.from).filter((a) => typeof a.email === "string") as FlaggedMail["from"],
      receivedAt: typeof m.receivedAt === "string" ? m.receivedAt : "",
    }));
}

/** The address of a mail in the mail view. */
export function mailHref(id: string): string {
  return `/mail?mail=${encodeURIComponent(id)}`;
}

// ---------------------------------------------------------------------------
// Keywords

const LIST = "qm-list:";
const MY_DAY = "qm-myday";
const MAIL = "qm-mail:";

function setKeywords(task: Task): string[] {
  const map = task.keywords;
  return map && typeof map === "object" ? Object.keys(map).filter((k) => map[k] === true) : [];
}

/** The task's list: the first list keyword counts. */
export function taskList(task: Task): string {
  return setKeywords(task).find((k) => k.startsWith(LIST))?.slice(LIST.length) ?? "";
}

export function isMyDay(task: Task): boolean {
  return setKeywords(task).includes(MY_DAY);
}

export function taskMail(task: Task): string {
  return setKeywords(task).find((k) => k.startsWith(MAIL))?.slice(MAIL.length) ?? "";
}

function isManaged(keyword: string): boolean {
  return keyword.startsWith(LIST) || keyword === MY_DAY || keyword.startsWith(MAIL);
}

/** The stored task's other keywords with the list, mail and my-day keywords given; null when none. */
export function buildKeywords(stored: Task["keywords"], marks: { list: string; myDay: boolean; mail: string }): Record<string, boolean> | null {
  const out: Record<string, boolean> = {};
  for (const k of setKeywords({ keywords: stored })) if (!isManaged(k)) out[k] = true;
  if (marks.list) out[LIST + marks.list] = true;
  if (marks.myDay) out[MY_DAY] = true;
  if (marks.mail) out[MAIL + marks.mail] = true;
  return Object.keys(out).length ? out : null;
}

// ---------------------------------------------------------------------------
// Priority and due

export type Priority = "high" | "normal" | "low";
export const PRIORITY_VALUES: Record<Priority, number> = { high: 1, normal: 5, low: 9 };
const PRIORITY_RANK: Record<Priority, number> = { high: 0, normal: 1, low: 2 };

export function priorityLevel(priority: unknown): Priority {
  if (typeof priority !== "number") return "normal";
  if (priority >= 1 && priority <= 4) return "high";
  if (priority >= 6) return "low";
  return "normal";
}

function dayParts(text: string): [number, number, number] | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})/.exec(text);
  return m ? [Number(m[1]), Number(m[2]), Number(m[3])] : null;
}

export function isTimed(task: Task): boolean {
  return typeof task.due === "string" && task.showWithoutTime !== true;
}

/** When the task is due: a day-only task at 23:59 of its local day, a timed one in its zone. */
export function dueInstant(task: Task): Date | null {
  if (typeof task.due !== "string" || !task.due) return null;
  if (!isTimed(task)) {
    const day = dayParts(task.due);
    return day ? new Date(day[0], day[1] - 1, day[2], 23, 59) : null;
  }
  const at = wallToInstant(task.due, task.timeZone);
  return Number.isNaN(at.getTime()) ? null : at;
}

function midnight(date: Date, days = 0): Date {
  return addDays(dayStart(date), days);
}

/** The due text of a row: today, tomorrow, yesterday or the short date, with ", HH:MM" when timed. */
export function dueText(task: Task, now: Date, locale: string, texts: TasksTexts): string {
  const at = dueInstant(task);
  if (!at) return "";
  const day = midnight(at).getTime();
  let date: string;
  if (day === midnight(now).getTime()) date = texts.due.today;
  else if (day === midnight(now, 1).getTime()) date = texts.due.tomorrow;
  else if (day === midnight(now, -1).getTime()) date = texts.due.yesterday;
  else {
    date = at.toLocaleDateString(locale, {
      weekday: "short",
      day: "numeric",
      month: "short",
      ...(at.getFullYear() !== now.getFullYear() ? { year: "numeric" } : {}),
    });
  }
  return isTimed(task) ? `${date}, ${timeText(at)}` : date;
}

// ---------------------------------------------------------------------------
// Groups and views

export type GroupName = "picked" | "overdue" | "today" | "upcoming" | "noDue" | "done";
export type Groups = Record<GroupName, Task[]>;

/** Sorts the tasks of one group: by due (none last), priority, then title. */
function sortGroup(tasks: Task[], locale: string): Task[] {
  const collator = new Intl.Collator(locale);
  const keyed = tasks.map((task) => ({ task, due: dueInstant(task)?.getTime() ?? Infinity, rank: PRIORITY_RANK[priorityLevel(task.priority)] }));
  keyed.sort((a, b) => (a.due !== b.due ? (a.due < b.due ? -1 : 1) : a.rank - b.rank || collator.compare(a.task.title ?? "", b.task.title ?? "")));
  return keyed.map((k) => k.task);
}

/** Puts each task into exactly one group; "picked" holds the upcoming and undated tasks marked for my day. */
export function groupTasks(tasks: readonly Task[], now: Date, locale: string): Groups {
  const today = midnight(now).getTime();
  const tomorrow = midnight(now, 1).getTime();
  const groups: Groups = { picked: [], overdue: [], today: [], upcoming: [], noDue: [], done: [] };
  for (const task of tasks) {
    if (task.progress === "completed") {
      groups.done.push(task);
      continue;
    }
    const due = dueInstant(task)?.getTime();
    if (due === undefined) groups.noDue.push(task);
    else if (due < now.getTime() && due < tomorrow && (isTimed(task) || due < today)) groups.overdue.push(task);
    else if (due < tomorrow) groups.today.push(task);
    else groups.upcoming.push(task);
  }
  groups.picked = [...groups.upcoming, ...groups.noDue].filter(isMyDay);
  for (const name of Object.keys(groups) as GroupName[]) groups[name] = sortGroup(groups[name], locale);
  return groups;
}

export type ViewName = "myDay" | "planned" | "all" | "flagged" | "done" | "list";

/** The groups a view shows in order, and whether the done ones follow folded. */
export const VIEW_GROUPS: Record<ViewName, { groups: GroupName[]; foldedDone: boolean }> = {
  myDay: { groups: ["picked", "overdue", "today"], foldedDone: false },
  planned: { groups: ["overdue", "today", "upcoming"], foldedDone: false },
  all: { groups: ["overdue", "today", "upcoming", "noDue"], foldedDone: true },
  flagged: { groups: [], foldedDone: false },
  done: { groups: ["done"], foldedDone: false },
  list: { groups: ["overdue", "today", "upcoming", "noDue"], foldedDone: true },
};

/** The number beside a view (a list's groups are those of its own tasks); null for the flagged mails. */
export function viewCount(view: ViewName, groups: Groups): number | null {
  if (view === "flagged") return null;
  return VIEW_GROUPS[view].groups.reduce((sum, g) => sum + groups[g].length, 0);
}

/** The tasks of one list. */
export function tasksOfList(tasks: readonly Task[], list: string): Task[] {
  return tasks.filter((t) => taskList(t) === list);
}

// ---------------------------------------------------------------------------
// Lists

export const MAX_LIST_NAME = 60;
export const MAX_LISTS = 50;

/** A list name with runs of white space as one blank, trimmed, at most 60 characters. */
export function normalizeListName(name: string): string {
  return name.replace(/\s+/g, " ").trim().slice(0, MAX_LIST_NAME);
}

/** The known lists: the stored names and every list named on a task, once each, in the locale's order. */
export function knownLists(stored: readonly string[], tasks: readonly Task[], locale: string): string[] {
  const names = new Set([...stored.slice(0, MAX_LISTS), ...tasks.map(taskList)].filter((n) => n !== ""));
  const collator = new Intl.Collator(locale);
  return [...names].sort((a, b) => collator.compare(a, b));
}

/** The stored names with a new one added, unless it is empty, present, or 50 are held. */
export function withList(stored: readonly string[], name: string): string[] {
  const clean = normalizeListName(name);
  if (!clean || stored.includes(clean) || stored.length >= MAX_LISTS) return [...stored];
  return [...stored, clean];
}

/** The one call that takes every task of a list out of it (my-day marks and mail links kept); null when none is in it. */
export function removeListCall(tasks: readonly Task[], list: string): JmapCallTriple | null {
  const update: Record<string, Record<string, unknown>> = {};
  for (const task of tasksOfList(tasks, list)) {
    if (!task.id) continue;
    update[task.id] = { keywords: buildKeywords(task.keywords, { list: "", myDay: isMyDay(task), mail: taskMail(task) }) };
  }
  return Object.keys(update).length ? ["CalendarEvent/set", { update }, "u"] : null;
}

/** Takes the list's tasks out of it; null on success, else the first refused task's error text. */
export async function removeList(tasks: readonly Task[], list: string, texts: TasksTexts, send: Send = jmapCall): Promise<string | null> {
  const call = removeListCall(tasks, list);
  return call ? sendSet(call[1], texts.saveFailed, send) : null;
}

/**
 * Sends one CalendarEvent/set ("u"): null when the server took every change,
 * else the text of the first refused entry or of the failed call.
 */
export async function sendSet(args: Record<string, unknown>, fallback: string, send: Send = jmapCall): Promise<string | null> {
  try {
    const results = await send([["CalendarEvent/set", args, "u"]]);
    const reply = results.get("u")?.args ?? {};
    for (const member of ["notCreated", "notUpdated", "notDestroyed"]) {
      const refused = reply[member];
      const first = refused && typeof refused === "object" ? Object.values(refused as Record<string, unknown>)[0] : undefined;
      if (first !== undefined) return jmapErrorText((first ?? {}) as Record<string, unknown>, fallback);
    }
    return null;
  } catch (error) {
    return error instanceof Error && error.message ? error.message : fallback;
  }
}

// ---------------------------------------------------------------------------
// Editor and quick add

export type TaskForm = {
  id: string;
  title: string;
  hasDue: boolean;
  dueDay: string;
  withTime: boolean;
  dueTime: string;
  priority: Priority;
  note: string;
  list: string;
  myDay: boolean;
  mail: string;
};

export const DEFAULT_DUE_TIME = "17:00";

/** The editor's form for a stored task. */
export function formFromTask(task: Task, now: Date): TaskForm {
  const hasDue = typeof task.due === "string" && dayParts(task.due) !== null;
  const timed = hasDue && isTimed(task);
  const time = timed ? /T(\d{2}:\d{2})/.exec(task.due ?? "")?.[1] : undefined;
  return {
    id: task.id ?? "",
    title: task.title ?? "",
    hasDue,
    dueDay: hasDue ? (task.due as string).slice(0, 10) : dayKey(now),
    withTime: timed,
    dueTime: time ?? DEFAULT_DUE_TIME,
    priority: priorityLevel(task.priority),
    note: task.description ?? "",
    list: taskList(task),
    myDay: isMyDay(task),
    mail: taskMail(task),
  };
}

/** A new task's form: in the list shown, for my day when that view is shown without a list. */
export function newTaskForm(now: Date, shown: { view: ViewName; list: string }, title = ""): TaskForm {
  return {
    id: "",
    title,
    hasDue: false,
    dueDay: dayKey(now),
    withTime: false,
    dueTime: DEFAULT_DUE_TIME,
    priority: "normal",
    note: "",
    list: shown.list,
    myDay: shown.view === "myDay" && !shown.list,
    mail: "",
  };
}

/** The day key of the first Friday after today (a week on when today is a Friday). */
export function nextFriday(now: Date): string {
  const ahead = (5 - now.getDay() + 7) % 7 || 7;
  return dayKey(midnight(now, ahead));
}

/** The form the address "/tasks?neu=1&titel=…&mail=…" opens; null without neu=1. */
export function entryForm(query: URLSearchParams, now: Date, shown: { view: ViewName; list: string }): TaskForm | null {
  if (query.get("neu") !== "1") return null;
  const form = newTaskForm(now, shown, query.get("titel") ?? "");
  const mail = query.get("mail") ?? "";
  if (!mail) return form;
  return { ...form, mail, myDay: false, hasDue: true, dueDay: nextFriday(now), withTime: false };
}

/** What saving the form writes; a new task also gets its progress and calendar. Null without a title. */
export function taskFromForm(form: TaskForm, stored: Task | null, calendarId: string, zone: string = deviceZone()): Task | null {
  const title = form.title.trim();
  if (!title) return null;
  const note = form.note.trim();
  const out: Task = {
    "@type": "Task",
    title,
    priority: PRIORITY_VALUES[form.priority],
    description: note || null,
    due: form.hasDue ? `${form.dueDay}T${form.withTime ? form.dueTime : "00:00"}:00` : null,
    showWithoutTime: form.hasDue ? !form.withTime : null,
    timeZone: form.hasDue && form.withTime ? zone : null,
    keywords: buildKeywords(stored?.keywords, form),
  };
  if (!stored) {
    out.progress = "needs-action";
    out.calendarIds = { [calendarId]: true };
  }
  return out;
}

/** A task of the quick-add field; null for an empty title. */
export function quickTask(title: string, calendarId: string, shown: { view: ViewName; list: string }): Task | null {
  const clean = title.trim();
  if (!clean) return null;
  const keywords = buildKeywords(null, { list: shown.list, myDay: shown.view === "myDay" && !shown.list, mail: "" });
  return { "@type": "Task", title: clean, progress: "needs-action", calendarIds: { [calendarId]: true }, ...(keywords ? { keywords } : {}) };
}

/** The patch of the done toggle. */
export function progressPatch(task: Task): { progress: string } {
  return { progress: task.progress === "completed" ? "needs-action" : "completed" };
}

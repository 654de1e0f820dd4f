import { hasMorePages } from "../../lib/api";
import { describe, expect, it, vi } from "vitest";
import type { JmapCallTriple, JmapResults } from "../../lib/api";
import {
  buildKeywords,
  dueInstant,
  dueText,
  entryForm,
  formFromTask,
  groupTasks,
  knownLists,
  loadTasks,
  FLAGGED_CALLS,
  LOAD_CALLS,
  mailHref,
  readFlagged,
  newTaskForm,
  nextFriday,
  normalizeListName,
  priorityLevel,
  progressPatch,
  quickTask,
  readTasks,
  removeList,
  removeListCall,
  sendSet,
  taskFromForm,
  taskList,
  viewCount,
  withList,
  type Task,
} from "./task-logic";
import { TASKS_TEXTS } from "./texts";

const T = TASKS_TEXTS.de;
// Wednesday, 10 June 2026, 14:00 on the device.
const NOW = new Date(2026, 5, 10, 14, 0);

function day(id: string, due: string, keywords: Record<string, boolean> = {}, extra: Partial<Task> = {}): Task {
  return { "@type": "Task", id, title: id, due: `${due}T00:00:00`, showWithoutTime: true, keywords, ...extra };
}
function timed(id: string, due: string, extra: Partial<Task> = {}): Task {
  return { "@type": "Task", id, title: id, due, showWithoutTime: false, ...extra };
}

describe("reading", () => {
  it("asks for the ten properties and keeps only tasks; the default calendar, else the first", () => {
    expect(LOAD_CALLS[2][1]).toMatchObject({ properties: ["@type", "title", "due", "timeZone", "showWithoutTime", "progress", "priority", "description", "keywords", "calendarIds"] });
    const reply = (cals: unknown[]): JmapResults =>
      new Map([
        ["c", { name: "Calendar/get", args: { list: cals } }],
        ["g", { name: "CalendarEvent/get", args: { list: [{ "@type": "Event", id: "e" }, { "@type": "Task", id: "t" }] } }],
      ]);
    expect(readTasks(reply([{ id: "a" }, { id: "b", isDefault: true }]))).toEqual({ tasks: [{ "@type": "Task", id: "t" }], calendarId: "b" });
    expect(readTasks(reply([{ id: "a" }])).calendarId).toBe("a");
    expect(readTasks(reply([])).calendarId).toBeNull();
  });

  it.each<[string, Record<string, unknown> | undefined, number, boolean]>([
    ["fewer than the total came", { ids: ["a", "b"], total: 5 }, 2, true],
    ["the total came", { ids: ["a", "b"], total: 2 }, 2, false],
    ["a page cut at the server's limit, no total", { ids: ["a", "b"], limit: 2 }, 2, true],
    ["a short page, no total", { ids: ["a"], limit: 2 }, 1, false],
    ["neither total nor limit", { ids: ["a"] }, 1, false],
    ["an empty page despite the total", { ids: [], total: 9 }, 4, false],
    ["no query answer", undefined, 0, false],
  ])("pages on when %s", (_, query, got, more) => {
    expect(hasMorePages(query, got)).toBe(more);
  });

  it("pages on from the position reached until the total came, keeping the first batch as asked", async () => {
    const all: Task[] = Array.from({ length: 5 }, (_, i) => ({ "@type": i === 2 ? "Event" : "Task", id: `t${i}`, title: `T${i}` }));
    const sent: JmapCallTriple[][] = [];
    const send = async (calls: JmapCallTriple[]): Promise<JmapResults> => {
      sent.push(calls);
      const query = calls.find((c) => c[0] === "CalendarEvent/query")!;
      const position = (query[1].position as number | undefined) ?? 0;
      const page = all.slice(position, position + 2);
      const results: JmapResults = new Map([
        ["q", { name: "CalendarEvent/query", args: { ids: page.map((t) => t.id), position, total: all.length, limit: 2 } }],
        ["g", { name: "CalendarEvent/get", args: { list: page } }],
      ]);
      if (calls[0][0] === "Calendar/get") results.set("c", { name: "Calendar/get", args: { list: [{ id: "cal1", isDefault: true }] } });
      return results;
    };
    const loaded = await loadTasks(send);
    expect(loaded.calendarId).toBe("cal1");
    expect(loaded.tasks.map((t) => t.id)).toEqual(["t0", "t1", "t3", "t4"]);
    expect(sent[0]).toEqual(LOAD_CALLS);
    expect(sent.slice(1).map((calls) => calls[0][1])).toEqual([{ position: 2 }, { position: 4 }]);
  });

  it("reads the flagged mails and links each to the mail view", () => {
    expect(FLAGGED_CALLS[0][1]).toEqual({ filter: { hasKeyword: "$flagged" }, sort: [{ property: "receivedAt", isAscending: false }], limit: 100 });
    const reply: JmapResults = new Map([
      ["g", { name: "Email/get", args: { list: [{ id: "M1", subject: "Hallo", from: [{ name: "A", email: "a@b.de" }, { name: "kaputt" }], receivedAt: "2026-06-10T08:00:00Z" }, { subject: "ohne id" }] } }],
    ]);
    expect(readFlagged(reply)).toEqual([{ id: "M1", subject: "Hallo", from: [{ name: "A", email: "a@b.de" }], receivedAt: "2026-06-10T08:00:00Z" }]);
    expect(mailHref("M/1 2")).toBe("/mail?mail=M%2F1%202");
  });

  it.each<[unknown, string]>([
    [0, "normal"],
    [1, "high"],
    [3, "high"],
    [4, "high"],
    [5, "normal"],
    [6, "low"],
    [9, "low"],
    [undefined, "normal"],
  ])("priority %j reads as %s", (priority, level) => {
    expect(priorityLevel(priority)).toBe(level);
  });

  it("counts the first list keyword and ignores keywords set to false", () => {
    expect(taskList({ keywords: { "qm-list:Erste": false, "qm-list:Zweite": true, "qm-list:Dritte": true } })).toBe("Zweite");
  });

  it.each<[string, string | null, string]>([
    ["2026-06-01T10:00:00", "Europe/Berlin", "2026-06-01T08:00:00.000Z"],
    ["2026-06-01T10:00:00", "America/New_York", "2026-06-01T14:00:00.000Z"],
    ["2026-03-29T03:30:00", "Europe/Berlin", "2026-03-29T01:30:00.000Z"],
    ["2026-06-01T10:00:00", "UTC", "2026-06-01T10:00:00.000Z"],
    ["Mon, 01 Jun 2026 10:00:00 GMT", null, "2026-06-01T10:00:00.000Z"],
  ])("a timed task due %s in %s is due at %s", (due, zone, instant) => {
    expect(dueInstant(timed("t", due, { timeZone: zone }))?.toISOString()).toBe(instant);
  });

  it("reads a day-only task as due at 23:59 of its local day", () => {
    expect(dueInstant(day("d", "2026-06-10"))).toEqual(new Date(2026, 5, 10, 23, 59));
    expect(dueInstant({ due: null })).toBeNull();
  });
});

describe("groups", () => {
  const tasks: Task[] = [
    day("today", "2026-06-10"),
    day("todayMarked", "2026-06-10", { "qm-myday": true }),
    day("yesterday", "2026-06-09"),
    timed("hourAgo", "2026-06-10T13:00:00"),
    timed("later", "2026-06-10T16:00:00", { priority: 9 }),
    timed("laterHigh", "2026-06-10T16:00:00", { priority: 1 }),
    day("tomorrowMarked", "2026-06-11", { "qm-myday": true }),
    day("nextWeek", "2026-06-17"),
    { "@type": "Task", id: "undatedMarked", title: "b", keywords: { "qm-myday": true } },
    { "@type": "Task", id: "undated", title: "a" },
    day("doneYesterday", "2026-06-09", {}, { progress: "completed" }),
  ];

  it("puts each task into one group, sorted by due, priority and title; picked from upcoming and undated", () => {
    const ids = Object.fromEntries(Object.entries(groupTasks(tasks, NOW, "de-DE")).map(([g, list]) => [g, list.map((t) => t.id)]));
    expect(ids).toEqual({
      picked: ["tomorrowMarked", "undatedMarked"],
      overdue: ["yesterday", "hourAgo"],
      today: ["laterHigh", "later", "today", "todayMarked"],
      upcoming: ["tomorrowMarked", "nextWeek"],
      noDue: ["undated", "undatedMarked"],
      done: ["doneYesterday"],
    });
  });

  it("keeps a day-only task in today until midnight and makes it overdue the next day", () => {
    const task = [day("d", "2026-06-10")];
    expect(groupTasks(task, new Date(2026, 5, 10, 23, 59, 30), "de-DE").today).toHaveLength(1);
    expect(groupTasks(task, new Date(2026, 5, 11, 0, 1), "de-DE").overdue).toHaveLength(1);
  });

  it.each<[Parameters<typeof viewCount>[0], number | null]>([
    ["myDay", 2 + 4 + 2],
    ["planned", 2 + 4 + 2],
    ["all", 2 + 4 + 2 + 2],
    ["done", 1],
    ["flagged", null],
  ])("the %s view counts %s", (view, count) => {
    expect(viewCount(view, groupTasks(tasks, NOW, "de-DE"))).toBe(count);
  });

  it.each<[Task, string]>([
    [day("a", "2026-06-10"), "Heute"],
    [timed("b", "2026-06-11T09:05:00"), "Morgen, 09:05"],
    [day("c", "2026-06-09"), "Gestern"],
    [day("d", "2026-06-12"), "Fr., 12. Juni"],
    [day("e", "2027-01-04"), "Mo., 4. Jan. 2027"],
    [{ title: "f" }, ""],
  ])("due text %#", (task, text) => {
    expect(dueText(task, NOW, "de-DE", T)).toBe(text);
  });
});

describe("editor", () => {
  it("reads priority 3 as high and writes it back as 1, keeping other keywords", () => {
    const stored: Task = { id: "t", title: "Bericht", priority: 3, keywords: { "qm-list:Alt": true, "$flagged": true, "qm-mail:M1": true, "qm-myday": true } };
    const form = formFromTask(stored, NOW);
    expect(form).toMatchObject({ priority: "high", list: "Alt", mail: "M1", myDay: true, hasDue: false, dueDay: "2026-06-10", dueTime: "17:00" });
    expect(taskFromForm({ ...form, list: "Neu", myDay: false, note: "  " }, stored, "C", "Europe/Berlin")).toEqual({
      "@type": "Task",
      title: "Bericht",
      priority: 1,
      description: null,
      due: null,
      showWithoutTime: null,
      timeZone: null,
      keywords: { $flagged: true, "qm-list:Neu": true, "qm-mail:M1": true },
    });
  });

  it("writes a timed due in the device's zone and a day-only due at 00:00; a new task gets progress and calendar", () => {
    const form = { ...newTaskForm(NOW, { view: "all", list: "" }, " Neu "), hasDue: true, dueDay: "2026-06-12" };
    expect(taskFromForm({ ...form, withTime: true, dueTime: "09:30" }, null, "C", "Europe/Berlin")).toEqual({
      "@type": "Task",
      title: "Neu",
      priority: 5,
      description: null,
      due: "2026-06-12T09:30:00",
      showWithoutTime: false,
      timeZone: "Europe/Berlin",
      keywords: null,
      progress: "needs-action",
      calendarIds: { C: true },
    });
    expect(taskFromForm(form, null, "C")).toMatchObject({ due: "2026-06-12T00:00:00", showWithoutTime: true, timeZone: null });
    expect(taskFromForm({ ...form, title: "  " }, null, "C")).toBeNull();
    expect(formFromTask(timed("x", "2026-06-12T09:30:00"), NOW)).toMatchObject({ hasDue: true, withTime: true, dueDay: "2026-06-12", dueTime: "09:30" });
  });

  it.each<[number, string]>([
    [8, "2026-06-12"],
    [9, "2026-06-12"],
    [10, "2026-06-12"],
    [11, "2026-06-12"],
    [12, "2026-06-19"],
    [13, "2026-06-19"],
    [14, "2026-06-19"],
  ])("from %i June the next Friday is %s", (date, friday) => {
    expect(nextFriday(new Date(2026, 5, date, 23, 30))).toBe(friday);
  });

  it("opens a task from a mail due next Friday, not in my day", () => {
    const shown = { view: "myDay" as const, list: "" };
    expect(entryForm(new URLSearchParams("neu=1&titel=Antworten&mail=M%2F1"), new Date(2026, 5, 12, 9), shown)).toMatchObject({
      title: "Antworten",
      mail: "M/1",
      myDay: false,
      hasDue: true,
      dueDay: "2026-06-19",
      withTime: false,
    });
    expect(entryForm(new URLSearchParams("neu=1"), NOW, shown)).toMatchObject({ title: "", mail: "", myDay: true, hasDue: false });
    expect(entryForm(new URLSearchParams("titel=x"), NOW, shown)).toBeNull();
  });

  it("quick-adds into the list shown, or my day", () => {
    expect(quickTask(" Milch ", "C", { view: "myDay", list: "" })).toEqual({ "@type": "Task", title: "Milch", progress: "needs-action", calendarIds: { C: true }, keywords: { "qm-myday": true } });
    expect(quickTask("Milch", "C", { view: "list", list: "Einkauf" })?.keywords).toEqual({ "qm-list:Einkauf": true });
    expect(quickTask("Milch", "C", { view: "all", list: "" })).not.toHaveProperty("keywords");
    expect(quickTask("  ", "C", { view: "all", list: "" })).toBeNull();
    expect([progressPatch({ progress: "completed" }), progressPatch({})]).toEqual([{ progress: "needs-action" }, { progress: "completed" }]);
  });
});

describe("lists", () => {
  it.each<[string, string]>([
    ["  Ein \t\n  Projekt  ", "Ein Projekt"],
    ["x".repeat(70), "x".repeat(60)],
    [" \t ", ""],
  ])("normalises %j", (name, clean) => {
    expect(normalizeListName(name)).toBe(clean);
  });

  it("joins stored and used lists once, in the locale's order", () => {
    const tasks: Task[] = [{ keywords: { "qm-list:Zoo": true } }, { keywords: { "qm-list:Büro": true } }, {}];
    expect(knownLists(["Büro", "Äpfel", "Arbeit"], tasks, "de-DE")).toEqual(["Äpfel", "Arbeit", "Büro", "Zoo"]);
  });

  it("adds a normalised new name while fewer than 50 are held", () => {
    expect(withList(["A"], "  B  ")).toEqual(["A", "B"]);
    expect(withList(["A"], "A")).toEqual(["A"]);
    expect(withList(["A"], " ")).toEqual(["A"]);
    const full = Array.from({ length: 50 }, (_, i) => `L${i}`);
    expect(withList(full, "Neu")).toEqual(full);
  });

  it("removes a list in one call, keeping my-day marks, mail links and other keywords", () => {
    const tasks: Task[] = [
      { id: "1", keywords: { "qm-list:Alt": true, "qm-myday": true, "qm-mail:M": true, privat: true } },
      { id: "2", keywords: { "qm-list:Alt": true } },
      { id: "3", keywords: { "qm-list:Andere": true } },
    ];
    expect(removeListCall(tasks, "Alt")).toEqual([
      "CalendarEvent/set",
      { update: { "1": { keywords: { privat: true, "qm-myday": true, "qm-mail:M": true } }, "2": { keywords: null } } },
      "u",
    ]);
    expect(removeListCall(tasks, "Leer")).toBeNull();
    expect(buildKeywords({ x: false }, { list: "", myDay: false, mail: "" })).toBeNull();
  });

  it("stops with the first refused task's error", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const tasks: Task[] = [{ id: "1", keywords: { "qm-list:Alt": true } }];
    const answer = (args: Record<string, unknown>) => async (calls: JmapCallTriple[]): Promise<JmapResults> => new Map([[calls[0][2], { name: calls[0][0], args }]]);
    expect(await removeList(tasks, "Alt", T, answer({ updated: { "1": null } }))).toBeNull();
    expect(await removeList(tasks, "Alt", T, answer({ notUpdated: { "1": { type: "overQuota" }, "2": { type: "x" } } }))).toBe("Ihr Postfach ist voll. Bitte löschen Sie Mails oder wenden Sie sich an Ihre IT.");
    expect(await removeList(tasks, "Alt", T, answer({ notUpdated: { "1": { type: "invalidPatch" } } }))).toBe(T.saveFailed);
  });

  it.each<[string, Record<string, unknown>, string | null]>([
    ["everything taken", { created: { t: { id: "x" } }, updated: null, destroyed: ["y"] }, null],
    ["a refused create", { notCreated: { t: { type: "invalidProperties" } } }, T.saveFailed],
    ["a refused destroy", { notDestroyed: { y: { type: "overQuota" } } }, "Ihr Postfach ist voll. Bitte löschen Sie Mails oder wenden Sie sich an Ihre IT."],
  ])("a set call with %s", async (_, args, text) => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const send = async (calls: JmapCallTriple[]): Promise<JmapResults> => new Map([[calls[0][2], { name: calls[0][0], args }]]);
    expect(await sendSet({ destroy: ["y"] }, T.saveFailed, send)).toBe(text);
  });

  it("gives the failed call's own text, else the fallback", async () => {
    expect(await sendSet({}, T.saveFailed, () => Promise.reject(new Error("Keine Verbindung")))).toBe("Keine Verbindung");
    expect(await sendSet({}, T.deleteFailed, () => Promise.reject(new Error("")))).toBe(T.deleteFailed);
  });
});

import { describe, expect, it } from "vitest";
import {
  availabilityLoader,
  availabilityPeople,
  keyStep,
  moveTo,
  nextFree,
  readAvailability,
  resizeEnd,
  resizeStart,
  snap,
  tapTo,
  verdict,
  windowOf,
  type Availability,
  type Timers,
} from "./availability-logic";

describe("people", () => {
  it("are the user and the guests, lower-cased, once each, at most 20", () => {
    const guests = [{ email: "Ann@Example.org" }, { email: "mailto:ME@example.org" }, { email: "" }, ...Array.from({ length: 25 }, (_, i) => ({ email: `g${i}@example.org` }))];
    const people = availabilityPeople("me@example.org", guests);
    expect(people.slice(0, 3)).toEqual(["me@example.org", "ann@example.org", "g0@example.org"]);
    expect(people).toHaveLength(20);
  });
});

describe("the answer", () => {
  it("is read into minutes of the day; an address without busy has no data", () => {
    const day = new Date("2025-05-12T00:00:00Z");
    const data = readAvailability(
      { results: { "Ann@example.org": { busy: [{ start: "2025-05-12T09:00:00Z", end: "2025-05-12T10:30:00Z", status: "tentative" }, { start: "x", end: "y" }] }, "bo@example.org": {} } },
      day,
    );
    expect([...data.entries()]).toEqual([["ann@example.org", [{ start: 540, end: 630, status: "tentative" }]]]);
  });
});

/** Timers run by hand. */
function manualTimers() {
  let queue: { run: () => void; at: number; id: number }[] = [];
  let now = 0;
  let next = 0;
  const timers: Timers = {
    set: (run, ms) => {
      queue.push({ run, at: now + ms, id: ++next });
      return next;
    },
    clear: (id) => {
      queue = queue.filter((t) => t.id !== id);
    },
  };
  const advance = (ms: number) => {
    now += ms;
    const due = queue.filter((t) => t.at <= now);
    queue = queue.filter((t) => t.at > now);
    due.forEach((t) => t.run());
  };
  return { timers, advance };
}

describe("the loader", () => {
  it("asks 300 ms after the last change, and a newer request aborts the older", async () => {
    const { timers, advance } = manualTimers();
    const asked: { query: string; signal: AbortSignal; done: (v: unknown) => void }[] = [];
    const answers: unknown[] = [];
    const loader = availabilityLoader<string>(
      (query, signal) => new Promise((done) => asked.push({ query, signal, done })),
      (answer, query) => answers.push([query, answer]),
      () => answers.push("failed"),
      timers,
    );
    loader.request("a");
    advance(200);
    loader.request("b");
    advance(299);
    expect(asked).toEqual([]);
    advance(1);
    expect(asked.map((a) => a.query)).toEqual(["b"]);
    loader.request("c");
    advance(300);
    expect(asked[0].signal.aborted).toBe(true);
    asked[0].done("old");
    asked[1].done("new");
    await Promise.resolve();
    await Promise.resolve();
    expect(answers).toEqual([["c", "new"]]);
  });

  it("reports a failure of the newest request", async () => {
    const { timers, advance } = manualTimers();
    const answers: unknown[] = [];
    const loader = availabilityLoader<string>(() => Promise.reject(new Error("x")), () => answers.push("answer"), () => answers.push("failed"), timers);
    loader.request("a");
    advance(300);
    await new Promise((r) => setTimeout(r, 0));
    expect(answers).toEqual(["failed"]);
  });
});

describe("the window", () => {
  it.each([
    [{ start: 600, end: 660 }, 8, 17, { from: 420, to: 1140 }],
    [{ start: 300, end: 360 }, 8, 17, { from: 300, to: 1140 }],
    [{ start: 1260, end: 1330 }, 8, 17, { from: 420, to: 1380 }],
    [{ start: 1380, end: 1470 }, 8, 17, { from: 420, to: 1440 }],
    [{ start: 600, end: 660 }, 0, 23, { from: 0, to: 1440 }],
  ])("of %j with work %i–%i is %j", (event, workStart, workEnd, win) => {
    expect(windowOf(event, workStart, workEnd)).toEqual(win);
  });
});

describe("dragging", () => {
  const win = { from: 420, to: 1440 };
  it("snaps to 15 minutes from the window's start", () => {
    expect([snap(427, win), snap(428, win)]).toEqual([420, 435]);
    expect(snap(10, { from: 5, to: 100 })).toBe(5);
  });

  it.each([
    ["a move to 23:50 with 30 minutes stops at 23:30", () => moveTo({ start: 600, end: 630 }, 1430, win), { start: 1410, end: 1440 }],
    ["a move before the window stops at its start", () => moveTo({ start: 600, end: 630 }, 100, win), { start: 420, end: 450 }],
    ["a resized start stays 15 minutes before the end", () => resizeStart({ start: 600, end: 660 }, 700, win), { start: 645, end: 660 }],
    ["a resized start stays in the window", () => resizeStart({ start: 600, end: 660 }, 0, win), { start: 420, end: 660 }],
    ["a resized end stays 15 minutes after the start", () => resizeEnd({ start: 600, end: 660 }, 500, win), { start: 600, end: 615 }],
    ["a resized end stays in the window", () => resizeEnd({ start: 600, end: 660 }, 1500, win), { start: 600, end: 1440 }],
    ["a tap takes the slot under the pointer", () => tapTo({ start: 600, end: 660 }, 779, win), { start: 765, end: 825 }],
    ["arrow right moves by 15 minutes", () => keyStep({ start: 600, end: 660 }, "ArrowRight", false, win), { start: 615, end: 675 }],
    ["shift and arrow left shortens", () => keyStep({ start: 600, end: 660 }, "ArrowLeft", true, win), { start: 600, end: 645 }],
  ])("%s", (_, run, span) => {
    expect(run()).toEqual(span);
  });
});

describe("overlaps and the next free time", () => {
  const data: Availability = new Map([
    ["me@example.org", [{ start: 540, end: 600, status: "busy" }]],
    ["ann@example.org", [{ start: 600, end: 690, status: "tentative" }]],
  ]);
  const people = ["me@example.org", "ann@example.org", "bo@example.org"];

  it.each([
    [{ start: 570, end: 630 }, { kind: "conflict", names: ["me@example.org", "ann@example.org"], next: 690 }],
    [{ start: 690, end: 720 }, { kind: "free" }],
    [{ start: 600, end: 600 }, { kind: "free" }],
    [{ start: 510, end: 545 }, { kind: "conflict", names: ["me@example.org"], next: 690 }],
  ])("%j: %j", (event, expected) => {
    expect(verdict(people, data, event)).toEqual(expected);
  });

  it("says nothing without data", () => {
    expect(verdict(people, new Map(), { start: 600, end: 660 })).toEqual({ kind: "none" });
  });

  it("finds no slot that would end after the day", () => {
    const late: Availability = new Map([["me@example.org", [{ start: 1400, end: 1440, status: "busy" }]]]);
    expect(nextFree(late, { start: 1380, end: 1440 })).toBeNull();
  });

  it("starts the search at the first quarter hour after start + 15 minutes", () => {
    expect(nextFree(new Map(), { start: 607, end: 617 })).toBe(630);
  });
});

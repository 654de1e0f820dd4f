import { describe, expect, it } from "vitest";
import {
  appendPage,
  collapses,
  dateGroup,
  dragData,
  droppedIds,
  firstPage,
  hasMore,
  LIST_PROPERTIES,
  listFilter,
  listRows,
  ListRequests,
  nextPosition,
  pageCalls,
  pageFailed,
  syncPage,
  type ListView,
  type MailEntry,
  type PageAnswer,
} from "./list-engine";

// Wednesday 9 December 2026, 15:00 local time.
const NOW = new Date(2026, 11, 9, 15, 0);
const at = (day: number, hour = 10) => new Date(2026, 11, day, hour).toISOString();
const mail = (id: string, receivedAt: string): MailEntry => ({ id, threadId: `t-${id}`, receivedAt });

// 120 mails, newest first: 10 today, 10 yesterday, 20 on Monday, 80 older.
const MAILS: MailEntry[] = Array.from({ length: 120 }, (_, i) => {
  const day = i < 10 ? 9 : i < 20 ? 8 : i < 40 ? 7 : 1;
  return mail(`m${i + 1}`, new Date(new Date(2026, 11, day, 20).getTime() - i * 60_000).toISOString());
});
const page = (position: number, total = MAILS.length): PageAnswer => {
  const slice = MAILS.slice(position, position + 50);
  return { ids: slice.map((m) => m.id), entries: [...slice].reverse(), total };
};
const VIEW: ListView = { mailboxId: "inbox", query: "", filter: "all", sort: "newest" };

describe("list requests", () => {
  it("ask for the list properties in their fixed order", () => {
    expect(LIST_PROPERTIES).toEqual([
      "id", "threadId", "mailboxIds", "keywords", "from", "to", "subject", "receivedAt", "preview",
      "hasAttachment", "attachments", "header:Importance:asText", "header:X-Priority:asText",
      "header:X-Quelmar-Secure-Result:asText", "header:X-Quelmar-Device-Scan:asText",
    ]);
    const [query, get] = pageCalls({ ...VIEW, sort: "size" }, 50, true);
    expect(query).toEqual([
      "Email/query",
      {
        filter: { inMailbox: "inbox" },
        sort: [{ property: "size", isAscending: false }, { property: "receivedAt", isAscending: false }],
        position: 50,
        limit: 50,
        calculateTotal: true,
        collapseThreads: true,
      },
      "q",
    ]);
    expect(get[1]).toEqual({ "#ids": { resultOf: "q", name: "Email/query", path: "/ids" }, properties: LIST_PROPERTIES });
    expect(pageCalls(VIEW, 0, false)[0][1]).not.toHaveProperty("collapseThreads");
  });

  it.each([
    [{ mailboxId: "inbox", query: "", filter: "all" }, { inMailbox: "inbox" }],
    [{ mailboxId: "inbox", query: " bericht ", filter: "unread" }, { text: "bericht", notKeyword: "$seen" }],
    [{ mailboxId: "inbox", query: "", filter: "attachments" }, { inMailbox: "inbox", hasAttachment: true }],
    [{ mailboxId: "inbox", query: "", filter: "flagged" }, { inMailbox: "inbox", hasKeyword: "$flagged" }],
    [{ mailboxId: "inbox", query: "", filter: "cat:teal" }, { inMailbox: "inbox", hasKeyword: "qm-cat-teal" }],
  ] as const)("filter %j is %j", (view, filter) => {
    expect(listFilter(view)).toEqual(filter);
  });

  it.each([
    [true, "", "inbox", true],
    [false, "", "inbox", false],
    [true, "suche", "inbox", false],
    [true, "", "drafts", false],
    [true, "", null, true],
  ] as const)("conversations %s, query %j, role %s: collapsed %s", (on, query, role, collapsed) => {
    expect(collapses(on, query, role)).toBe(collapsed);
  });
});

describe("paging", () => {
  it("loads 120 mails as pages of 50, 50 and 20", () => {
    let state = firstPage(page(0));
    const positions = [0];
    while (hasMore(state)) {
      positions.push(nextPosition(state));
      state = appendPage(state, page(nextPosition(state)));
    }
    expect(positions).toEqual([0, 50, 100]);
    expect(state.entries.map((e) => e.id)).toEqual(MAILS.map((m) => m.id));
  });

  it("counts only the query's ids for the next position, so a pinned mail off the page skips nothing", () => {
    const pinned = mail("alt-pinned", at(1, 1));
    let state = firstPage(page(0), [pinned]);
    expect(state.entries.length).toBe(51);
    expect(nextPosition(state)).toBe(50);
    state = appendPage(state, page(50));
    state = appendPage(state, page(100));
    expect(hasMore(state)).toBe(false);
    expect(state.entries.length).toBe(121);
    expect(new Set(state.entries.map((e) => e.id)).size).toBe(121);
  });

  it("lists a pinned mail that is also on the page once, first", () => {
    const state = firstPage(page(0), [MAILS[30], MAILS[2]]);
    expect(state.entries.slice(0, 3).map((e) => e.id)).toEqual(["m3", "m31", "m1"]);
    expect(state.entries.filter((e) => e.id === "m31")).toHaveLength(1);
  });

  it("appends without duplicates and takes an empty page below the total as failed", () => {
    const state = firstPage(page(0));
    const again = appendPage(state, { ids: ["m50", "m51"], entries: [MAILS[49], MAILS[50]], total: 120 });
    expect(again.entries.map((e) => e.id).slice(-2)).toEqual(["m50", "m51"]);
    expect(pageFailed(state, { ids: [], entries: [], total: 120 })).toBe(true);
    expect(pageFailed(firstPage(page(0, 50)), { ids: [], entries: [], total: 50 })).toBe(false);
  });
});

describe("refresh of the first page", () => {
  const loaded = appendPage(firstPage(page(0)), page(50));
  const fresh = mail("neu", at(9, 23));
  const newer: PageAnswer = { ids: ["neu", ...MAILS.slice(0, 49).map((m) => m.id)], entries: [fresh, ...MAILS.slice(0, 49)], total: 121 };

  it("merges behind the page with more than one page loaded, newest first", () => {
    const merged = syncPage(loaded, newer, [], "newest");
    expect(merged.entries.map((e) => e.id)).toEqual(["neu", ...MAILS.slice(0, 100).map((m) => m.id)]);
    expect(merged.queried).toBe(100);
    expect(merged.total).toBe(121);
  });

  it("replaces the list with one page loaded or another order", () => {
    expect(syncPage(firstPage(page(0)), newer, [], "newest").entries).toHaveLength(50);
    expect(syncPage(loaded, newer, [], "oldest").entries).toHaveLength(50);
  });
});

describe("heads", () => {
  it.each([
    [new Date(2026, 11, 9, 0, 0), "today"],
    [new Date(2026, 11, 8, 23, 59), "yesterday"],
    [new Date(2026, 11, 8, 0, 0), "yesterday"],
    [new Date(2026, 11, 7, 0, 0), "week"],
    [new Date(2026, 11, 6, 23, 59), "older"],
  ] as const)("%s is %s on a Wednesday", (time, group) => {
    expect(dateGroup(time, NOW)).toBe(group);
  });

  it("puts Sunday under yesterday and Saturday under older on a Monday", () => {
    const monday = new Date(2026, 11, 7, 9);
    expect(dateGroup(new Date(2026, 11, 6, 12), monday)).toBe("yesterday");
    expect(dateGroup(new Date(2026, 11, 5, 12), monday)).toBe("older");
  });

  it("shows each head once over three pages, the pinned head first", () => {
    let state = firstPage(page(0), [mail("pin", at(1, 2))]);
    state = appendPage(appendPage(state, page(50)), page(100));
    const heads = listRows(state, VIEW, NOW).filter((r) => r.kind === "head").map((r) => (r.kind === "head" ? r.head : ""));
    expect(heads).toEqual(["pinned", "today", "yesterday", "week", "older"]);
  });

  it.each([
    [{ ...VIEW, sort: "sender" }, []],
    [{ ...VIEW, query: "x" }, ["today", "yesterday", "week", "older"]],
    [{ ...VIEW, sort: "oldest" }, ["older", "week", "yesterday", "today"]],
  ] as const)("in view %j the heads are %j", (view, heads) => {
    let state = appendPage(appendPage(firstPage(page(0)), page(50)), page(100));
    if (view.sort === "oldest") state = { ...state, entries: [...state.entries].reverse() };
    const found = listRows(state, view, NOW).flatMap((r) => (r.kind === "head" ? [r.head] : []));
    expect(found).toEqual(heads);
  });
});

describe("answers that arrive late", () => {
  it("drops answers of older requests and of another account", () => {
    const requests = new ListRequests();
    const first = requests.fresh(null);
    const second = requests.fresh(null);
    expect(requests.current(first, null)).toBe(false);
    expect(requests.current(second, null)).toBe(true);
    const ticket = requests.ticket();
    requests.fresh("shared-1");
    expect(requests.settle(ticket, () => undefined)).toBe("drop");
  });

  it("asks again after the operations end when a move or delete runs or ran during the flight", () => {
    const requests = new ListRequests();
    requests.fresh(null);
    let asked = 0;
    const during = requests.ticket();
    const end = requests.operation();
    expect(requests.settle(during, () => asked++)).toBe("again");
    expect(asked).toBe(0);
    end();
    expect(asked).toBe(1);

    const before = requests.ticket();
    requests.operation()();
    expect(requests.settle(before, () => asked++)).toBe("again");
    expect(asked).toBe(2);
    expect(requests.settle(requests.ticket(), () => asked++)).toBe("take");
  });
});

describe("dragged rows", () => {
  const entry: MailEntry = { id: "m2", subject: "Angebot", receivedAt: at(9) };
  it.each([
    ["a row outside the selection carries itself", new Set(["m1", "m3"]), false, ["m2"]],
    ["a selected row carries the selection", new Set(["m1", "m2"]), false, ["m1", "m2"]],
    ["a row of the unified inbox carries no ids", new Set<string>(), true, []],
  ])("%s", (_, selected, unified, ids) => {
    expect(dragData(entry, selected, unified, true).ids).toEqual(ids);
  });

  it("refers to the mail by its own id, and says whose it is", () => {
    expect(dragData({ ...entry, id: "team:m2", mailId: "m2", mailboxAccount: "team" }, new Set(), true, false).ref).toEqual({
      id: "m2",
      subject: "Angebot",
      own: false,
    });
    expect(dragData({ ...entry, subject: null }, new Set(), false, true).ref).toEqual({ id: "m2", subject: "", own: true });
  });

  it.each([
    ['["a","b"]', ["a", "b"]],
    ["[]", []],
    ['["a",1]', []],
    ['{"id":"a"}', []],
    ["kein JSON", []],
  ])("reads the drop %s", (text, ids) => {
    expect(droppedIds(text)).toEqual(ids);
  });
});

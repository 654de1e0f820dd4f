import { describe, expect, it } from "vitest";
import type { JmapCallTriple, JmapResults } from "../../lib/api";
import type { MailEntry } from "./list-engine";
import { accountIdentity, accountStatus, accountStatusCalls, accountTitle, joinInboxes, loadUnifiedInbox, newestInboxCalls, readAccounts, relabel, unifiedId } from "./unified";

const results = (entries: Record<string, Record<string, unknown>>): JmapResults =>
  new Map(Object.entries(entries).map(([id, args]) => [id, { name: "", args }]));

describe("other accounts", () => {
  it.each([
    ["no object", null, []],
    ["no list", { sendOnBehalfOf: [] }, []],
    [
      "fields read, bad entries and repeats left out",
      { accounts: [{ id: "team", name: "team@example.org", label: "Team", unread: 4 }, { name: "ohne id" }, 7, { id: "team" }, { id: "ext:1" }] },
      [
        { id: "team", name: "team@example.org", label: "Team", unread: 4 },
        { id: "ext:1", name: "ext:1", label: "", unread: 0 },
      ],
    ],
  ])("%s", (_, answer, expected) => {
    expect(readAccounts(answer)).toEqual(expected);
  });

  it("keeps the first 25", () => {
    const accounts = readAccounts({ accounts: Array.from({ length: 30 }, (_, i) => ({ id: `a${i}` })) });
    expect(accounts.map((a) => a.id)).toEqual(Array.from({ length: 25 }, (_, i) => `a${i}`));
  });

  it("asks for the inbox's unread count, and another account's identities", () => {
    expect(accountStatusCalls(false).map((c) => c[2])).toEqual(["q", "m"]);
    expect(accountStatusCalls(true)).toEqual([
      ["Mailbox/query", { filter: { role: "inbox" } }, "q"],
      ["Mailbox/get", { "#ids": { resultOf: "q", name: "Mailbox/query", path: "/ids" }, properties: ["unreadEmails"] }, "m"],
      ["Identity/get", {}, "i"],
    ]);
  });

  const identities = [
    { email: "anna@example.org", name: "Anna" },
    { email: "Team@Example.org", name: " Team Vertrieb " },
  ];
  it.each([
    ["the identity of the account's address, in any case", "team@example.org", "Team Vertrieb"],
    ["else the first", "keiner@example.org", "Anna"],
  ])("labels with %s", (_, name, label) => {
    expect(accountStatus(results({ m: { list: [{ unreadEmails: 3 }] }, i: { list: identities } }), name)).toEqual({ unread: 3, label });
  });

  it("counts 0 and no label without answers", () => {
    expect(accountStatus(results({}), "x")).toEqual({ unread: 0, label: "" });
    expect(accountIdentity([], "x")).toBeUndefined();
  });

  const accounts = [
    { id: "team", name: "team@example.org", label: "Team", unread: 0 },
    { id: "ext:1", name: "privat@example.net", label: "", unread: 0 },
  ];
  it.each([
    [null, "Eigenes Postfach"],
    ["team", "Team"],
    ["ext:1", "privat@example.net"],
    ["weg", "weg"],
  ])("names account %s in a row as %s", (account, title) => {
    expect(accountTitle(account, accounts)).toBe(title);
  });
});

describe("unified inbox", () => {
  const mail = (id: string, minute: number): MailEntry => ({ id, receivedAt: new Date(Date.UTC(2026, 11, 9, 10, minute)).toISOString() });

  it("relabels ids as account, colon and mail id", () => {
    expect(unifiedId(null, "m1")).toBe("eigen:m1");
    expect(unifiedId("ext:a", "m1")).toBe("ext:a:m1");
    expect(relabel([mail("m1", 0)], "team")[0]).toMatchObject({ id: "team:m1", mailId: "m1", mailboxAccount: "team" });
    expect(relabel([mail("m1", 0)], null)[0]).toMatchObject({ id: "eigen:m1", mailId: "m1", mailboxAccount: null });
  });

  it("asks for the newest 50 of the inbox", () => {
    expect(newestInboxCalls("in")[0]).toEqual([
      "Email/query",
      { filter: { inMailbox: "in" }, sort: [{ property: "receivedAt", isAscending: false }], limit: 50 },
      "q",
    ]);
  });

  it.each([
    ["every account failed", [null, null], null],
    ["no account at all", [], null],
    ["one failed, the others join newest first", [[mail("eigen:a", 1), mail("eigen:b", 5)], null, [mail("team:c", 3)]], ["eigen:b", "team:c", "eigen:a"]],
  ])("%s", (_, parts, ids) => {
    const joined = joinInboxes(parts as (MailEntry[] | null)[]);
    if (ids === null) expect(joined).toBeNull();
    else {
      expect(joined?.entries.map((e) => e.id)).toEqual(ids);
      expect(joined?.total).toBe(ids.length);
      expect(joined?.queried).toBe(ids.length);
    }
  });

  it("loads the inbox of the own account and each other one, in the query's order", async () => {
    const stores: Record<string, { inbox: string; mails: MailEntry[] } | "down"> = {
      eigen: { inbox: "i1", mails: [mail("m1", 10), mail("m2", 2)] },
      team: { inbox: "i9", mails: [mail("m1", 6)] },
      kaputt: "down",
    };
    const asked: [string | null, string][] = [];
    const call = async (calls: JmapCallTriple[], account: string | null): Promise<JmapResults> => {
      const store = stores[account ?? "eigen"];
      asked.push([account, calls[0][0]]);
      if (store === "down") throw new Error("down");
      if (calls[0][0] === "Mailbox/query") return results({ b: { ids: [store.inbox] } });
      expect((calls[0][1].filter as { inMailbox: string }).inMailbox).toBe(store.inbox);
      return results({ q: { ids: store.mails.map((m) => m.id) }, g: { list: [...store.mails].reverse() } });
    };
    const list = await loadUnifiedInbox(call, ["team", "kaputt"]);
    expect(list?.entries.map((e) => e.id)).toEqual(["eigen:m1", "team:m1", "eigen:m2"]);
    expect(asked.filter(([, method]) => method === "Mailbox/query").map(([account]) => account)).toEqual([null, "team", "kaputt"]);
  });
});

import { beforeEach, describe, expect, it } from "vitest";
import { EMPTY_LIST } from "./list-engine";
import { cachedView, forgetView, keepsView, keepView, type ViewSnapshot, type ViewState } from "./view-cache";

const PLAIN: ViewState = { account: null, query: "", filter: "all", unified: false, mailboxId: "inbox", loaded: true, online: true };

describe("which view is kept", () => {
  it.each<[string, Partial<ViewState>, boolean]>([
    ["a plain view of the own inbox", {}, true],
    ["another account", { account: "team" }, false],
    ["a search", { query: "rechnung" }, false],
    ["a filter", { filter: "unread" }, false],
    ["the unified inbox", { unified: true }, false],
    ["no mailbox chosen", { mailboxId: null }, false],
    ["a list still loading or failed", { loaded: false }, false],
    ["a list answered while offline", { online: false }, false],
  ])("%s", (_, change, keeps) => {
    expect(keepsView({ ...PLAIN, ...change })).toBe(keeps);
  });
});

describe("the kept view", () => {
  const snapshot: ViewSnapshot = {
    user: "anna@example.org",
    mailboxes: [{ id: "inbox", name: "Inbox", role: "inbox" }],
    identity: null,
    mailboxId: "inbox",
    list: EMPTY_LIST,
    sort: "newest",
    collapse: true,
    quota: null,
    accounts: [],
    ownUnread: 3,
  };
  const conversations = () => true;
  beforeEach(forgetView);

  it("is nothing before a view was kept", () => {
    expect(cachedView("anna@example.org", "newest", conversations)).toBeNull();
  });

  it.each<[string, string, "newest" | "oldest", () => boolean, boolean]>([
    ["comes back for the same user, order and grouping", "anna@example.org", "newest", conversations, true],
    ["is not shown to another user", "ben@example.org", "newest", conversations, false],
    ["is not shown in another order", "anna@example.org", "oldest", conversations, false],
    ["is not shown once conversations are switched off", "anna@example.org", "newest", () => false, false],
  ])("%s", (_, user, sort, collapse, shown) => {
    keepView(snapshot);
    expect(cachedView(user, sort, collapse)).toBe(shown ? snapshot : null);
  });
});

import { beforeEach, describe, expect, it } from "vitest";
import { LOCAL } from "../../lib/storage-keys";
import { de } from "../../lib/texts/de";
import {
  activateOutcome,
  addOutcome,
  buildEntries,
  fallbackEntries,
  isFull,
  readSessionList,
  sameDomainEntry,
  signOutRefusal,
  summaryOf,
  type AccountEntry,
} from "./accounts-logic";
import { forgetKnownAccount, knownAccounts, rememberAccount } from "../../lib/known-accounts";

beforeEach(() => localStorage.clear());

describe("known accounts", () => {
  it("keeps eight, newest first: a ninth drops the oldest", () => {
    for (let i = 1; i <= 9; i++) rememberAccount(`u${i}@firma.example`);
    const users = knownAccounts().map((k) => k.user);
    expect(users).toHaveLength(8);
    expect(users[0]).toBe("u9@firma.example");
    expect(users).not.toContain("u1@firma.example");
  });

  it("moves a user first, keeps an earlier name, ignores texts without an at-sign", () => {
    rememberAccount(" Anna@Firma.example ", "  Anna Berg ");
    rememberAccount("bert@firma.example");
    rememberAccount("ANNA@firma.example");
    rememberAccount("kein-konto");
    expect(knownAccounts()).toEqual([{ user: "anna@firma.example", name: "Anna Berg" }, { user: "bert@firma.example" }]);
    forgetKnownAccount("Bert@Firma.example");
    expect(knownAccounts()).toEqual([{ user: "anna@firma.example", name: "Anna Berg" }]);
  });

  it.each([
    ["not JSON", "{"],
    ["not a list", '{"user":"a@b.example"}'],
  ])("reads %s as empty", (_what, value) => {
    localStorage.setItem(LOCAL.knownAccounts, value);
    expect(knownAccounts()).toEqual([]);
  });

  it("skips bad entries and duplicates and cuts long names", () => {
    localStorage.setItem(
      LOCAL.knownAccounts,
      JSON.stringify([{ user: "ohne-at" }, 7, { user: "a@b.example", name: "x".repeat(250) }, { user: "A@B.example" }, { name: "n" }]),
    );
    expect(knownAccounts()).toEqual([{ user: "a@b.example", name: "x".repeat(200) }]);
  });
});

const entry = (user: string, over: Partial<AccountEntry> = {}): AccountEntry => ({
  user,
  signedIn: true,
  active: false,
  server: "https://a.example",
  host: "a.example",
  waiting: 0,
  ...over,
});

describe("entries of the native list", () => {
  const list = readSessionList({
    accounts: [
      { user: "out@a.example", server: "https://a.example", host: "a.example", active: false, signedIn: false, waiting: 0 },
      { user: "rest@b.example", server: "https://b.example", host: "b.example", active: false, signedIn: true, waiting: 2 },
      { user: "Anna@a.example", server: "https://a.example", host: "a.example", active: true, signedIn: true, waiting: 0 },
      { user: "", server: "x" },
    ],
    current: "https://a.example",
    offline: false,
    managed: false,
    switchWithOutbox: true,
  })!;

  it("orders active, signed in, signed out, then known ones; names come from the known list", () => {
    const known = [{ user: "anna@a.example", name: "Anna" }, { user: "alt@c.example" }, { user: "out@a.example" }];
    const entries = buildEntries(list, known);
    expect(entries.map((e) => [e.user, e.signedIn, e.active])).toEqual([
      ["Anna@a.example", true, true],
      ["rest@b.example", true, false],
      ["out@a.example", false, false],
      ["alt@c.example", false, false],
    ]);
    expect(entries[0].name).toBe("Anna");
    expect(entries[3].server).toBe("");
  });

  it("lists no page-only accounts while the policy fixes the server", () => {
    const entries = buildEntries({ ...list, managed: true }, [{ user: "alt@c.example" }]);
    expect(entries.map((e) => e.user)).not.toContain("alt@c.example");
  });

  it("sums up the signed-in users of the current server only", () => {
    expect(summaryOf(buildEntries(list, []), list.current)).toEqual({ active: "Anna@a.example", others: [], max: 4 });
  });
});

it("without a native list, lists the server's users first, the active one first", () => {
  const entries = fallbackEntries({ active: "a@x.example", others: ["b@x.example", "A@x.example"], max: 4 }, [{ user: "b@x.example", name: "Bea" }, { user: "c@x.example" }]);
  expect(entries.map((e) => [e.user, e.active, e.signedIn, e.name])).toEqual([
    ["a@x.example", true, true, undefined],
    ["b@x.example", false, true, "Bea"],
    ["c@x.example", false, false, undefined],
  ]);
});

it.each([
  [{ active: "a", others: ["b", "c", "d"], max: 4 }, true],
  [{ active: "a", others: ["b", "c"], max: 4 }, false],
  [{ active: null, others: ["b", "c", "d"], max: 4 }, false],
])("summary %j is full: %s", (summary, full) => {
  expect(isFull(summary)).toBe(full);
});

it("finds a signed-in account of the same mail domain, the active one first", () => {
  const entries = [entry("x@other.example"), entry("b@firma.example", { server: "https://b.example" }), entry("c@firma.example", { active: true }), entry("d@firma.example", { signedIn: false })];
  expect(sameDomainEntry(entries, "neu@FIRMA.example")?.user).toBe("c@firma.example");
  expect(sameDomainEntry(entries.slice(0, 2), "neu@firma.example")?.server).toBe("https://b.example");
  expect(sameDomainEntry(entries, "ohne-domain")).toBeUndefined();
});

describe("answers to the operations", () => {
  const t = de.login;
  it.each([
    ["full", { error: t.errors.too_many_accounts }],
    ["servers", { error: t.tooManyServers }],
    ["managed", { error: t.managedServer }],
    ["ok", { signIn: true }],
    [undefined, { signIn: true }],
  ])("session/add %s", (status, outcome) => expect(addOutcome(t, status)).toEqual(outcome));

  it.each([
    ["ok", { switched: true }],
    ["outbox", { error: t.outboxFirst }],
    ["managed", { error: t.managedServer }],
    ["unreachable", { error: t.errors.unavailable }],
    ["signin", { add: true }],
    [null, { add: true }],
  ])("session/activate %s", (status, outcome) => expect(activateOutcome(t, status)).toEqual(outcome));

  const entry = (active: boolean, waiting: number): AccountEntry => ({ user: "a@x.example", signedIn: true, active, server: "s", host: "h", waiting });
  it.each([
    ["the active entry with waiting mail here", entry(true, 0), 1, t.outboxFirst],
    ["the active entry without", entry(true, 3), 0, null],
    ["another entry with waiting mail", entry(false, 2), 0, t.waitingSignOut],
    ["another entry without", entry(false, 0), 5, null],
  ])("signing out %s", (_, e, waitingHere, refusal) => expect(signOutRefusal(t, e, waitingHere)).toBe(refusal));
});

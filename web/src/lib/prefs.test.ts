import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { movePage, STATE_WAIT, until, setUpLocalApi } from "../test/local-api";
import {
  DEFAULT_PREFS,
  forgetPrefs,
  isQuietNow,
  isTrustedSender,
  orderByRail,
  readPrefs,
  setPrefsUser,
  sortComparators,
  startPrefsSync,
  validatePrefs,
  writePrefs,
  type Prefs,
} from "./prefs";
import { LOCAL } from "./storage-keys";

describe("validation", () => {
  it.each<[string, unknown, unknown]>([
    ["undoSend", 7, 5],
    ["undoSend", 30, 30],
    ["workDays", [8, 1, 1], [1]],
    ["workDays", [9], [1, 2, 3, 4, 5]],
    ["workDays", [5, 0, 2.5], [0, 5]],
    ["workStart", 24, 24],
    ["workStart", 25, 8],
    ["meetLink", "http://meet.example/x", ""],
    ["meetLink", "  https://meet.example/x  ", "https://meet.example/x"],
    ["meetLink", 'https://meet.example/"x', ""],
    ["quietFrom", 24, 0],
    ["quietTo", -1, 7],
    ["conversations", "no", true],
    ["conversations", false, false],
    ["quietHours", "yes", false],
    ["theme", "purple", "system"],
    ["holidays", "BY", "BY"],
    ["holidays", "XX", "all"],
    ["categoriesOn", ["red", "red", "cyan"], ["red"]],
    ["categoriesOn", [], ["purple", "green", "blue", "orange", "teal", "pink"]],
    ["categoryNames", { red: "x".repeat(40), cyan: "Nein", blue: "  " }, { red: "x".repeat(30) }],
    ["trustedSenders", ["a@b.de", 3, null], ["a@b.de"]],
    ["companySignature", { auto: 0, replies: false, lang: "DE" }, { auto: true, replies: false, lang: "" }],
    ["savedSearches", [{ name: "n", q: " " }, { name: 1, q: "x" }, { name: "ok", q: "from:a" }], [{ name: "ok", q: "from:a" }]],
    ["taskLists", Array.from({ length: 60 }, (_, i) => `l${i}`), Array.from({ length: 50 }, (_, i) => `l${i}`)],
  ])("%s stored as %j reads as %j", (field, stored, read) => {
    expect(validatePrefs({ [field]: stored })[field as keyof Prefs]).toEqual(read);
  });

  it("keeps quick actions with valid steps only", () => {
    const prefs = validatePrefs({
      quickActions: [
        { id: "a", name: "Weiter", steps: ["forward:kein-adresse"] },
        { id: "b", name: "Ordnen", steps: ["read", "category:teal", "category:cyan", "forward:chef@firma.de", "jump"] },
        { id: 1, name: "x", steps: ["read"] },
      ],
    });
    expect(prefs.quickActions).toEqual([{ id: "b", name: "Ordnen", steps: ["read", "category:teal", "forward:chef@firma.de"] }]);
  });

  it("gives the defaults for anything that is no object", () => {
    expect(validatePrefs("[]")).toEqual(DEFAULT_PREFS);
    expect(validatePrefs(null)).toEqual(DEFAULT_PREFS);
  });
});

describe("derived functions", () => {
  it.each([
    [22, 6, 23, true],
    [22, 6, 12, false],
    [22, 6, 6, false],
    [8, 17, 8, true],
    [5, 5, 5, false],
  ])("quiet from %i to %i at %i o'clock: %s", (quietFrom, quietTo, hour, quiet) => {
    const prefs = validatePrefs({ quietHours: true, quietFrom, quietTo });
    expect(isQuietNow(new Date(2025, 0, 1, hour, 30), prefs)).toBe(quiet);
  });

  it.each([
    [23, 0, true],
    [6, 59, true],
    [7, 0, false],
    [19, 59, false],
    [20, 0, true],
  ])("quiet from 20 to 7 at %i:%i: %s", (hour, minute, quiet) => {
    const prefs = validatePrefs({ quietHours: true, quietFrom: 20, quietTo: 7 });
    expect(isQuietNow(new Date(2025, 0, 1, hour, minute), prefs)).toBe(quiet);
    expect(isQuietNow(new Date(2025, 0, 1, hour, minute), { ...prefs, quietHours: false })).toBe(false);
  });

  it("trusts senders by lower-case address unless external images are never shown", () => {
    expect(isTrustedSender("Anna@Firma.de", validatePrefs({ trustedSenders: ["anna@firma.de"] }))).toBe(true);
    expect(isTrustedSender("anna@firma.de", validatePrefs({ trustedSenders: ["anna@firma.de"], extImages: "never" }))).toBe(false);
  });

  it("orders rail keys", () => {
    expect(orderByRail(["mail", "calendar", "contacts", "tasks"], ["tasks", "gone", "mail"])).toEqual(["tasks", "mail", "calendar", "contacts"]);
  });

  it.each([
    ["newest", [{ property: "receivedAt", isAscending: false }]],
    ["bogus", [{ property: "receivedAt", isAscending: false }]],
    ["oldest", [{ property: "receivedAt", isAscending: true }]],
    ["flagged", [{ property: "hasKeyword", keyword: "$flagged", isAscending: false }, { property: "receivedAt", isAscending: false }]],
    ["size", [{ property: "size", isAscending: false }, { property: "receivedAt", isAscending: false }]],
  ])("sorts %s", (sort, comparators) => {
    expect(sortComparators(sort)).toEqual(comparators);
  });
});

describe("storage", () => {
  beforeEach(() => {
    localStorage.clear();
    setPrefsUser("");
  });

  it("keeps shared and per-user fields apart and never reads per-user fields from the shared key", () => {
    setPrefsUser(" Anna@Firma.DE ");
    const events: Event[] = [];
    const listen = (e: Event) => events.push(e);
    window.addEventListener("qm:mail-prefs-changed", listen);
    writePrefs({ theme: "dark", undoSend: 10 });
    window.removeEventListener("qm:mail-prefs-changed", listen);
    expect(events).toHaveLength(1);
    expect(JSON.parse(localStorage.getItem(LOCAL.prefs)!)).toMatchObject({ theme: "dark" });
    expect(JSON.parse(localStorage.getItem(LOCAL.prefs)!)).not.toHaveProperty("undoSend");
    expect(JSON.parse(localStorage.getItem(LOCAL.userPrefs("anna@firma.de"))!)).toMatchObject({ undoSend: 10 });

    setPrefsUser("bob@firma.de");
    expect(readPrefs()).toMatchObject({ theme: "dark", undoSend: 5 });
    localStorage.setItem(LOCAL.prefs, JSON.stringify({ theme: "light", undoSend: 30 }));
    // bob's switch ran the migration already, so this shared undoSend is simply ignored
    expect(readPrefs()).toMatchObject({ theme: "light", undoSend: 5 });

    forgetPrefs("ANNA@firma.de");
    expect(localStorage.getItem(LOCAL.userPrefs("anna@firma.de"))).toBeNull();
  });

  it("reads defaults from broken storage", () => {
    localStorage.setItem(LOCAL.prefs, "{not json");
    expect(readPrefs()).toEqual(DEFAULT_PREFS);
  });

  it.each([
    ["the one known account", [{ user: "Anna@firma.de", name: "Anna" }], true],
    ["another account", [{ user: "bob@firma.de" }], false],
    ["several accounts", [{ user: "anna@firma.de" }, { user: "bob@firma.de" }], false],
  ])("moves old per-user fields when this device knows %s", (_, known, moved) => {
    localStorage.setItem(LOCAL.prefs, JSON.stringify({ theme: "dark", undoSend: 30, railOrder: ["tasks"] }));
    localStorage.setItem(LOCAL.oldPrefsDirty, "1");
    localStorage.setItem(LOCAL.knownAccounts, JSON.stringify(known));
    setPrefsUser("anna@firma.de");
    expect(JSON.parse(localStorage.getItem(LOCAL.prefs)!)).toEqual({ theme: "dark" });
    expect(localStorage.getItem(LOCAL.oldPrefsDirty)).toBeNull();
    expect(readPrefs().undoSend).toBe(moved ? 30 : 5);
    expect(localStorage.getItem(LOCAL.prefsDirty("anna@firma.de"))).toBe(moved ? "1" : null);
  });

  it("does not overwrite a user's existing per-user key", () => {
    localStorage.setItem(LOCAL.prefs, JSON.stringify({ undoSend: 30 }));
    localStorage.setItem(LOCAL.userPrefs("anna@firma.de"), JSON.stringify({ undoSend: 10 }));
    localStorage.setItem(LOCAL.knownAccounts, JSON.stringify([{ user: "anna@firma.de" }]));
    setPrefsUser("anna@firma.de");
    expect(readPrefs().undoSend).toBe(10);
  });
});

describe("server copy", () => {
  const api = setUpLocalApi();
  let stop: () => void = () => undefined;
  const user = "anna@firma.de";
  const sets = () => api.calls("POST /api/workspace").map((s) => JSON.parse(s.body)).filter((b) => b.op === "prefs.set");

  beforeAll(() => movePage(`${api.origin}/mail`));
  beforeEach(() => {
    localStorage.clear();
    setPrefsUser("");
    setPrefsUser(user);
  });
  afterEach(() => {
    stop();
    vi.useRealTimers();
  });

  const serve = (prefs: unknown, setStatus = 200) =>
    api.on("POST /api/workspace", (s) =>
      JSON.parse(s.body).op === "prefs.get" ? { json: prefs === undefined ? {} : { prefs } } : { status: setStatus, json: {} },
    );

  it("takes the server's values when nothing waits locally", async () => {
    serve({ undoSend: 30, theme: "dark" });
    stop = startPrefsSync();
    await vi.waitFor(() => expect(readPrefs().undoSend).toBe(30), STATE_WAIT);
    expect(readPrefs().theme).toBe("system"); // shared fields are not the server's
    expect(sets()).toEqual([]);
  });

  it("sends local changes made while offline, even when the server holds others", async () => {
    writePrefs({ undoSend: 10 });
    localStorage.setItem(LOCAL.prefsDirty(user), "1");
    serve({ undoSend: 30 });
    stop = startPrefsSync();
    await vi.waitFor(() => expect(sets()).toHaveLength(1), STATE_WAIT);
    expect(sets()[0].data.prefs.undoSend).toBe(10);
    await vi.waitFor(() => expect(localStorage.getItem(LOCAL.prefsDirty(user))).toBeNull(), STATE_WAIT);
    expect(readPrefs().undoSend).toBe(10);
  });

  it("sends a first copy when the server has none", async () => {
    serve(undefined);
    stop = startPrefsSync();
    await vi.waitFor(() => expect(sets()).toHaveLength(1), STATE_WAIT);
    expect(Object.keys(sets()[0].data.prefs)).toHaveLength(22);
  });

  it("sends changes 1.5 s after the last one, and keeps the mark when sending fails", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    serve({ undoSend: 5 }, 500);
    stop = startPrefsSync();
    await until(() => expect(api.seen).toHaveLength(1));
    await until(() => expect(readPrefs().undoSend).toBe(5));
    await vi.advanceTimersByTimeAsync(0);

    writePrefs({ theme: "dark" }); // shared only: nothing to send
    expect(localStorage.getItem(LOCAL.prefsDirty(user))).toBeNull();
    writePrefs({ undoSend: 10 });
    await vi.advanceTimersByTimeAsync(1_000);
    writePrefs({ undoSend: 30 });
    expect(localStorage.getItem(LOCAL.prefsDirty(user))).toBe("1");
    await vi.advanceTimersByTimeAsync(1_499);
    expect(sets()).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    await until(() => expect(sets()).toHaveLength(1));
    expect(sets()[0].data.prefs.undoSend).toBe(30);
    await new Promise((r) => setImmediate(r));
    expect(localStorage.getItem(LOCAL.prefsDirty(user))).toBe("1");
  });

  it("never becomes ready when the server copy cannot be read", async () => {
    api.on("POST /api/workspace", { status: 403, json: { error: "forbidden" } });
    stop = startPrefsSync();
    await until(() => expect(api.seen).toHaveLength(1));
    await new Promise((r) => setTimeout(r, 20));
    writePrefs({ undoSend: 10 });
    expect(localStorage.getItem(LOCAL.prefsDirty(user))).toBeNull();
    expect(api.seen).toHaveLength(1);
  });

  it("runs one copy at a time and none without a user", async () => {
    serve({});
    stop = startPrefsSync();
    const second = startPrefsSync();
    second();
    await until(() => expect(api.seen).toHaveLength(1));
    stop();
    setPrefsUser("");
    stop = startPrefsSync();
    await new Promise((r) => setTimeout(r, 20));
    expect(api.seen).toHaveLength(1);
  });
});

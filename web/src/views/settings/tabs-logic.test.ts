import { describe, expect, it } from "vitest";
import { listGroups, opensOnList, requestedTab, rowValue, tabKeyTarget, tabWhileSearching, tabWords, usesSaveBar, visibleGroups, type RowFacts, type SettingsTab, type TabFilter } from "./tabs-logic";

const filter = (over: Partial<TabFilter>): TabFilter => ({ phone: false, local: false, search: "", words: tabWords(false), ...over });
const tabsOf = (f: TabFilter) => visibleGroups(f).flatMap((g) => g.tabs);

describe("visible tabs", () => {
  it.each<[string, Partial<TabFilter>, string[]]>([
    ["all, in table order", {}, ["accounts", "devices", "general", "senders", "vacation", "signature", "rules", "categories", "snippets", "quick", "calendar", "notifications", "security", "crypto", "appearance", "rail", "keys", "app"]],
    ["phone", { phone: true }, ["accounts", "devices", "general", "senders", "vacation", "signature", "snippets", "quick", "calendar", "notifications", "security", "crypto", "appearance", "app"]],
    ["device-only", { local: true }, ["accounts", "general", "signature", "categories", "snippets", "quick", "notifications", "security", "crypto", "appearance", "rail", "keys", "app"]],
    ["device-only phone", { local: true, phone: true }, ["accounts", "general", "signature", "snippets", "quick", "notifications", "security", "crypto", "appearance", "app"]],
    ["search by title, any case", { search: "  SIGNATUR " }, ["signature"]],
    ["search by a rule text", { search: "weiterleiten an" }, ["rules"]],
    ["a rule text on a phone", { search: "weiterleiten an", phone: true }, []],
    ["a text of several tabs on a phone", { search: "kalender", phone: true }, ["calendar"]],
    ["swipe texts only on touch screens", { search: "wischen" }, []],
    ["the free/busy text", { search: "frei oder gebucht" }, ["general"]],
    ["swipe texts on touch", { search: "wischen", words: tabWords(true) }, ["general"]],
  ])("%s", (_, over, tabs) => {
    expect(tabsOf(filter(over))).toEqual(tabs);
  });

  it("leaves out groups without a visible tab", () => {
    expect(visibleGroups(filter({ local: true })).map((g) => g.group)).toEqual(["account", "mail", "notifications", "security", "view"]);
    expect(visibleGroups(filter({ search: "ruhige" }))).toEqual([{ group: "notifications", title: "Mitteilungen", tabs: ["notifications"] }]);
  });

  it.each([
    ["signature", false, "signature", "the current tab stays while it is visible"],
    ["security", false, "signature", "the first visible tab replaces a hidden one"],
    ["security", true, "security", "unsaved changes keep the hidden tab"],
  ])("searching \"signatur\" from %s (dirty %s) shows %s: %s", (current, dirty, shown) => {
    expect(tabWhileSearching(current as never, visibleGroups(filter({ search: "signatur" })), dirty)).toBe(shown);
  });

  it("has no tab to show when nothing matches", () => {
    expect(tabWhileSearching("general", visibleGroups(filter({ search: "xyzzy" })), false)).toBeNull();
  });

  it.each([
    ["vacation", "vacation"],
    [undefined, "general"],
    ["toString", "general"],
    [42, "general"],
  ])("opening with %j shows %s", (detail, tab) => {
    expect(requestedTab(detail)).toBe(tab);
  });
});

describe("narrow layout", () => {
  it.each<[SettingsTab, boolean, boolean]>([
    ["general", false, true],
    ["general", true, true],
    ["keys", true, true],
    ["rail", true, true],
    ["keys", false, false],
    ["rail", false, false],
    ["vacation", true, false],
    ["accounts", false, false],
  ])("a request for %s (phone %s) opens on the list: %s", (tab, phone, list) => {
    expect(opensOnList(tab, phone)).toBe(list);
  });

  it("heads a group unless its only tab carries the group's title, and puts the privacy row under security", () => {
    const shown = (f: Partial<TabFilter>) => listGroups(visibleGroups(filter(f))).map((g) => [g.group, g.heading, g.privacy]);
    expect(shown({ phone: true })).toEqual([
      ["account", "Konten", false],
      ["mail", "Mail", false],
      ["calendar", null, false],
      ["notifications", null, false],
      ["security", "Sicherheit und Datenschutz", true],
      ["view", "Darstellung und Gerät", false],
    ]);
    // Device-only: the accounts group keeps only "Konten".
    expect(shown({ local: true })[0]).toEqual(["account", null, false]);
  });

  it.each<[SettingsTab, RowFacts, string | null]>([
    ["vacation", { vacationOn: true, theme: "system" }, "An"],
    ["vacation", { vacationOn: false, theme: "system" }, "Aus"],
    ["appearance", { vacationOn: false, theme: "light" }, "Hell"],
    ["appearance", { vacationOn: false, theme: "dark" }, "Dunkel"],
    ["appearance", { vacationOn: false, theme: "system" }, "System"],
    ["general", { vacationOn: true, theme: "dark" }, null],
  ])("the row of %s with %j shows %j", (tab, facts, value) => {
    expect(rowValue(tab, facts)).toBe(value);
  });

  it.each<[SettingsTab | null, boolean, boolean]>([
    ["accounts", true, true],
    ["vacation", true, true],
    ["vacation", false, false],
    ["general", true, false],
    [null, true, false],
  ])("%s on a phone %s saves with the bar: %s", (tab, phone, bar) => {
    expect(usesSaveBar(tab, phone)).toBe(bar);
  });
});

it.each([
  ["ArrowDown", 0, 1],
  ["ArrowRight", 4, 0],
  ["ArrowUp", 0, 4],
  ["ArrowLeft", 3, 2],
  ["Home", 3, 0],
  ["End", 1, 4],
  ["Enter", 1, null],
  ["a", 1, null],
])("%s from tab %i of five moves to %j", (key, from, to) => {
  expect(tabKeyTarget(key, from, 5)).toBe(to);
});

import { expect, it } from "vitest";
import { frameKey, keptSelection, NO_SELECTION, rangeSelection, toggledSelection, type Selection } from "./selection-logic";

const LISTED = ["a", "b", "c", "d", "e"];
const sel = (ids: string[], anchor: string | null): Selection => ({ ids: new Set(ids), anchor });
const plain = (s: Selection | null) => (s === null ? null : { ids: [...s.ids].sort(), anchor: s.anchor });

it.each<[string, Selection, string | null, string, { ids: string[]; anchor: string | null } | null]>([
  ["from the anchor down to the clicked row", sel(["b"], "b"), null, "d", { ids: ["b", "c", "d"], anchor: "b" }],
  ["from the anchor up to the clicked row", sel(["d"], "d"), null, "b", { ids: ["b", "c", "d"], anchor: "d" }],
  ["without an anchor the open mail starts the range", NO_SELECTION, "c", "e", { ids: ["c", "d", "e"], anchor: "c" }],
  ["the anchor wins over the open mail", sel(["a"], "a"), "d", "b", { ids: ["a", "b"], anchor: "a" }],
  ["neither anchor nor open mail: no range", NO_SELECTION, null, "c", null],
  ["an anchor no longer listed: no range", sel([], "x"), null, "c", null],
  ["a clicked row not listed: no range", sel(["a"], "a"), null, "x", null],
])("shift-click: %s", (_, selection, openId, clicked, expected) => {
  expect(plain(rangeSelection(LISTED, selection, openId, clicked))).toEqual(expected);
});

it.each<[string, Selection, string, string | null, string[]]>([
  ["a first row joins the open mail", NO_SELECTION, "b", "a", ["a", "b"]],
  ["the open mail itself clicked: nothing stays selected", NO_SELECTION, "a", "a", []],
  ["a selected row leaves the selection", sel(["a", "b"], "b"), "b", "c", ["a"]],
  ["a further row joins, the open mail does not", sel(["a"], "a"), "c", "d", ["a", "c"]],
  ["the check box: no open mail joins", NO_SELECTION, "b", null, ["b"]],
])("toggle: %s", (_, selection, id, openId, ids) => {
  const next = toggledSelection(selection, id, openId);
  expect([...next.ids].sort()).toEqual(ids);
  expect(next.anchor).toBe(id);
});

it.each<[string, Selection, string[], { ids: string[]; anchor: string | null }]>([
  ["rows gone from the list leave the selection", sel(["a", "x"], "a"), LISTED, { ids: ["a"], anchor: "a" }],
  ["an anchor gone from the list is dropped", sel(["a", "x"], "x"), LISTED, { ids: ["a"], anchor: null }],
  ["an empty list empties the selection", sel(["a", "b"], "a"), [], { ids: [], anchor: null }],
])("new list: %s", (_, selection, listed, expected) => {
  expect(plain(keptSelection(selection, listed))).toEqual(expected);
});

it("a selection whose rows are all still listed stays the same object", () => {
  const selection = sel(["a", "c"], "x");
  expect(keptSelection(selection, LISTED)).toBe(selection);
});

it.each<[string, unknown, ReturnType<typeof frameKey>]>([
  ["a key with its modifiers", { key: "j", ctrlKey: true, shiftKey: 1 }, { key: "j", ctrlKey: true, metaKey: false, altKey: false, shiftKey: false }],
  ["no key", { ctrlKey: true }, null],
  ["an empty key", { key: "" }, null],
  ["not an object", "j", null],
  ["null", null, null],
])("frame key: %s", (_, detail, key) => {
  expect(frameKey(detail)).toEqual(key);
});

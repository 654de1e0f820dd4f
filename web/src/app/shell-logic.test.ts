import { describe, expect, it } from "vitest";
import { frameKeyAction, identityName } from "./shell-logic";

describe("frame keys", () => {
  const press = (key: string, more: Partial<{ ctrlKey: boolean; metaKey: boolean; altKey: boolean; inField: boolean }> = {}) => ({
    key,
    ctrlKey: false,
    metaKey: false,
    altKey: false,
    inField: false,
    ...more,
  });
  it.each([
    ["Ctrl+K", press("k", { ctrlKey: true }), "search"],
    ["Cmd+K in a field", press("K", { metaKey: true, inField: true }), "search"],
    ["Ctrl+Alt+K", press("k", { ctrlKey: true, altKey: true }), null],
    ["/", press("/"), "search"],
    ["/ in a field", press("/", { inField: true }), null],
    ["?", press("?"), "shortcuts"],
    ["? in a field", press("?", { inField: true }), null],
    ["Ctrl+?", press("?", { ctrlKey: true }), null],
    ["Alt+?", press("?", { altKey: true }), null],
    ["a", press("a"), null],
  ])("%s", (_, key, action) => expect(frameKeyAction(key)).toBe(action));
});

describe("the shown identity", () => {
  it.each([
    ["the user's own, any case", [{ email: "info@x.example", name: "Info" }, { email: "Anna@X.example", name: "Anna Berg" }], { shown: "Anna Berg", own: true }],
    ["else the first", [{ email: "info@x.example", name: "Info" }], { shown: "Info", own: false }],
    ["none", [], { shown: undefined, own: false }],
    ["no objects", [null, "x", 3], { shown: undefined, own: false }],
  ])("%s", (_, ids, expected) => expect(identityName(ids, "anna@x.example")).toEqual(expected));
});

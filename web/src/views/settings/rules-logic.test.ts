import { describe, expect, it } from "vitest";
import {
  addAction, addCondition, adminForwardText, adoptedRules, blockAddress, blockedEntries, fieldsFor, folderChoices, junkLookup, movedRule, newRule, removeAction,
  removeCondition, ruleChanged, ruleComplete, ruleErrorText, rulesBlocking, rulesSettings, rulesUnblocking, sizeKb, toggledRule, withAction, withCondition, withField,
  withoutRule, withRule, withType, type ServerRule,
} from "./rules-logic";

const FOLDERS = { inbox: "Posteingang", junk: "Junk", archive: "Archiv" };
const rule = (over: Partial<ServerRule>): ServerRule => ({ ...newRule("r1"), name: "Chef", conditions: [{ field: "from", value: "chef@firma.de" }], actions: [{ type: "flag" }], ...over });
const block = (id: string, email: string): ServerRule => ({ id, name: `Blockiert: ${email}`, enabled: true, match: "all", conditions: [{ field: "from", value: email }], actions: [{ type: "delete" }] });

describe("rule completeness", () => {
  it.each<[string, Partial<ServerRule>, boolean]>([
    ["complete", {}, true],
    ["blank name", { name: "  " }, false],
    ["no condition", { conditions: [] }, false],
    ["no action", { actions: [] }, false],
    ["blank value", { conditions: [{ field: "subject", value: " " }] }, false],
    ["size 0", { conditions: [{ field: "size", kb: 0 }] }, false],
    ["size 1", { conditions: [{ field: "size", kb: 1 }] }, true],
    ["move without folder", { actions: [{ type: "move", folder: "" }] }, false],
    ["move with folder", { actions: [{ type: "move", folder: "m7" }] }, true],
    ["forward with blank address", { actions: [{ type: "forward", to: " " }] }, false],
    ["forward with address", { actions: [{ type: "forward", to: "x@y.de" }] }, true],
  ])("%s: %s", (_, over, complete) => {
    expect(ruleComplete(rule(over))).toBe(complete);
  });

  it("starts a new rule incomplete", () => {
    expect(newRule("abc")).toEqual({ id: "abc", name: "", enabled: true, match: "all", conditions: [{ field: "from", value: "" }], actions: [{ type: "move", folder: "" }] });
    expect(ruleComplete(newRule("abc"))).toBe(false);
  });
});

describe("refused writes", () => {
  it.each([
    [{ error: "too_many_rules" }, "Höchstens 50 Regeln."],
    [{ error: "invalid_rule", rule: "Chef" }, "Regel „Chef“ braucht mindestens eine Bedingung und eine Aktion."],
    [{ error: "invalid_forward", rule: "Chef", to: "x@" }, "Regel „Chef“: ungültige Adresse x@."],
    [{ error: "forwarding_blocked", rule: "Weiter", to: "a@extern.de" }, "Regel „Weiter“: Die Weiterleitung nach außen an a@extern.de ist in Ihrer Firma gesperrt."],
    [{ error: "invalid_vacation" }, "Die automatische Antwort ist unvollständig."],
    [{ error: "toString" }, "Die Regeln konnten nicht gespeichert werden."],
    [null, "Die Regeln konnten nicht gespeichert werden."],
  ])("%j", (answer, text) => {
    expect(ruleErrorText(answer)).toBe(text);
  });
});

describe("the list", () => {
  const list = [rule({ id: "a" }), rule({ id: "b" }), rule({ id: "c" })];

  it.each<[number, -1 | 1, string[] | null]>([
    [0, -1, null],
    [1, -1, ["b", "a", "c"]],
    [1, 1, ["a", "c", "b"]],
    [2, 1, null],
  ])("moving rule %i by %i", (index, by, order) => {
    expect(movedRule(list, index, by)?.map((r) => r.id) ?? null).toEqual(order);
  });

  it("switches and deletes one rule, keeping the order of the others", () => {
    expect(toggledRule(list, "b", false).map((r) => r.enabled)).toEqual([true, false, true]);
    expect(withoutRule(list, "a").map((r) => r.id)).toEqual(["b", "c"]);
    expect(withoutRule(list, "zz")).toEqual(list);
  });

  it.each<[string, Record<string, unknown>, string[]]>([
    ["the server's list", { rules: [rule({ id: "s" })] }, ["s"]],
    ["an empty list given back", { rules: [] }, []],
    ["no list", {}, ["a", "b", "c"]],
    ["no list but something else", { rules: "x" }, ["a", "b", "c"]],
  ])("after a write takes %s", (_, answer, ids) => {
    expect(adoptedRules(answer, list).map((r) => r.id)).toEqual(ids);
  });

  it.each<[string, unknown, ReturnType<typeof rulesSettings>]>([
    ["no object", null, null],
    ["a list", [], null],
    ["no rules, empty forwarding", { adminForward: {} }, { rules: [], adminForward: null }],
    ["forwarding with a copy", { rules: [], adminForward: { to: "it@firma.de", keepCopy: true } }, { rules: [], adminForward: { to: "it@firma.de", keepCopy: true } }],
    ["forwarding without", { adminForward: { to: "it@firma.de" } }, { rules: [], adminForward: { to: "it@firma.de", keepCopy: false } }],
  ])("reads the settings: %s", (_, answer, read) => {
    expect(rulesSettings(answer)).toEqual(read);
  });

  it("says where the administrator forwards to", () => {
    expect(adminForwardText({ to: "it@firma.de", keepCopy: true })).toBe("Ihre IT leitet eingehende Mails an it@firma.de weiter, eine Kopie bleibt hier.");
    expect(adminForwardText({ to: "it@firma.de", keepCopy: false })).toBe("Ihre IT leitet eingehende Mails an it@firma.de weiter.");
  });

  it("replaces an existing id in place and appends a new one, names trimmed", () => {
    expect(withRule(list, rule({ id: "b", name: " Neu " })).map((r) => [r.id, r.name])).toEqual([["a", "Chef"], ["b", "Neu"], ["c", "Chef"]]);
    expect(withRule(list, rule({ id: "d" })).map((r) => r.id)).toEqual(["a", "b", "c", "d"]);
  });
});

describe("editing steps", () => {
  it("switches fields and types with fresh values", () => {
    expect(withField("size")).toEqual({ field: "size", kb: 1024 });
    expect(withField("body")).toEqual({ field: "body", value: "" });
    expect(withType("move")).toEqual({ type: "move", folder: "" });
    expect(withType("forward")).toEqual({ type: "forward", to: "" });
    expect(withType("stop")).toEqual({ type: "stop" });
  });

  it.each([["0", 1], ["", 1], ["-5", 1], ["12.7", 12], ["2048", 2048]])("size %j becomes %i", (typed, kb) => {
    expect(sizeKb(typed)).toBe(kb);
  });

  it("offers thread only for a condition that has it", () => {
    expect(fieldsFor({ field: "from", value: "" })).not.toContain("thread");
    expect(fieldsFor({ field: "thread", value: "t1" })[0]).toBe("thread");
  });

  it.each<[string, ServerRule, boolean]>([
    ["untouched", rule({}), false],
    ["renamed", rule({ name: "Chef " }), true],
    ["a step added", addCondition(rule({})), true],
    ["switched off", rule({ enabled: false }), true],
  ])("the editor's rule %s counts as changed: %s", (_, edited, changed) => {
    expect(ruleChanged(edited, rule({}))).toBe(changed);
  });

  it("replaces one step and leaves the others", () => {
    const r = addAction(addCondition(rule({})));
    expect(withCondition(r, 1, withField("size")).conditions).toEqual([{ field: "from", value: "chef@firma.de" }, { field: "size", kb: 1024 }]);
    expect(withAction(r, 0, withType("move")).actions).toEqual([{ type: "move", folder: "" }, { type: "flag" }]);
    expect(r.actions).toEqual([{ type: "flag" }, { type: "flag" }]);
  });

  it("adds up to ten steps and keeps the last one", () => {
    let r = rule({});
    for (let i = 0; i < 12; i++) r = addAction(addCondition(r));
    expect([r.conditions.length, r.actions.length]).toEqual([10, 10]);
    expect(r.conditions[1]).toEqual({ field: "subject", value: "" });
    expect(r.actions[1]).toEqual({ type: "flag" });
    const single = rule({});
    expect(removeAction(removeCondition(single, 0), 0)).toEqual(single);
    expect(removeCondition(addCondition(single), 0).conditions).toEqual([{ field: "subject", value: "" }]);
  });
});

describe("folder choice", () => {
  it("labels children after their parents, role folders by name, sorted", () => {
    const boxes = [
      { id: "i", name: "INBOX", role: "inbox" },
      { id: "k", name: "Kunden", parentId: "i" },
      { id: "m", name: "Müller", parentId: "k" },
      { id: "a", name: "Ablage" },
      { id: "x", name: "Waise", parentId: "fehlt" },
    ];
    expect(folderChoices(boxes, FOLDERS)).toEqual([
      { id: "a", label: "Ablage" },
      { id: "i", label: "Posteingang" },
      { id: "k", label: "Posteingang / Kunden" },
      { id: "m", label: "Posteingang / Kunden / Müller" },
      { id: "x", label: "Waise" },
    ]);
  });

  it("follows parents up to ten levels, also around a loop", () => {
    const deep = Array.from({ length: 13 }, (_, i) => ({ id: `d${i}`, name: `${i}`, parentId: i > 0 ? `d${i - 1}` : null }));
    expect(folderChoices(deep, FOLDERS).find((c) => c.id === "d12")?.label).toBe("2 / 3 / 4 / 5 / 6 / 7 / 8 / 9 / 10 / 11 / 12");
    const loop = [{ id: "p", name: "P", parentId: "q" }, { id: "q", name: "Q", parentId: "p" }];
    expect(folderChoices(loop, FOLDERS).find((c) => c.id === "p")?.label.split(" / ")).toHaveLength(11);
  });
});

describe("blocked senders", () => {
  it("lists rules, then the sender check's addresses not yet listed, ignoring case", () => {
    const rules = [rule({ id: "x" }), block("b1", "spam@werbung.de"), block("b2", "Spam@Werbung.de")];
    expect(blockedEntries(rules, ["SPAM@werbung.de", "neu@liste.de"])).toEqual([
      { email: "spam@werbung.de", ruleId: "b1", listed: true },
      { email: "neu@liste.de", ruleId: null, listed: true },
    ]);
  });

  it("does not take a rule with more conditions or another name as a blocked sender", () => {
    const twoConditions = { ...block("b", "a@b.de"), conditions: [{ field: "from" as const, value: "a@b.de" }, { field: "subject" as const, value: "x" }] };
    expect(blockedEntries([twoConditions, { ...block("c", "a@b.de"), name: "Eigene" }], [])).toEqual([]);
  });

  it.each([
    [" Max@Firma.DE ", "max@firma.de"],
    ["max@firma.d", null],
    ["max@firma", null],
    ["max firma@x.de", null],
    ["<max@firma.de>", null],
    ["max'@firma.de", null],
    ["a@b@c.de", null],
    ["a@sub.firma.de", "a@sub.firma.de"],
  ])("address %j → %j", (typed, address) => {
    expect(blockAddress(typed)).toBe(address);
  });

  it("adds one rule per address, moving to junk and stopping, or deleting without junk", () => {
    const added = rulesBlocking([], [], "spam@werbung.de", "junk1", "n1");
    expect(added).toEqual([{ id: "n1", name: "Blockiert: spam@werbung.de", enabled: true, match: "all", conditions: [{ field: "from", value: "spam@werbung.de" }], actions: [{ type: "move", folder: "junk1" }, { type: "stop" }] }]);
    expect(rulesBlocking([], [], "spam@werbung.de", undefined, "n1")?.[0].actions).toEqual([{ type: "delete" }]);
    expect(rulesBlocking(added!, blockedEntries(added!, []), "spam@werbung.de", "junk1", "n2")).toBeNull();
    expect(rulesBlocking([], blockedEntries([], ["SPAM@werbung.de"]), "spam@werbung.de", "junk1", "n2")).toBeNull();
  });

  it.each([
    [[{ id: "in", role: "inbox" }, { id: "j", role: "junk" }], { id: "j" }],
    [[{ id: "in", role: "inbox" }], { id: undefined }],
    [[], { id: undefined }],
    // No list at all is a failed lookup, never "no junk folder".
    [undefined, null],
    [{ list: [] }, null],
  ])("junk folder of %j → %j", (list, found) => {
    expect(junkLookup(list)).toEqual(found);
  });

  it("removes the rule of an entry; an entry only on the list has none", () => {
    const rules = [rule({ id: "x" }), block("b1", "spam@werbung.de")];
    const [both, listOnly] = blockedEntries(rules, ["spam@werbung.de", "neu@liste.de"]);
    expect(both.listed).toBe(true);
    expect(rulesUnblocking(rules, both)?.map((r) => r.id)).toEqual(["x"]);
    expect(rulesUnblocking(rules, listOnly)).toBeNull();
  });
});

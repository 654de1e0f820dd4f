import { describe, expect, it } from "vitest";
import { forwardOf, newQuickAction, newSnippet, withCategory, withForward, withStep } from "./aids-logic";

const action = (steps: string[]) => ({ id: "q1", name: "Erledigt", steps });

describe("quick actions", () => {
  it("starts as read and archive; snippets start named", () => {
    expect(newQuickAction("abc")).toEqual({ id: "abc", name: "Erledigt", steps: ["read", "archive"] });
    expect(newSnippet("abc")).toEqual({ id: "abc", name: "Neuer Textbaustein", text: "" });
  });

  it.each<[string[], "read" | "flag" | "archive", boolean, string[] | null]>([
    [["read", "archive"], "flag", true, ["read", "archive", "flag"]],
    [["read", "archive"], "read", false, ["archive"]],
    [["read"], "read", false, null],
    [["read"], "read", true, ["read"]],
  ])("%j: %s %s → %j", (steps, step, on, result) => {
    expect(withStep(action(steps), step, on)?.steps ?? null).toEqual(result);
  });

  it("keeps one category step", () => {
    expect(withCategory(action(["read", "category:blue"]), "red")?.steps).toEqual(["read", "category:red"]);
    expect(withCategory(action(["read", "category:blue"]), null)?.steps).toEqual(["read"]);
    expect(withCategory(action(["category:blue"]), null)).toBeNull();
  });

  it.each<[string[], string, string[] | null]>([
    [["read"], " chef@firma.de ", ["read", "forward:chef@firma.de"]],
    [["read", "forward:alt@firma.de"], "neu@firma.de", ["read", "forward:neu@firma.de"]],
    [["read", "forward:alt@firma.de"], "neu@firma", ["read"]],
    [["read", "forward:alt@firma.de"], "", ["read"]],
    [["forward:alt@firma.de"], "kaputt", null],
  ])("%j with forward %j → %j", (steps, address, result) => {
    expect(withForward(action(steps), address)?.steps ?? null).toEqual(result);
  });

  it("reads the forward address", () => {
    expect(forwardOf(action(["read", "forward:a@b.de"]))).toBe("a@b.de");
    expect(forwardOf(action(["read"]))).toBe("");
  });
});

import { describe, expect, it } from "vitest";
import { addCategory, categoryName, categoryState, categoryToggleOn, freeColours, mailCategories } from "./categories-logic";
import { CATEGORY_COLOURS } from "../../lib/prefs";

const mail = (...colours: string[]) => ({ keywords: Object.fromEntries(colours.map((c) => [`qm-cat-${c}`, true])) });

describe("categories", () => {
  it.each([
    ["every mail carries it", [mail("blue"), mail("blue", "red")], "all", false],
    ["one of two carries it", [mail("blue"), mail()], "some", true],
    ["none carries it", [mail("red"), mail()], "none", true],
    ["no mails", [], "none", true],
  ] as const)("tick and toggle: %s", (_name, mails, state, on) => {
    expect(categoryState(mails, "blue")).toBe(state);
    expect(categoryToggleOn(mails, "blue")).toBe(on);
  });

  it("lists a mail's categories in palette order, only keywords set to true", () => {
    expect(mailCategories({ "qm-cat-gray": true, "qm-cat-purple": true, "qm-cat-red": false, "qm-cat-nope": true })).toEqual(["purple", "gray"]);
    expect(mailCategories(undefined)).toEqual([]);
  });

  it("names a category by the user's name, else the default", () => {
    expect(categoryName("blue", { blue: "Steuer" })).toBe("Steuer");
    expect(categoryName("blue", {})).toBe("Rechnungen");
  });

  it.each([
    ["a trimmed name, the colour appended", "  Reisen  ", "red", { categoriesOn: ["purple", "red"], categoryNames: { red: "Reisen" } }],
    ["a name cut to 30 characters", "x".repeat(40), "red", { categoriesOn: ["purple", "red"], categoryNames: { red: "x".repeat(30) } }],
    ["a blank name", "   ", "red", null],
    ["a colour in use", "Neu", "purple", null],
  ] as const)("adds a category: %s", (_name, name, colour, expected) => {
    expect(addCategory({ categoriesOn: ["purple"], categoryNames: {} }, name, colour)).toEqual(expected);
  });

  it("offers the colours not in use, none when all twelve are", () => {
    expect(freeColours(["purple", "green"])[0]).toBe("blue");
    expect(freeColours([...CATEGORY_COLOURS])).toEqual([]);
  });
});

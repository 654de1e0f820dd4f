import { describe, expect, it } from "vitest";
import { addCategory, CATEGORY_CSS, categoryName, categoryState, categoryToggleOn, freeColours, mailCategories, removeCategory, renameCategory } from "./categories-logic";
import { MAIL_TEXTS } from "./texts";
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

  it.each<["de" | "en" | "nl", string]>([
    ["de", "Rechnungen"],
    ["en", "Invoices"],
    ["nl", "Facturen"],
  ])("shows a built-in name, also a stored one of any language, in %s", (language, shown) => {
    const t = MAIL_TEXTS[language];
    expect(categoryName("blue", {}, t)).toBe(shown);
    for (const stored of ["Rechnungen", "Invoices", "Facturen"]) expect(categoryName("blue", { blue: stored }, t)).toBe(shown);
    expect(categoryName("blue", { blue: "Steuer" }, t)).toBe("Steuer");
    // Another colour's built-in name is the user's own choice here.
    expect(categoryName("blue", { blue: MAIL_TEXTS.de.defaultCategories.red }, t)).toBe("Dringend");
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

  it.each([
    [["purple", "green"], "purple", ["green"]],
    [["purple", "green", "blue"], "green", ["purple", "blue"]],
    [["purple"], "purple", null],
    [["purple", "green"], "red", null],
  ] as const)("removes %j without %s → %j", (on, colour, expected) => {
    expect(removeCategory(on, colour)).toEqual(expected);
  });

  it.each([
    ["a new name", "Steuer", { blue: "Steuer", red: "Reisen" }],
    ["a name cut to 30 characters", "y".repeat(31), { blue: "y".repeat(30), red: "Reisen" }],
    ["a blank name back to the default", "  ", { red: "Reisen" }],
  ] as const)("renames: %s", (_name, name, expected) => {
    expect(renameCategory({ blue: "Alt", red: "Reisen" }, "blue", name)).toEqual(expected);
  });

  it("keeps the palette's colours in order", () => {
    expect(CATEGORY_COLOURS.map((c) => [c, CATEGORY_CSS[c]])).toEqual([
      ["purple", "oklch(0.58 0.16 300)"],
      ["green", "oklch(0.6 0.14 150)"],
      ["blue", "oklch(0.58 0.14 230)"],
      ["orange", "oklch(0.66 0.15 55)"],
      ["teal", "oklch(0.6 0.1 195)"],
      ["pink", "oklch(0.62 0.17 350)"],
      ["red", "oklch(0.58 0.19 27)"],
      ["yellow", "oklch(0.78 0.15 90)"],
      ["indigo", "oklch(0.5 0.15 275)"],
      ["lime", "oklch(0.72 0.17 125)"],
      ["brown", "oklch(0.5 0.07 60)"],
      ["gray", "oklch(0.6 0.01 265)"],
    ]);
  });
});

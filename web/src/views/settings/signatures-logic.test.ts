import { describe, expect, it } from "vitest";
import type { SignatureStore } from "../compose/signature-logic";
import { fieldsSavable, firstSelection, keptSelection, parseFields, setDirty, signatureLanguage, withItemChange, withNewItem, withoutItem } from "./signatures-logic";

const item = (id: string, name = id) => ({ id, name, html: `<p>${name}</p>`, updatedAt: "2026-01-01T00:00:00.000Z" });
const store = (ids: string[], defaultNew: string | null = null, defaultReply: string | null = null): SignatureStore => ({ v: 1, items: ids.map((id) => item(id)), defaultNew, defaultReply });
const NOW = "2026-12-15T10:00:00.000Z";

describe("signature editor", () => {
  it.each([
    ["unchanged", (s: SignatureStore) => s, false],
    ["a renamed item", (s: SignatureStore) => withItemChange(s, "aaaaaaaa", { name: "Neu" }, NOW), true],
    ["another default", (s: SignatureStore) => ({ ...s, defaultReply: null }), true],
  ] as const)("dirty by its JSON text: %s", (_name, edit, dirty) => {
    const saved = store(["aaaaaaaa"], "aaaaaaaa", "aaaaaaaa");
    expect(setDirty(edit(structuredClone(saved)), JSON.stringify(saved))).toBe(dirty);
  });

  it("makes the first added item both defaults, later ones neither", () => {
    const first = withNewItem(store([]), "aaaaaaaa", NOW)!;
    expect(first).toEqual({ v: 1, items: [{ id: "aaaaaaaa", name: "Signatur", html: "<p></p>", updatedAt: NOW }], defaultNew: "aaaaaaaa", defaultReply: "aaaaaaaa" });
    const second = withNewItem(first, "bbbbbbbb", NOW)!;
    expect(second.items[1].name).toBe("Signatur 2");
    expect([second.defaultNew, second.defaultReply]).toEqual(["aaaaaaaa", "aaaaaaaa"]);
  });

  it("copies an item under the name with (Kopie), and refuses a 21st item", () => {
    const copy = withNewItem(store(["aaaaaaaa"]), "bbbbbbbb", NOW, { name: "Büro", html: "<p>x</p>" })!;
    expect(copy.items[1]).toEqual({ id: "bbbbbbbb", name: "Büro (Kopie)", html: "<p>x</p>", updatedAt: NOW });
    const full = store(Array.from({ length: 20 }, (_, i) => `item-${String(i).padStart(4, "0")}`));
    expect(withNewItem(full, "cccccccc", NOW)).toBeNull();
  });

  it.each([
    ["the reply default", "bbbbbbbb", ["aaaaaaaa", "bbbbbbbb"], [ "aaaaaaaa", null], "aaaaaaaa"],
    ["the default of both", "aaaaaaaa", ["aaaaaaaa", "aaaaaaaa"], [null, null], "bbbbbbbb"],
  ] as const)("deleting %s clears the defaults naming it and selects the first left", (_name, id, before, after, selected) => {
    const result = withoutItem(store(["aaaaaaaa", "bbbbbbbb"], before[0], before[1]), id);
    expect([result.set.defaultNew, result.set.defaultReply]).toEqual(after);
    expect(result.selected).toBe(selected);
  });

  it.each([
    [store(["aaaaaaaa", "bbbbbbbb"], "bbbbbbbb"), "aaaaaaaa", "aaaaaaaa"],
    [store(["aaaaaaaa", "bbbbbbbb"], "bbbbbbbb"), "gone0000", "bbbbbbbb"],
    [store(["aaaaaaaa", "bbbbbbbb"]), "gone0000", "aaaaaaaa"],
    [store([]), "gone0000", null],
  ] as const)("keeps the selection after a discard when it still exists (%#)", (set, selected, kept) => {
    expect(keptSelection(set, selected)).toBe(kept);
  });

  it("selects the default for new mails first", () => {
    expect(firstSelection(store(["aaaaaaaa", "bbbbbbbb"], "bbbbbbbb"))).toBe("bbbbbbbb");
    expect(firstSelection(store(["aaaaaaaa", "bbbbbbbb"]))).toBe("aaaaaaaa");
  });
});

describe("company signature", () => {
  it.each([
    ["es", "en", "es"],
    ["", "en", "en"],
    ["", "nl", "de"],
    ["", "de", "de"],
  ])("chosen %j on a %s page → %s", (chosen, page, lang) => {
    expect(signatureLanguage(chosen, page)).toBe(lang);
  });

  it("reads the fields, leaving out those without an id and cutting values to 500 characters", () => {
    const parsed = parseFields({ editable: true, fields: [{ id: "title", label: "Titel", required: true, value: "x".repeat(600) }, { label: "ohne Id" }, null] });
    expect(parsed).toEqual({ editable: true, fields: [{ id: "title", label: "Titel", required: true, description: "", value: "x".repeat(500) }] });
    expect(parseFields(null)).toEqual({ fields: [], editable: false });
  });

  const fields = [
    { id: "a", label: "A", required: true, description: "", value: "" },
    { id: "b", label: "B", required: false, description: "", value: "" },
  ];
  it.each([
    ["every required field filled", fields, { a: "x", b: "" }, true, true],
    ["a required field blank", fields, { a: "  ", b: "y" }, true, false],
    ["not editable", fields, { a: "x" }, false, false],
    ["no fields", [], {}, true, false],
  ] as const)("saving the fields: %s", (_name, list, values, editable, savable) => {
    expect(fieldsSavable(list, values, editable)).toBe(savable);
  });
});

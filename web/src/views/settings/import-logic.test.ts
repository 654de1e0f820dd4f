import { describe, expect, it } from "vitest";
import { CATEGORY_CSS } from "../mail/categories-logic";
import type { SignatureStore } from "../compose/signature-logic";
import {
  colourCategory, convertRules, createFoldersCall, foldersToCreate, foundNothing, importCategories, importDoneText, pickedEntries, readSources, sourceKeys,
  withImportDefaults, withImportedSignature, type ImportedRule,
} from "./import-logic";

describe("colours of other programs", () => {
  it.each([
    ["preset0", "red"],
    ["preset7", "blue"],
    ["preset12", "gray"],
    ["preset22", "indigo"],
    ["preset24", "pink"],
    ["preset25", "gray"],
    ["#ff0000", "red"],
    ["#FF8000", "orange"],
    ["#808080", "gray"],
    ["#7a8085", "gray"],
    ["#ff0055", "pink"], // hue 340: 10° from pink, 20° from red
    ["#ff002b", "red"], // hue 350: 10° from red across 0°, 20° from pink
    ["#0000ff", "indigo"], // hue 240
    ["#00ff00", "green"], // hue 120
    ["rot", "gray"],
  ])("%s → %s", (colour, id) => {
    expect(colourCategory(colour)).toBe(id);
  });

  it("keeps the palette's colours", () => {
    expect(CATEGORY_CSS).toEqual({
      purple: "oklch(0.58 0.16 300)", green: "oklch(0.6 0.14 150)", blue: "oklch(0.58 0.14 230)", orange: "oklch(0.66 0.15 55)",
      teal: "oklch(0.6 0.1 195)", pink: "oklch(0.62 0.17 350)", red: "oklch(0.58 0.19 27)", yellow: "oklch(0.78 0.15 90)",
      indigo: "oklch(0.5 0.15 275)", lime: "oklch(0.72 0.17 125)", brown: "oklch(0.5 0.07 60)", gray: "oklch(0.6 0.01 265)",
    });
  });
});

describe("categories taken in", () => {
  const prefs = { categoriesOn: ["purple", "green", "blue"] as never[], categoryNames: {} };

  it("takes the mapped id, named, and turns it on", () => {
    expect(importCategories(prefs, [{ name: " Reisen ", color: "preset7" }, { name: "Rot", color: "#ff0000" }])).toEqual({
      categoriesOn: ["purple", "green", "blue", "red"], categoryNames: { blue: "Reisen", red: "Rot" }, added: 2,
    });
  });

  it("takes the first palette id without an own name when the mapped one has one", () => {
    const named = { ...prefs, categoryNames: { blue: "Kunden", purple: "Lila" } };
    expect(importCategories(named, [{ name: "Reisen", color: "preset7" }]).categoryNames).toEqual({ blue: "Kunden", purple: "Lila", green: "Reisen" });
    const again = importCategories(prefs, [{ name: "Eins", color: "preset7" }, { name: "Zwei", color: "preset7" }]);
    expect(again.categoryNames).toEqual({ blue: "Eins", purple: "Zwei" });
  });

  it("skips blank names, names in use ignoring case, and everything once the palette is named", () => {
    const names = { ...prefs, categoryNames: { blue: "Kunden" } };
    expect(importCategories(names, [{ name: "  ", color: "preset0" }, { name: "KUNDEN", color: "preset0" }, { name: "Neu", color: "preset0" }, { name: "neu", color: "preset1" }])).toMatchObject({
      categoryNames: { blue: "Kunden", red: "Neu" }, added: 1,
    });
    const full = Object.fromEntries(["purple", "green", "blue", "orange", "teal", "pink", "red", "yellow", "indigo", "lime", "brown"].map((c) => [c, c.toUpperCase()]));
    expect(importCategories({ ...prefs, categoryNames: full }, [{ name: "Letzte", color: "preset0" }, { name: "Zu viel", color: "preset1" }])).toMatchObject({
      categoryNames: { ...full, gray: "Letzte" }, added: 1,
    });
  });

  it("cuts names to 30 characters", () => {
    expect(importCategories(prefs, [{ name: "x".repeat(40), color: "preset0" }]).categoryNames.red).toHaveLength(30);
  });
});

describe("rules taken in", () => {
  const boxes = [{ id: "m1", name: "Posteingang" }, { id: "m2", name: "Rechnungen" }];
  const rule = (actions: ImportedRule["actions"], name = "Regel"): ImportedRule => ({ name, enabled: true, match: "all", conditions: [{ field: "from", value: "x@y.de" }], actions });

  it("creates the folders no mailbox is named like, once each, never a blank one", () => {
    const rules = [rule([{ type: "move", folderName: "Reisen" }]), rule([{ type: "move", folderName: "rechnungen" }, { type: "move", folderName: "REISEN" }]), rule([{ type: "move", folderName: "  " }, { type: "flag" }])];
    const names = foldersToCreate(rules, boxes);
    expect(names).toEqual(["Reisen"]);
    expect(createFoldersCall(names)).toEqual(["Mailbox/set", { create: { n0: { name: "Reisen", parentId: null } } }, "c"]);
  });

  it("turns rules into the server's form", () => {
    const rules = [
      rule([{ type: "move", folderName: "RECHNUNGEN" }, { type: "markRead" }], "y".repeat(250)),
      rule([{ type: "forward", to: "a@b.de" }, { type: "move", folderName: "Fehlt" }]),
    ];
    expect(convertRules(rules, boxes, 1700000000000)).toEqual([
      { id: "import-1700000000000-0", name: "y".repeat(200), enabled: true, match: "all", conditions: [{ field: "from", value: "x@y.de" }], actions: [{ type: "move", folder: "m2" }, { type: "markRead" }] },
      { id: "import-1700000000000-1", name: "Regel", enabled: true, match: "all", conditions: [{ field: "from", value: "x@y.de" }], actions: [{ type: "forward", to: "a@b.de" }] },
    ]);
  });

  it("skips a rule left without actions, keeping the others' positions", () => {
    const rules = [rule([{ type: "move", folderName: "Fehlt" }]), rule([{ type: "move", folderName: "" }]), rule([{ type: "flag" }])];
    expect(convertRules(rules, boxes, 5).map((r) => r.id)).toEqual(["import-5-2"]);
  });
});

describe("the scan's sources and the selection", () => {
  const sources = readSources({
    sources: [
      { app: "outlook", signatures: [{ name: "Firma", html: "<p>Firma</p>" }], rules: [], categories: [{ name: "Reisen", color: "preset7" }] },
      { app: "thunderbird", signatures: "kaputt", rules: [{ name: "R", enabled: true, match: "all", conditions: [], actions: [] }, { name: 3 }], categories: [] },
      { signatures: [] },
    ],
  });

  it("reads what it can and starts with everything selected", () => {
    expect(sources.map((s) => [s.app, s.signatures.length, s.rules.length, s.categories.length])).toEqual([["outlook", 1, 0, 1], ["thunderbird", 0, 1, 0]]);
    expect(sources.flatMap(sourceKeys)).toEqual(["signature:0:0", "category:0:0", "rule:1:0"]);
    expect(readSources(null)).toEqual([]);
  });

  it("picks the marked entries, signatures only where personal ones are allowed", () => {
    const marks = new Set(["signature:0:0", "rule:1:0"]);
    expect(pickedEntries(sources, marks, true)).toMatchObject({ signatures: [{ name: "Firma" }], rules: [{ name: "R" }], categories: [] });
    expect(pickedEntries(sources, marks, false).signatures).toEqual([]);
  });

  it.each([
    [[{ app: "apple", signatures: [{ name: "a", html: "a" }], rules: [], categories: [] }], true, false],
    [[{ app: "apple", signatures: [{ name: "a", html: "a" }], rules: [], categories: [] }], false, true],
    [[], true, true],
  ])("nothing found in %j (signatures %s): %s", (list, withSignatures, nothing) => {
    expect(foundNothing(list, withSignatures)).toBe(nothing);
  });
});

describe("signatures taken in", () => {
  const item = (n: number) => ({ id: `s${n}aaaaaaaa`, name: `S${n}`, html: "<p>x</p>", updatedAt: "t" });
  const set = (count: number): SignatureStore => ({ v: 1, items: Array.from({ length: count }, (_, i) => item(i)), defaultNew: null, defaultReply: null });

  it("adds under a free name, the own name or \"Signatur\"", () => {
    expect(withImportedSignature(set(1), "S0", "<p>a</p>", "0123456789abcdef", "now")?.items[1]).toEqual({ id: "0123456789abcdef", name: "S0 2", html: "<p>a</p>", updatedAt: "now" });
    expect(withImportedSignature(set(0), "  ", "<p>a</p>", "0123456789abcdef", "now")?.items[0].name).toBe("Signatur");
  });

  it("skips beyond 20 items and what the set's check refuses", () => {
    expect(withImportedSignature(set(20), "Neu", "<p>a</p>", "0123456789abcdef", "now")).toBeNull();
    expect(withImportedSignature(set(0), "Groß", "x".repeat(400_000), "0123456789abcdef", "now")).toBeNull();
  });

  it("sets the empty defaults to the first added", () => {
    expect(withImportDefaults({ ...set(2), defaultReply: "s0" }, "s1")).toMatchObject({ defaultNew: "s1", defaultReply: "s0" });
  });

  it.each([
    [0, 0, 0, "Die Auswahl wurde übernommen."],
    [2, 1, 0, "Die Auswahl wurde übernommen. 2 Signaturen waren zu groß und wurden nicht übernommen. 1 Bild passte nicht und wurde entfernt."],
    [0, 3, 0, "Die Auswahl wurde übernommen. 3 Bilder passten nicht und wurden entfernt."],
    // A rule left without an action is not stored; the text says how many.
    [0, 0, 2, "Die Auswahl wurde übernommen. 2 Regeln ohne übertragbare Aktion wurden übersprungen."],
    [1, 0, 1, "Die Auswahl wurde übernommen. 1 Signatur war zu groß und wurde nicht übernommen. 1 Regel ohne übertragbare Aktion wurde übersprungen."],
  ])("%i skipped, %i dropped, %i rules skipped", (skipped, dropped, rules, text) => {
    expect(importDoneText(skipped, dropped, rules)).toBe(text);
  });
});

// The views' texts come from catalogs: each view catalog carries the same keys
// and placeholders in German, English and Dutch, and no view's code holds a
// German text of its own (in JSX, an attribute, a string or a template).

import ts from "typescript";
import { describe, expect, it } from "vitest";
import { CATALOGS, LANGUAGES, type Language } from "../lib/texts/texts";

/**
 * View folders whose texts are still being moved into catalogs; the check
 * skips them. Remove a folder here once its view reads every text from a
 * catalog.
 */
const PENDING_VIEW_FOLDERS: readonly string[] = [];

/** Files whose German words are data the code recognises, never shown. */
const GERMAN_DATA_FILES: Record<string, string> = {
  "./contacts/exchange-logic.ts": "the column names of address books exported in German",
  "./settings/rules-logic.ts": "the name prefix by which a stored rule is known as a blocked sender",
  "./mail/rule-names.ts": "the name prefix by which a stored rule is known as a blocked sender",
  "./help/help.tsx": "the technical lines of a problem report, read by the company's IT",
};

type Triple = Record<Language, unknown>;

const catalogModules = import.meta.glob<Record<string, unknown>>("./**/texts.ts", { eager: true });

/** Every view catalog: an export of a view's texts.ts holding the three languages. */
const VIEW_CATALOGS: { name: string; texts: Triple }[] = Object.entries(catalogModules).flatMap(([file, module]) =>
  Object.entries(module).flatMap(([name, value]) =>
    value !== null && typeof value === "object" && LANGUAGES.every((l) => l in value) ? [{ name: `${file} ${name}`, texts: value as Triple }] : [],
  ),
);

function leaves(value: unknown, path = "", out: [string, string][] = []): [string, string][] {
  if (typeof value === "string") out.push([path, value]);
  else if (Array.isArray(value)) value.forEach((v, i) => leaves(v, `${path}[${i}]`, out));
  else if (value !== null && typeof value === "object") for (const [k, v] of Object.entries(value)) leaves(v, path ? `${path}.${k}` : k, out);
  else out.push([path, `<${typeof value}>`]);
  return out;
}

const placeholders = (text: string) => [...new Set(text.match(/\{[A-Za-z0-9_]+\}/g) ?? [])].sort().join(",");

describe.each(VIEW_CATALOGS)("view catalog $name", ({ texts }) => {
  const german = leaves(texts.de);
  it.each(LANGUAGES.filter((l) => l !== "de"))("%s has the German keys, placeholders and no empty text", (language) => {
    const other = leaves(texts[language]);
    expect(other.map(([path, text]) => `${path} ${placeholders(text)}`).sort()).toEqual(german.map(([path, text]) => `${path} ${placeholders(text)}`).sort());
    expect(other.filter(([, text]) => text.trim() === "" || text.startsWith("<")).map(([path]) => path)).toEqual([]);
  });
});

it("finds the view catalogs", () => {
  expect(VIEW_CATALOGS.map((c) => c.name)).toEqual(
    expect.arrayContaining([
      "./mail/texts.ts MAIL_TEXTS",
      "./archive/texts.ts ARCHIVE_TEXTS",
      "./files/texts.ts FILES_TEXTS",
      "./admin/texts.ts ADMIN_TEXTS",
      "./mailbox-transfer/texts.ts TRANSFER_TEXTS",
      "./compose/texts.ts COMPOSE_TEXTS",
    ]),
  );
});

// German words: those of the German texts that no English or Dutch text uses,
// and any word with a letter only German writes.
const words = (text: string) => text.toLowerCase().match(/\p{L}{3,}/gu) ?? [];
const allTexts = (language: Language) => [...leaves(CATALOGS[language]), ...VIEW_CATALOGS.flatMap((c) => leaves(c.texts[language]))].map(([, text]) => text);
const elsewhere = new Set([...allTexts("en"), ...allTexts("nl")].flatMap(words));
const GERMAN_WORDS = new Set(allTexts("de").flatMap(words).filter((w) => !elsewhere.has(w)));

/** The German words of a literal, or none when it is no German text. */
function germanWords(text: string): string[] {
  // A single lower-case word is a name in the code: an id, a code, a key.
  if (/^[a-z]+$/.test(text)) return [];
  const trimmed = text.trim();
  // Addresses, routes with their query keys, event, storage and keyword names are no texts.
  if (/^(\/|[a-z]+:|https?:|#|qm-|vek)/.test(trimmed) || /^[\w.-]+@[\w.-]+$/.test(trimmed)) return [];
  // Nor are style classes ("flex items-center text-sm").
  const tokens = trimmed.split(/\s+/);
  if (tokens.every((t) => /^[a-z0-9:[\]()_./%&!-]+$/.test(t)) && tokens.filter((t) => /[-:]/.test(t)).length * 2 >= tokens.length) return [];
  return words(text).filter((w) => GERMAN_WORDS.has(w) || /[äöüß]/.test(w));
}

/** Attributes whose values are styles, marks or names, never shown. */
const NOT_SHOWN_ATTRIBUTES = new Set(["className", "key", "type", "name", "role", "variant", "size", "autoComplete", "accept", "inputMode", "mark", "id", "htmlFor", "href"]);

function shownLiterals(file: string, source: string): { text: string; line: number }[] {
  const tree = ts.createSourceFile(file, source, ts.ScriptTarget.Latest, true, file.endsWith(".tsx") ? ts.ScriptKind.TSX : ts.ScriptKind.TS);
  const found: { text: string; line: number }[] = [];
  const skipped = (node: ts.Node): boolean => {
    const parent = node.parent;
    if (ts.isImportDeclaration(parent) || ts.isExportDeclaration(parent) || ts.isLiteralTypeNode(parent)) return true;
    if (ts.isCallExpression(parent) && ts.isIdentifier(parent.expression) && parent.expression.text === "import") return true;
    if ((ts.isPropertyAssignment(parent) || ts.isPropertySignature(parent)) && parent.name === node) return true;
    if (ts.isElementAccessExpression(parent) && parent.argumentExpression === node) return true;
    // The query keys of an address: query.get("neu").
    if (ts.isCallExpression(parent) && ts.isPropertyAccessExpression(parent.expression) && ["get", "has", "getAll"].includes(parent.expression.name.text)) return true;
    for (let up: ts.Node | undefined = parent; up; up = up.parent) {
      if (ts.isJsxAttribute(up)) return NOT_SHOWN_ATTRIBUTES.has(up.name.getText()) || up.name.getText().startsWith("data-");
      if (ts.isBlock(up) || ts.isSourceFile(up)) break;
    }
    return false;
  };
  const visit = (node: ts.Node) => {
    let text: string | null = null;
    if (ts.isJsxText(node)) text = node.text;
    else if (ts.isStringLiteral(node) || ts.isNoSubstitutionTemplateLiteral(node)) text = skipped(node) ? null : node.text;
    else if (ts.isTemplateHead(node) || ts.isTemplateMiddle(node) || ts.isTemplateTail(node)) text = node.text;
    if (text !== null && germanWords(text).length > 0) found.push({ text: text.trim(), line: tree.getLineAndCharacterOfPosition(node.getStart()).line + 1 });
    ts.forEachChild(node, visit);
  };
  visit(tree);
  return found;
}

const sources = import.meta.glob<string>(["./**/*.{ts,tsx}", "!./**/*.test.{ts,tsx}", "!./**/texts.ts", "!./**/texts-{de,en,nl}.ts"], {
  query: "?raw",
  import: "default",
  eager: true,
});

const folderOf = (file: string) => file.split("/")[1];

describe("view code", () => {
  it("holds no German text outside the catalogs", () => {
    const checked = Object.entries(sources).filter(([file]) => !PENDING_VIEW_FOLDERS.includes(folderOf(file)) && !(file in GERMAN_DATA_FILES));
    expect(checked.length).toBeGreaterThan(50);
    const found = checked.flatMap(([file, source]) => shownLiterals(file, source).map((l) => `${file}:${l.line} ${JSON.stringify(l.text)}`));
    expect(found).toEqual([]);
  }, 120_000); // parsing every view's code takes seconds on a machine busy with builds

  it.each([
    ["JSX text", `export const A = () => <p>Weitere laden</p>;`, ["Weitere laden"]],
    ["an attribute", `export const A = () => <input aria-label="Im Archiv suchen" className="rounded border" />;`, ["Im Archiv suchen"]],
    ["a template", "export const line = (n: number) => `${n} Dateien`;", [" Dateien"]],
    ["a text constant", `export const T = { failed: "Das Kennwort stimmt nicht." };`, ["Das Kennwort stimmt nicht."]],
    ["a German word with an umlaut only", `export const A = () => <span>Geräte</span>;`, ["Geräte"]],
    ["code and English names", `import x from "./texts"; export const op = workspaceOp("archive.search", { mailbox: "" }); export const l = "/mail?neu=1";`, []],
    ["a mark and a style", `export const A = () => <div data-qm-transfer="" className="flex gap-2">{x}</div>;`, []],
    ["a style constant, query keys and ids", `const c = "flex items-center text-left"; const neu = query.get("neu"); const k = "qm-arbeitsort-"; const create = { neu: x }; refused(r, "neu");`, []],
    ["a lower-case German word inside a sentence", "export const line = (name: string) => `Ordner ${name} leeren`;", ["Ordner", "leeren"]],
    ["a lower-case German phrase", `export const done = (n: number) => n + " als gelesen markiert";`, ["als gelesen markiert"]],
  ])("finds %s", (_, source, expected) => {
    expect(shownLiterals("probe.tsx", source).map((l) => l.text)).toEqual(expected.map((t) => t.trim()));
  });
});

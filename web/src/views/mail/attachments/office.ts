// Simplified views of Office Open XML files (spreadsheets, documents,
// presentations) read from their ZIP container with strict bounds. Only text
// comes out; nothing of the file is rendered as it is.

import { openZip, zipXml, ZipError, type ZipArchive } from "./zip-reader";
import { attachmentTextsFor } from "./texts";

export const MAX_ROWS = 2000;
export const MAX_COLUMNS = 100;
export const MAX_SLIDES = 200;

export type Sheet = { name: string; rows: string[][]; cut: boolean };
export type Run = { text: string; bold: boolean; italic: boolean; underline: boolean };
export type DocBlock = { kind: "paragraph"; heading: number; listItem: boolean; runs: Run[] } | { kind: "table"; rows: string[][] };

// Elements by local name, so any namespace prefix reads the same.
function kids(parent: Element, name: string): Element[] {
  return Array.from(parent.children).filter((c) => c.localName === name);
}

function kid(parent: Element, name: string): Element | undefined {
  return kids(parent, name)[0];
}

function all(parent: Element | Document, name: string): Element[] {
  return Array.from(parent.getElementsByTagNameNS("*", name));
}

function attr(element: Element, name: string): string | null {
  if (element.hasAttribute(name)) return element.getAttribute(name);
  const found = Array.from(element.attributes).find((a) => a.localName === name);
  return found ? found.value : null;
}

function required(doc: Document | null, missing: string): Document {
  if (!doc) throw new ZipError(missing);
  return doc;
}

// ---------------------------------------------------------------------------
// Spreadsheets

const DATE_FORMAT_IDS = new Set([14, 15, 16, 17, 18, 19, 20, 21, 22, 27, 30, 36, 45, 46, 47, 50, 57]);

/** Whether a number format code shows a date or time: d, m, y, h or s outside quotes, escapes and brackets. */
export function isDateCode(code: string): boolean {
  const bare = code.replace(/"[^"]*"/g, "").replace(/\\./g, "").replace(/\[[^\]]*\]/g, "");
  return /[dmyhs]/i.test(bare);
}

type CellFormat = "date" | "percent" | "number";

function cellFormats(styles: Document | null): CellFormat[] {
  if (!styles) return [];
  const codes = new Map<number, string>();
  for (const f of all(styles, "numFmt")) codes.set(Number(attr(f, "numFmtId")), attr(f, "formatCode") ?? "");
  const xfs = all(styles, "cellXfs")[0];
  if (!xfs) return [];
  return kids(xfs, "xf").map((xf) => {
    const id = Number(attr(xf, "numFmtId") ?? "0");
    const code = codes.get(id) ?? "";
    if (DATE_FORMAT_IDS.has(id) || isDateCode(code)) return "date";
    if (id === 9 || id === 10 || code.includes("%")) return "percent";
    return "number";
  });
}

/** The column index of a cell reference ("A5" → 0, "AA1" → 26); null without letters. */
export function columnOf(reference: string | null): number | null {
  const letters = /^[A-Za-z]+/.exec(reference ?? "")?.[0];
  if (!letters) return null;
  let n = 0;
  for (const ch of letters.toUpperCase()) n = n * 26 + (ch.charCodeAt(0) - 64);
  return n - 1;
}

const DAY_MS = 86_400_000;
const SERIAL_EPOCH = Date.UTC(1899, 11, 30);

/** A cell number as the sheet's format shows it, in the page's locale. */
export function formatCellNumber(value: number, format: CellFormat, locale: string): string {
  if (format === "date") {
    const when = new Date(SERIAL_EPOCH + Math.round(value * DAY_MS));
    const midnight = when.getTime() % DAY_MS === 0;
    return new Intl.DateTimeFormat(locale, { dateStyle: "medium", ...(midnight ? {} : { timeStyle: "short" }), timeZone: "UTC" }).format(when);
  }
  if (format === "percent") return new Intl.NumberFormat(locale, { style: "percent", maximumFractionDigits: 2 }).format(value);
  return new Intl.NumberFormat(locale, { maximumFractionDigits: 6 }).format(value);
}

function texts(element: Element): string {
  return all(element, "t")
    .map((t) => t.textContent ?? "")
    .join("");
}

function hasAncestor(node: Element, name: string, stop: Element): boolean {
  for (let p = node.parentElement; p && p !== stop; p = p.parentElement) if (p.localName === name) return true;
  return false;
}

function sharedStringTexts(element: Element): string {
  return all(element, "t")
    .filter((t) => !hasAncestor(t, "rPh", element))
    .map((t) => t.textContent ?? "")
    .join("");
}

function relationships(doc: Document | null): Map<string, string> {
  const map = new Map<string, string>();
  if (doc) for (const r of all(doc, "Relationship")) map.set(attr(r, "Id") ?? "", attr(r, "Target") ?? "");
  return map;
}

export async function readSheets(zip: ZipArchive, locale: string): Promise<Sheet[]> {
  const workbook = required(await zipXml(zip, "xl/workbook.xml"), "no workbook");
  const rels = relationships(await zipXml(zip, "xl/_rels/workbook.xml.rels"));
  const strings = await zipXml(zip, "xl/sharedStrings.xml");
  const shared = strings ? all(strings, "si").map(sharedStringTexts) : [];
  const formats = cellFormats(await zipXml(zip, "xl/styles.xml"));
  const sheets: Sheet[] = [];
  for (const entry of all(workbook, "sheet")) {
    const state = attr(entry, "state");
    if (state === "hidden" || state === "veryHidden") continue;
    const target = rels.get(attr(entry, "id") ?? "") ?? "";
    const part = target.startsWith("/") ? target.slice(1) : `xl/${target}`;
    const doc = await zipXml(zip, part);
    sheets.push({ name: attr(entry, "name") ?? "", ...(doc ? sheetRows(doc, shared, formats, locale) : { rows: [], cut: false }) });
  }
  return sheets;
}

function cellText(cell: Element, shared: string[], formats: CellFormat[], locale: string): string {
  const type = attr(cell, "t");
  const value = kid(cell, "v")?.textContent ?? "";
  if (type === "s") return shared[Number(value)] ?? "";
  if (type === "inlineStr") {
    const is = kid(cell, "is");
    return is ? texts(is) : "";
  }
  if (type === "str" || type === "e") return value;
  if (type === "b") return value === "1" ? attachmentTextsFor(locale).cellTrue : attachmentTextsFor(locale).cellFalse;
  const number = value.trim() === "" ? NaN : Number(value);
  if (!Number.isFinite(number)) return value;
  return formatCellNumber(number, formats[Number(attr(cell, "s") ?? "0")] ?? "number", locale);
}

function sheetRows(doc: Document, shared: string[], formats: CellFormat[], locale: string): { rows: string[][]; cut: boolean } {
  const rows: string[][] = [];
  let cut = false;
  for (const row of all(doc, "row")) {
    if (rows.length >= MAX_ROWS) {
      cut = true;
      break;
    }
    const cells: string[] = [];
    kids(row, "c").forEach((cell, position) => {
      const column = columnOf(attr(cell, "r")) ?? position;
      if (column >= MAX_COLUMNS) {
        cut = true;
        return;
      }
      while (cells.length < column) cells.push("");
      cells[column] = cellText(cell, shared, formats, locale);
    });
    rows.push(cells);
  }
  while (rows.length > 0 && rows[rows.length - 1].every((c) => c === "")) rows.pop();
  return { rows, cut };
}

// ---------------------------------------------------------------------------
// Documents

const HEADING = /(heading|berschrift|titre|kop)\s*([1-6])/i;

function flagOn(properties: Element | undefined, name: string): boolean {
  const element = properties ? kid(properties, name) : undefined;
  if (!element) return false;
  const value = attr(element, "val");
  return value === null || !["0", "false", "none"].includes(value);
}

function paragraph(p: Element): DocBlock {
  const properties = kid(p, "pPr");
  const style = properties ? attr(kid(properties, "pStyle") ?? p, "val") : null;
  const heading = style ? Number(HEADING.exec(style)?.[2] ?? 0) : 0;
  const runs: Run[] = [];
  for (const r of kids(p, "r")) {
    const rPr = kid(r, "rPr");
    let text = "";
    for (const c of Array.from(r.children)) {
      if (c.localName === "t") text += c.textContent ?? "";
      else if (c.localName === "tab") text += "\t";
      else if (c.localName === "br" || c.localName === "cr") text += "\n";
    }
    runs.push({ text, bold: flagOn(rPr, "b"), italic: flagOn(rPr, "i"), underline: flagOn(rPr, "u") });
  }
  return { kind: "paragraph", heading, listItem: !!properties && !!kid(properties, "numPr"), runs };
}

function paragraphText(p: Element): string {
  const block = paragraph(p);
  return block.kind === "paragraph" ? block.runs.map((r) => r.text).join("") : "";
}

export async function readDocument(zip: ZipArchive): Promise<DocBlock[]> {
  const doc = required(await zipXml(zip, "word/document.xml"), "no document");
  const body = all(doc, "body")[0];
  if (!body) throw new ZipError("no text");
  const blocks: DocBlock[] = [];
  for (const child of Array.from(body.children)) {
    if (child.localName === "p") blocks.push(paragraph(child));
    else if (child.localName === "tbl")
      blocks.push({ kind: "table", rows: kids(child, "tr").map((tr) => kids(tr, "tc").map((tc) => kids(tc, "p").map(paragraphText).join("\n"))) });
  }
  return blocks;
}

// ---------------------------------------------------------------------------
// Presentations

export async function readSlides(zip: ZipArchive): Promise<string[][]> {
  const slides: string[][] = [];
  for (let n = 1; n <= MAX_SLIDES; n++) {
    const doc = await zipXml(zip, `ppt/slides/slide${n}.xml`);
    if (!doc) break;
    slides.push(all(doc, "p").map((p) => texts(p)).filter((text) => text !== ""));
  }
  return slides;
}

export type OfficeView = { kind: "sheet"; sheets: Sheet[] } | { kind: "doc"; blocks: DocBlock[] } | { kind: "slides"; slides: string[][] };

/** The simplified view of an Office file's bytes. */
export async function readOffice(kind: "sheet" | "doc" | "slides", data: Uint8Array, locale: string): Promise<OfficeView> {
  const zip = openZip(data);
  if (kind === "sheet") return { kind, sheets: await readSheets(zip, locale) };
  if (kind === "doc") return { kind, blocks: await readDocument(zip) };
  return { kind, slides: await readSlides(zip) };
}

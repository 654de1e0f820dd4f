import { describe, expect, it } from "vitest";
import { writeZip } from "../../../mail-html/zip";
import { columnOf, isDateCode, readOffice } from "./office";

const date = new Date(2024, 0, 1);
const office = (parts: Record<string, string>) =>
  writeZip(Object.entries(parts).map(([name, text]) => ({ name, data: new TextEncoder().encode(text), date })));

const S = 'xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"';
const W = 'xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"';
const A = 'xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" xmlns:p="http://schemas.openxmlformats.org/presentationml/2006/main"';

function workbook(sheetXml: string, more: Record<string, string> = {}) {
  return office({
    "xl/workbook.xml": `<workbook ${S}><sheets><sheet name="Versteckt" sheetId="1" state="hidden" r:id="rId1"/><sheet name="Zahlen" sheetId="2" r:id="rId2"/></sheets></workbook>`,
    "xl/_rels/workbook.xml.rels": `<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Target="worksheets/sheet1.xml"/><Relationship Id="rId2" Target="/xl/worksheets/sheet2.xml"/></Relationships>`,
    "xl/sharedStrings.xml": `<sst ${S}><si><t>Name</t></si><si><r><t>Mül</t></r><r><t>ler</t></r><rPh><t>ミュラー</t></rPh></si></sst>`,
    "xl/styles.xml": `<styleSheet ${S}><numFmts><numFmt numFmtId="164" formatCode="&quot;Tag&quot; 0"/><numFmt numFmtId="165" formatCode="[Red]0.0%"/></numFmts><cellXfs><xf numFmtId="0"/><xf numFmtId="14"/><xf numFmtId="10"/><xf numFmtId="164"/><xf numFmtId="165"/></cellXfs></styleSheet>`,
    "xl/worksheets/sheet1.xml": `<worksheet ${S}><sheetData><row><c><v>geheim</v></c></row></sheetData></worksheet>`,
    "xl/worksheets/sheet2.xml": `<worksheet ${S}><sheetData>${sheetXml}</sheetData></worksheet>`,
    ...more,
  });
}

describe("spreadsheet preview", () => {
  it.each([
    ["en-GB", ["TRUE", "FALSE"]],
    ["nl-NL", ["WAAR", "ONWAAR"]],
  ])("names truth values in the language of %s", async (locale, cells) => {
    const view = await readOffice("sheet", workbook(`<row><c t="b"><v>1</v></c><c t="b"><v>0</v></c></row>`), locale);
    expect(view.kind === "sheet" ? view.sheets[0].rows[0] : null).toEqual(cells);
  });

  it("skips hidden sheets, places cells by reference and formats by style", async () => {
    const view = await readOffice(
      "sheet",
      workbook(
        `<row r="5"><c r="A5" t="s"><v>0</v></c><c r="C5" t="s"><v>1</v></c></row>` +
          `<row><c s="1"><v>45292</v></c><c s="2"><v>0.5</v></c><c s="3"><v>7</v></c><c s="4"><v>0.123</v></c><c><v>1234.5678901</v></c></row>` +
          `<row><c t="b"><v>1</v></c><c t="b"><v>0</v></c><c t="inlineStr"><is><t>frei</t></is></c><c t="e"><v>#DIV/0!</v></c><c r="CV9"><v>1</v></c><c r="CW9"><v>2</v></c></row>` +
          `<row><c s="1"><v>45292.75</v></c><c><v>abc</v></c></row><row><c><v></v></c></row><row/>`,
      ),
      "de-DE",
    );
    expect(view.kind).toBe("sheet");
    if (view.kind !== "sheet") return;
    expect(view.sheets.map((s) => s.name)).toEqual(["Zahlen"]);
    const [sheet] = view.sheets;
    expect(sheet.cut).toBe(true);
    expect(sheet.rows[0]).toEqual(["Name", "", "Müller"]);
    expect(sheet.rows[1]).toEqual(["01.01.2024", "50\u00a0%", "7", "12,3\u00a0%", "1.234,56789"]);
    expect(sheet.rows[2].slice(0, 4)).toEqual(["WAHR", "FALSCH", "frei", "#DIV/0!"]);
    expect(sheet.rows[2]).toHaveLength(100);
    expect(sheet.rows[3]).toEqual(["01.01.2024, 18:00", "abc"]);
    expect(sheet.rows).toHaveLength(4);
  });

  it("stops at 2,000 rows", async () => {
    const view = await readOffice("sheet", workbook("<row><c><v>1</v></c></row>".repeat(2001)), "de-DE");
    if (view.kind !== "sheet") throw new Error(view.kind);
    expect(view.sheets[0].rows).toHaveLength(2000);
    expect(view.sheets[0].cut).toBe(true);
  });

  it("needs a workbook", async () => {
    await expect(readOffice("sheet", office({ "x.xml": "<x/>" }), "de-DE")).rejects.toThrow("no workbook");
  });

  it.each([
    ["A", 0],
    ["C5", 2],
    ["AA1", 26],
    ["CW7", 100],
    ["5", null],
  ])("column of %j is %j", (reference, column) => {
    expect(columnOf(reference)).toBe(column);
  });

  it.each([
    ["dd.mm.yyyy", true],
    ['"Tag" 0', false],
    ["0\\d", false],
    ["[h]:mm", true],
    ["[Red]0.00", false],
    ["#,##0", false],
  ])("format %j is a date: %j", (code, isDate) => {
    expect(isDateCode(code)).toBe(isDate);
  });
});

describe("document preview", () => {
  it("reads paragraphs, headings, lists, runs and tables", async () => {
    const body =
      `<w:p><w:pPr><w:pStyle w:val="berschrift2"/></w:pPr><w:r><w:t>Titel</w:t></w:r></w:p>` +
      `<w:p><w:r><w:rPr><w:b/><w:i w:val="false"/><w:u w:val="single"/></w:rPr><w:t>fett</w:t><w:tab/><w:t>weiter</w:t><w:br/></w:r></w:p>` +
      `<w:p><w:pPr><w:numPr><w:ilvl w:val="0"/></w:numPr></w:pPr><w:r><w:t>Punkt</w:t></w:r></w:p>` +
      `<w:tbl><w:tr><w:tc><w:p><w:r><w:t>a</w:t></w:r></w:p><w:p><w:r><w:t>b</w:t></w:r></w:p></w:tc><w:tc><w:p/></w:tc></w:tr></w:tbl>`;
    const view = await readOffice("doc", office({ "word/document.xml": `<w:document ${W}><w:body>${body}</w:body></w:document>` }), "de-DE");
    expect(view).toEqual({
      kind: "doc",
      blocks: [
        { kind: "paragraph", heading: 2, listItem: false, runs: [{ text: "Titel", bold: false, italic: false, underline: false }] },
        { kind: "paragraph", heading: 0, listItem: false, runs: [{ text: "fett\tweiter\n", bold: true, italic: false, underline: true }] },
        { kind: "paragraph", heading: 0, listItem: true, runs: [{ text: "Punkt", bold: false, italic: false, underline: false }] },
        { kind: "table", rows: [["a\nb", ""]] },
      ],
    });
  });

  it.each([
    [{ "x.xml": "<x/>" }, "no document"],
    [{ "word/document.xml": `<w:document ${W}/>` }, "no text"],
  ])("refuses %j", async (parts, text) => {
    await expect(readOffice("doc", office(parts), "de-DE")).rejects.toThrow(text);
  });
});

describe("presentation preview", () => {
  it("reads slides in order until the first missing one", async () => {
    const slide = (texts: string[]) => `<p:sld ${A}><p:cSld><p:spTree>${texts.map((t) => `<a:p><a:r><a:t>${t}</a:t></a:r></a:p>`).join("")}</p:spTree></p:cSld></p:sld>`;
    const view = await readOffice(
      "slides",
      office({ "ppt/slides/slide1.xml": slide(["Start", "", "Punkt"]), "ppt/slides/slide2.xml": slide(["Ende"]), "ppt/slides/slide4.xml": slide(["nie"]) }),
      "de-DE",
    );
    expect(view).toEqual({ kind: "slides", slides: [["Start", "Punkt"], ["Ende"]] });
  });
});

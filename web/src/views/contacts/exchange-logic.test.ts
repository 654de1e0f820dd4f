import { describe, expect, it } from "vitest";
import { cleanValue, readContactFile, readCsv, readVcard, unescapeVcard, writeVcard, type SimpleContact } from "./exchange-logic";

const blank: SimpleContact = { name: "", given: "", surname: "", emails: [], phones: [], org: "", title: "", note: "" };

describe("vCard reading", () => {
  it("reads group prefixes, parameters, folded lines, escapes and CR-only line ends", () => {
    const file = [
      "BEGIN:VCARD",
      "VERSION:3.0",
      "N:Berg\\;er;Anna;;;",
      "item1.EMAIL;TYPE=INTERNET,pref:Anna.Berg@Firma.DE",
      "EMAIL:anna.berg@firma.de",
      "email;type=home:kein-adresse",
      "TEL;TYPE=cell:tel:+49 170 1",
      "TEL:",
      "ORG:Firma\\, GmbH;;Einkauf",
      "TITLE:Leiterin",
      "NOTE:erste Zeile\\nzweite",
      "  Zeile mit C:\\\\nicht umgebrochen",
      "PHOTO;ENCODING=b:AAAA",
      "END:VCARD",
    ].join("\r");
    expect(readVcard(file)).toEqual<SimpleContact[]>([
      {
        name: "Anna Berg;er",
        given: "Anna",
        surname: "Berg;er",
        emails: ["anna.berg@firma.de"],
        phones: ["+49 170 1"],
        org: "Firma, GmbH, Einkauf",
        title: "Leiterin",
        note: "erste Zeile\nzweite Zeile mit C:\\nicht umgebrochen",
      },
    ]);
  });

  it("keeps only contacts that end and have a name or address; lines outside are ignored", () => {
    const file = [
      "FN:Draußen",
      "BEGIN:vcard",
      "FN:Ohne Adresse",
      "END: VCARD ",
      "BEGIN:VCARD",
      "TEL:123",
      "END:VCARD",
      "BEGIN:VCARD",
      "EMAIL:nur@adresse.de",
      "END:VCARD",
      "begin:vcard",
      "item2.fn;charset=utf-8:klein geschrieben",
      "end:vcard",
      "BEGIN:VCARD",
      "FN:Ohne Ende",
    ].join("\r\n");
    expect(readVcard(file).map((c) => [c.name, c.emails])).toEqual([
      ["Ohne Adresse", []],
      ["", ["nur@adresse.de"]],
      ["klein geschrieben", []],
    ]);
  });

  it.each<[string, string, Partial<SimpleContact>]>([
    ['a quoted parameter value with ":" and ";"', 'EMAIL;X-LABEL="Büro: Haus 2; Tür";TYPE=work:A@B.DE', { emails: ["a@b.de"] }],
    ['an unclosed quote: the first ":" ends the parameters', 'FN;X="a:b', { name: "b" }],
    ["a name and parameters folded with a tab and a blank", "EM\r\n\tAIL;TY\n PE=work:a@\r\n b.de", { emails: ["a@b.de"] }],
    ["LF, CR and CR LF in one card", "FN:A\nTITLE:T\rNOTE:N", { name: "A", title: "T", note: "N" }],
    ["empty values", "FN:\r\nN:\r\nORG:;;\r\nNOTE:\r\nEMAIL:a@b.de", { emails: ["a@b.de"] }],
    ["escapes in the name's and the organisation's parts", "N:A\\,B\\nC;D\\;E\r\nORG:X\\;Y; Z ", { name: "D;E A,B C", surname: "A,B C", given: "D;E", org: "X;Y, Z" }],
    ["group prefixes and lower-case names", "a.b.tel;TYPE=CELL:TEL:1\r\nitem3.fn:f", { name: "f", phones: ["1"] }],
  ])("reads %s", (_, lines, fields) => {
    expect(readVcard(`BEGIN:VCARD\r\n${lines}\r\nEND:VCARD\r\n`)).toEqual([{ ...blank, ...fields }]);
  });

  it("stops after 5,000 contacts", () => {
    const file = "BEGIN:VCARD\nFN:x\nEND:VCARD\n".repeat(5_003);
    expect(readVcard(file)).toHaveLength(5_000);
  });

  it.each<[string, string]>([
    ["a\\nb", "a\nb"],
    ["a\\\\nb", "a\\nb"],
    ["a\\,b\\;c", "a,b;c"],
    ["a\\xb", "a\\xb"],
  ])("unescapes %j to %j", (value, text) => {
    expect(unescapeVcard(value)).toBe(text);
  });

  it("cleans control characters and cuts values to 500 characters", () => {
    expect(cleanValue(" a\u0001b\u007f ")).toBe("a b");
    const file = `BEGIN:VCARD\nFN:${"x".repeat(600)}\nNOTE:${"y".repeat(600)}\nEND:VCARD\n`;
    const [contact] = readVcard(file);
    expect([contact.name.length, contact.note.length]).toEqual([500, 500]);
  });
});

describe("CSV reading", () => {
  it("reads German columns with ';', a byte-order mark, quotes and a quoted line break", () => {
    const file =
      "\ufeffVorname;Nachname;E-Mail-Adresse;Telefon;Firma;Position;Notizen;E-Mail\r\n" +
      'Anna;Berg;ANNA@firma.de;+49 1;"Firma; GmbH";Leiterin;"Zeile 1\r\nZeile ""2""";zweite@firma.de\r\n' +
      ";;;;;;;\r\n" +
      ";;keine-adresse;5;;;;\r\n" +
      "Bernd;;;;;;\n";
    expect(readCsv(file)).toEqual<SimpleContact[]>([
      { ...blank, name: "Anna Berg", given: "Anna", surname: "Berg", emails: ["anna@firma.de"], phones: ["+49 1"], org: "Firma; GmbH", title: "Leiterin", note: 'Zeile 1\nZeile "2"' },
      { ...blank, name: "Bernd", given: "Bernd" },
    ]);
  });

  it.each<[string, string, string[]]>([
    ["comma with more commas", "Name,E-Mail\nA; B,a@b.de\n", ["A; B"]],
    ["only an address", "name,email\n,A@B.DE\n", ["a@b.de"]],
    ["header only", "Name,E-Mail\n", []],
    ["unknown columns", "x,y\n1,2\n", []],
  ])("%s", (_, file, names) => {
    expect(readCsv(file).map((c) => c.name)).toEqual(names);
  });

  it("reads at most 5,000 data rows", () => {
    expect(readCsv(`Name\n${"x\n".repeat(5_010)}`)).toHaveLength(5_000);
  });

  it("chooses the reader by the file name", () => {
    expect(readContactFile("Kontakte.CSV", "Name\nA\n").map((c) => c.name)).toEqual(["A"]);
    expect(readContactFile("Kontakte.vcf", "Name\nA\n")).toEqual([]);
  });
});

describe("vCard writing", () => {
  it("writes the listed lines with CR LF and escapes", () => {
    const file = writeVcard([
      { ...blank, name: "Berg, Anna", given: "Anna", surname: "Berg", emails: ["a@b.de", "c@d.de"], phones: ["1"], org: "X;Y", note: "a\\b\nc" },
      { ...blank, emails: ["nur@adresse.de"] },
    ]);
    expect(file).toBe(
      [
        "BEGIN:VCARD",
        "VERSION:3.0",
        "FN:Berg\\, Anna",
        "N:Berg;Anna;;;",
        "EMAIL;TYPE=INTERNET:a@b.de",
        "EMAIL;TYPE=INTERNET:c@d.de",
        "TEL:1",
        "ORG:X\\;Y",
        "NOTE:a\\\\b\\nc",
        "END:VCARD",
        "BEGIN:VCARD",
        "VERSION:3.0",
        "FN:nur@adresse.de",
        "N:;;;;",
        "EMAIL;TYPE=INTERNET:nur@adresse.de",
        "END:VCARD",
        "",
      ].join("\r\n"),
    );
  });

  it("reads its own file back unchanged", () => {
    const contacts: SimpleContact[] = [
      { name: "Berg, Anna; \\ Dr.", given: "An,na", surname: "Be;rg\\", emails: ["a@b.de"], phones: ["+49 (30) 1"], org: "A, B; C", title: "T\\n", note: "Zeile 1\nZeile 2, mit ; und \\n" },
      { ...blank, name: "Nur Name" },
    ];
    expect(readVcard(writeVcard(contacts))).toEqual(contacts);
  });
});

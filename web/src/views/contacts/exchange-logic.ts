// Contact files: vCard and CSV read into simple records, records written as a
// vCard 3.0 file. Every value read from a file is cleaned (control characters
// become blanks, trimmed, at most 500 characters).

import { isPlainAddress } from "../compose/checks-logic";

export type SimpleContact = {
  name: string;
  given: string;
  surname: string;
  /** Lower-cased addresses. */
  emails: string[];
  phones: string[];
  org: string;
  title: string;
  note: string;
};

export const MAX_FILE_CONTACTS = 5_000;
const MAX_VALUE = 500;

/** A value read from a file: control characters as blanks, trimmed, cut to 500 characters. */
export function cleanValue(value: string): string {
  const plain = CONTROL.test(value) ? value.replace(CONTROLS, " ") : value;
  return plain.trim().slice(0, MAX_VALUE);
}

// eslint-disable-next-line no-control-regex
const CONTROL = /[\u0000-\u001f\u007f]/;
// eslint-disable-next-line no-control-regex
const CONTROLS = /[\u0000-\u001f\u007f]/g;

/** A note read from a file: like any value, but its line breaks stay. */
export function cleanNote(value: string): string {
  return (
    value
      .replace(/\r\n?/g, "\n")
      // eslint-disable-next-line no-control-regex
      .replace(/[\u0000-\u0009\u000b-\u001f\u007f]/g, " ")
      .trim()
      .slice(0, MAX_VALUE)
  );
}

function emptyContact(): SimpleContact {
  return { name: "", given: "", surname: "", emails: [], phones: [], org: "", title: "", note: "" };
}

/** Undoes vCard escaping in one pass from left to right. */
export function unescapeVcard(value: string): string {
  let at = value.indexOf("\\");
  if (at < 0) return value;
  let out = "";
  let from = 0;
  while (at >= 0 && at + 1 < value.length) {
    const c = value[at + 1];
    if (c === "n" || c === "N") {
      out += value.slice(from, at) + "\n";
      from = at + 2;
    } else if (c === "\\" || c === "," || c === ";") {
      out += value.slice(from, at) + c;
      from = at + 2;
    } else {
      out += value.slice(from, at + 1);
      from = at + 1;
    }
    at = value.indexOf("\\", from);
  }
  return out + value.slice(from);
}

/** Splits at ";" that no backslash escapes; the parts stay escaped. */
function splitUnescaped(value: string): string[] {
  if (!value.includes("\\")) return value.split(";");
  const parts: string[] = [];
  let start = 0;
  for (let i = 0; i < value.length; i++) {
    const c = value.charCodeAt(i);
    if (c === 92) i++;
    else if (c === 59) {
      parts.push(value.slice(start, i));
      start = i + 1;
    }
  }
  parts.push(value.slice(start));
  return parts;
}

function addEmail(contact: SimpleContact, raw: string): void {
  const address = cleanValue(raw).toLowerCase();
  if (isPlainAddress(address) && !contact.emails.includes(address)) contact.emails.push(address);
}

const READ = ["BEGIN", "END", "FN", "N", "EMAIL", "TEL", "ORG", "TITLE", "NOTE"];

/** The read property named by line[start, end) in any case, else "" (without copying the usual upper-case name). */
function propertyName(line: string, start: number, end: number): string {
  let lower = false;
  for (const name of READ) {
    if (name.length !== end - start) continue;
    if (line.startsWith(name, start)) return name;
    lower = true;
  }
  if (!lower) return "";
  const upper = line.slice(start, end).toUpperCase();
  return READ.includes(upper) ? upper : "";
}

/** Contacts of a vCard file, at most 5,000. */
export function readVcard(text: string): SimpleContact[] {
  const out: SimpleContact[] = [];
  let current: SimpleContact | null = null;

  // Gives false once enough contacts are kept.
  // One unfolded line, read up to `end` (a CR of CR LF may follow).
  const handle = (line: string, end: number): boolean => {
    const colon = line.indexOf(":");
    if (colon < 0 || colon >= end) return true;
    const semicolon = line.indexOf(";");
    const nameEnd = semicolon >= 0 && semicolon < colon ? semicolon : colon;
    const dot = nameEnd > 0 ? line.lastIndexOf(".", nameEnd - 1) : -1;
    const property = propertyName(line, dot + 1, nameEnd);
    if (!property) return true;
    const value = line.slice(colon + 1, end);
    if (property === "BEGIN") {
      if (value.trim().toUpperCase() === "VCARD") current = emptyContact();
      return true;
    }
    if (!current) return true;
    switch (property) {
      case "END": {
        if (value.trim().toUpperCase() !== "VCARD") break;
        const c: SimpleContact = current;
        current = null;
        if (!c.name) c.name = [c.given, c.surname].filter((p) => p).join(" ");
        if (c.name || c.emails.length || c.given || c.surname) {
          out.push(c);
          if (out.length >= MAX_FILE_CONTACTS) return false;
        }
        break;
      }
      case "FN":
        current.name = cleanValue(unescapeVcard(value));
        break;
      case "N": {
        const [surname = "", given = ""] = splitUnescaped(value);
        current.surname = cleanValue(unescapeVcard(surname));
        current.given = cleanValue(unescapeVcard(given));
        break;
      }
      case "EMAIL":
        addEmail(current, unescapeVcard(value));
        break;
      case "TEL": {
        const number = cleanValue(unescapeVcard(value).replace(/^tel:/i, ""));
        if (number) current.phones.push(number);
        break;
      }
      case "ORG":
        current.org = cleanValue(
          splitUnescaped(value)
            .map((p) => unescapeVcard(p).trim())
            .filter((p) => p)
            .join(", "),
        );
        break;
      case "TITLE":
        current.title = cleanValue(unescapeVcard(value));
        break;
      case "NOTE":
        current.note = cleanNote(unescapeVcard(value));
        break;
    }
    return true;
  };

  // Line ends CR LF, CR and LF; a line that starts with a blank or tab
  // continues the one before it (without that blank). The text is cut at LF
  // one piece at a time (no list of all lines stays alive while the contacts
  // are built); CRs are found per piece.
  let pending: string | null = null;
  let pendingEnd = 0;
  const feed = (line: string, end: number): boolean => {
    const first = line.charCodeAt(0);
    if ((first === 32 || first === 9) && pending !== null) {
      pending = pending.slice(0, pendingEnd) + line.slice(1, end);
      pendingEnd = pending.length;
      return true;
    }
    const more = pending === null || handle(pending, pendingEnd);
    pending = line;
    pendingEnd = end;
    return more;
  };
  for (let start = 0; start <= text.length; ) {
    let lf = text.indexOf("\n", start);
    if (lf < 0) lf = text.length;
    const piece = text.slice(start, lf);
    start = lf + 1;
    let cr = piece.indexOf("\r");
    let from = 0;
    while (cr >= 0 && cr < piece.length - 1) {
      if (!feed(piece.slice(from, cr), cr - from)) return out;
      from = cr + 1;
      cr = piece.indexOf("\r", from);
    }
    const line = from === 0 ? piece : piece.slice(from);
    if (!feed(line, cr >= 0 ? line.length - 1 : line.length)) return out;
  }
  if (pending !== null) handle(pending, pendingEnd);
  return out;
}

/** The rows of a CSV text (quoted fields with "" and line breaks), rows of empty fields left out. */
export function csvRows(text: string, separator: string): string[][] {
  const rows: string[][] = [];
  let row: string[] = [];
  let field = "";
  let quoted = false;
  const endRow = () => {
    row.push(field);
    field = "";
    if (row.some((f) => f !== "")) rows.push(row);
    row = [];
  };
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (quoted) {
      if (c === '"') {
        if (text[i + 1] === '"') {
          field += '"';
          i++;
        } else {
          quoted = false;
        }
      } else {
        field += c;
      }
    } else if (c === '"') {
      quoted = true;
    } else if (c === separator) {
      row.push(field);
      field = "";
    } else if (c === "\r" || c === "\n") {
      if (c === "\r" && text[i + 1] === "\n") i++;
      endRow();
    } else {
      field += c;
    }
  }
  if (field !== "" || row.length) endRow();
  return rows;
}

const COLUMNS = {
  name: ["name", "full name", "anzeigename", "display name", "vollständiger name"],
  given: ["first name", "vorname", "given name"],
  surname: ["last name", "nachname", "family name"],
  email: ["e-mail address", "e-mail-adresse", "email", "e-mail", "email address", "e-mail 1 - value", "e-mail 1 - wert", "mail"],
  phone: ["phone", "telefon", "mobile phone", "mobiltelefon", "business phone", "telefon geschäftlich", "phone 1 - value", "phone 1 - wert"],
  org: ["company", "firma", "organization", "organisation", "organization 1 - name", "organisation 1 - name"],
  title: ["job title", "position", "titel", "title", "organization 1 - title"],
  note: ["notes", "notizen", "note", "notiz"],
} as const;

function count(text: string, c: string): number {
  return text.split(c).length - 1;
}

/** Contacts of a CSV file: the header names the columns, at most 5,000 rows are read. */
export function readCsv(text: string): SimpleContact[] {
  const body = text.startsWith("\ufeff") ? text.slice(1) : text;
  const firstLine = body.split(/\r\n?|\n/, 1)[0] ?? "";
  const separator = count(firstLine, ";") > count(firstLine, ",") ? ";" : ",";
  const rows = csvRows(body, separator);
  if (rows.length < 2) return [];
  const header = rows[0].map((h) => h.trim().toLowerCase());
  const column = (names: readonly string[]) => header.findIndex((h) => names.includes(h));
  const at = Object.fromEntries(Object.entries(COLUMNS).map(([field, names]) => [field, column(names)])) as Record<keyof typeof COLUMNS, number>;
  const out: SimpleContact[] = [];
  for (const row of rows.slice(1, 1 + MAX_FILE_CONTACTS)) {
    const get = (i: number) => (i >= 0 && i < row.length ? cleanValue(row[i]) : "");
    const email = get(at.email).toLowerCase();
    const address = isPlainAddress(email) ? email : "";
    const given = get(at.given);
    const surname = get(at.surname);
    const name = get(at.name) || [given, surname].filter((p) => p).join(" ");
    if (!name && !address) continue;
    const phone = get(at.phone);
    out.push({
      name: name || address,
      given,
      surname,
      emails: address ? [address] : [],
      phones: phone ? [phone] : [],
      org: get(at.org),
      title: get(at.title),
      note: at.note >= 0 && at.note < row.length ? cleanNote(row[at.note]) : "",
    });
  }
  return out;
}

/** The contacts of a picked file: CSV by its name, else vCard. */
export function readContactFile(name: string, text: string): SimpleContact[] {
  return name.toLowerCase().endsWith(".csv") ? readCsv(text) : readVcard(text);
}

/** A value escaped for a vCard line. */
export function escapeVcard(value: string): string {
  return value.replace(/\\/g, "\\\\").replace(/\r\n|\r|\n/g, "\\n").replace(/,/g, "\\,").replace(/;/g, "\\;");
}

/** A vCard 3.0 file of the records: CR LF lines, not folded, ending in CR LF. */
export function writeVcard(contacts: readonly SimpleContact[]): string {
  const lines: string[] = [];
  for (const c of contacts) {
    lines.push("BEGIN:VCARD", "VERSION:3.0");
    lines.push(`FN:${escapeVcard(c.name || c.emails[0] || "")}`);
    lines.push(`N:${escapeVcard(c.surname)};${escapeVcard(c.given)};;;`);
    for (const e of c.emails) lines.push(`EMAIL;TYPE=INTERNET:${escapeVcard(e)}`);
    for (const p of c.phones) lines.push(`TEL:${escapeVcard(p)}`);
    if (c.org) lines.push(`ORG:${escapeVcard(c.org)}`);
    if (c.title) lines.push(`TITLE:${escapeVcard(c.title)}`);
    if (c.note) lines.push(`NOTE:${escapeVcard(c.note)}`);
    lines.push("END:VCARD");
  }
  return lines.length ? `${lines.join("\r\n")}\r\n` : "";
}

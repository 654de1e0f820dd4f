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
  return cut(trimmed(hasControl(value, false) ? value.replace(CONTROLS, " ") : value));
}

// eslint-disable-next-line no-control-regex
const CONTROLS = /[\u0000-\u001f\u007f]/g;

/** A note read from a file: like any value, but its line breaks stay. */
export function cleanNote(value: string): string {
  if (!hasControl(value, true)) return cut(trimmed(value));
  return cut(
    value
      .replace(/\r\n?/g, "\n")
      // eslint-disable-next-line no-control-regex
      .replace(/[\u0000-\u0009\u000b-\u001f\u007f]/g, " ")
      .trim(),
  );
}

/** Whether the text holds a control character (U+0000 to U+001F, U+007F); with `lineFeeds`, LF does not count. */
function hasControl(value: string, lineFeeds: boolean): boolean {
  for (let i = 0; i < value.length; i++) {
    const c = value.charCodeAt(i);
    if ((c < 32 && !(lineFeeds && c === 10)) || c === 127) return true;
  }
  return false;
}

/** The text trimmed; without a copy or call when both its ends are visible ASCII. */
function trimmed(value: string): string {
  const last = value.length - 1;
  if (last < 0) return value;
  const first = value.charCodeAt(0);
  const end = value.charCodeAt(last);
  return first > 32 && first < 127 && end > 32 && end < 127 ? value : value.trim();
}

/** The text cut to 500 characters. */
function cut(value: string): string {
  return value.length > MAX_VALUE ? value.slice(0, MAX_VALUE) : value;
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

/** The end of the ";"-separated field that starts at `from` (a ";" after a backslash belongs to the field). */
function fieldEnd(value: string, from: number): number {
  for (let i = from; i < value.length; i++) {
    const c = value.charCodeAt(i);
    if (c === 92) i++;
    else if (c === 59) return i;
  }
  return value.length;
}

/** "BEGIN" and "END" name a card when their value, line[start, end), is "VCARD" in any case, blanks around it allowed. */
function namesCard(line: string, start: number, end: number): boolean {
  if (end - start === 5 && line.startsWith("VCARD", start)) return true;
  return line.slice(start, end).trim().toUpperCase() === "VCARD";
}

/** Without a leading "tel:" in any case. */
function withoutTel(value: string): string {
  const plain =
    value.length >= 4 &&
    (value.charCodeAt(0) | 32) === 116 &&
    (value.charCodeAt(1) | 32) === 101 &&
    (value.charCodeAt(2) | 32) === 108 &&
    value.charCodeAt(3) === 58;
  return plain ? value.slice(4) : value;
}

/** The contacts read so far and the card being read. */
type Reading = { out: SimpleContact[]; current: SimpleContact | null };

/** One unfolded line, line[start, end), read into `reading`; gives false once enough contacts are kept. */
function readLine(reading: Reading, line: string, start: number, end: number): boolean {
  // The name ends at the first ";" or ":"; after a ";" come parameters,
  // whose quoted values may hold ":". Without a ":" outside quotes (an
  // unclosed quote) the first ":" ends them.
  let nameEnd = start;
  while (nameEnd < end) {
    const c = line.charCodeAt(nameEnd);
    if (c === 58 || c === 59) break;
    nameEnd++;
  }
  if (nameEnd === end) return true;
  let colon = nameEnd;
  if (line.charCodeAt(nameEnd) === 59) {
    colon = -1;
    let first = -1;
    let quoted = false;
    for (let i = nameEnd + 1; i < end; i++) {
      const c = line.charCodeAt(i);
      if (c === 34) quoted = !quoted;
      else if (c === 58) {
        if (!quoted) {
          colon = i;
          break;
        }
        if (first < 0) first = i;
      }
    }
    if (colon < 0) colon = first;
    if (colon < 0) return true;
  }
  let nameStart = nameEnd;
  while (nameStart > start && line.charCodeAt(nameStart - 1) !== 46) nameStart--;
  const property = propertyName(line, nameStart, nameEnd);
  if (!property) return true;
  if (property === "BEGIN") {
    if (namesCard(line, colon + 1, end)) reading.current = emptyContact();
    return true;
  }
  const current = reading.current;
  if (!current) return true;
  if (property === "END") {
    if (!namesCard(line, colon + 1, end)) return true;
    reading.current = null;
    if (!current.name) current.name = current.given && current.surname ? `${current.given} ${current.surname}` : current.given || current.surname;
    if (current.name || current.emails.length || current.given || current.surname) {
      reading.out.push(current);
      if (reading.out.length >= MAX_FILE_CONTACTS) return false;
    }
    return true;
  }
  const value = line.slice(colon + 1, end);
  switch (property) {
    case "FN":
      current.name = cleanValue(unescapeVcard(value));
      break;
    case "N": {
      const surnameEnd = fieldEnd(value, 0);
      current.surname = cleanValue(unescapeVcard(value.slice(0, surnameEnd)));
      current.given = surnameEnd < value.length ? cleanValue(unescapeVcard(value.slice(surnameEnd + 1, fieldEnd(value, surnameEnd + 1)))) : "";
      break;
    }
    case "EMAIL":
      addEmail(current, unescapeVcard(value));
      break;
    case "TEL": {
      const number = cleanValue(withoutTel(unescapeVcard(value)));
      if (number) current.phones.push(number);
      break;
    }
    case "ORG": {
      let org = "";
      for (let from = 0; from <= value.length; ) {
        const to = fieldEnd(value, from);
        const part = trimmed(unescapeVcard(value.slice(from, to)));
        if (part) org = org ? `${org}, ${part}` : part;
        from = to + 1;
      }
      current.org = cleanValue(org);
      break;
    }
    case "TITLE":
      current.title = cleanValue(unescapeVcard(value));
      break;
    case "NOTE":
      current.note = cleanNote(unescapeVcard(value));
      break;
  }
  return true;
}

/** The ends of a text's physical lines (CR LF, CR or LF); the next CR and LF are each searched once and kept until passed. */
class LineEnds {
  private cr = -1;
  private lf = -1;
  constructor(private readonly text: string) {}

  /** Where the line starting at `from` ends: at its CR or LF, else at the text's end. */
  from(from: number): number {
    if (this.cr < from) {
      this.cr = this.text.indexOf("\r", from);
      if (this.cr < 0) this.cr = this.text.length;
    }
    if (this.lf < from) {
      this.lf = this.text.indexOf("\n", from);
      if (this.lf < 0) this.lf = this.text.length;
    }
    return this.cr < this.lf ? this.cr : this.lf;
  }
}

/** Where the line after the one ending at `end` starts (past the text after its last line). */
function nextLine(text: string, end: number): number {
  return text.charCodeAt(end) === 13 && text.charCodeAt(end + 1) === 10 ? end + 2 : end + 1;
}

/** Whether the line starting at `at` continues the one before it (starts with a blank or tab). */
function continues(text: string, at: number): boolean {
  const c = text.charCodeAt(at);
  return c === 32 || c === 9;
}

/** Contacts of a vCard file, at most 5,000. */
export function readVcard(text: string): SimpleContact[] {
  const reading: Reading = { out: [], current: null };
  const ends = new LineEnds(text);
  // Line ends CR LF, CR and LF; a line that starts with a blank or tab
  // continues the one before it (without that blank). One pass over the
  // text: a line without continuation is read in place, only a folded one is
  // joined into a string of its own.
  for (let start = 0; start <= text.length; ) {
    const end = ends.from(start);
    let next = nextLine(text, end);
    if (continues(text, next)) {
      let line = text.slice(start, end);
      do {
        const to = ends.from(next);
        line += text.slice(next + 1, to);
        next = nextLine(text, to);
      } while (continues(text, next));
      if (!readLine(reading, line, 0, line.length)) break;
    } else if (!readLine(reading, text, start, end)) {
      break;
    }
    start = next;
  }
  return reading.out;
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

// Formatting shared by all views, in the locale of the texts in use.

import { textLocale } from "./texts";

export type Address = { name?: string | null; email: string };

function sameDay(a: Date, b: Date): boolean {
  return a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();
}

/** Today: hours and minutes; this year: day and short month; else day, month and year. */
export function formatListDate(date: Date, now: Date = new Date(), locale: string = textLocale): string {
  if (sameDay(date, now)) {
    return date.toLocaleTimeString(locale, { hour: "2-digit", minute: "2-digit" });
  }
  if (date.getFullYear() === now.getFullYear()) {
    return date.toLocaleDateString(locale, { day: "2-digit", month: "short" });
  }
  return date.toLocaleDateString(locale, { day: "2-digit", month: "2-digit", year: "numeric" });
}

/** A day: day, long month and year ("1. Januar 2027", "1 January 2027"). */
export function formatDay(date: Date, locale: string = textLocale): string {
  return date.toLocaleDateString(locale, { day: "numeric", month: "long", year: "numeric" });
}

/** Short weekday, day, long month, year, hours and minutes. */
export function formatLongDate(date: Date, locale: string = textLocale): string {
  return date.toLocaleString(locale, {
    weekday: "short",
    day: "2-digit",
    month: "long",
    year: "numeric",
    hour: "2-digit",
    minute: "2-digit",
  });
}

/** A byte count in B, KB, MB or GB (units of 1024). */
export function formatSize(bytes: number, locale: string = textLocale): string {
  const number = (value: number, digits: number) =>
    value.toLocaleString(locale, { minimumFractionDigits: digits, maximumFractionDigits: digits });
  if (bytes < 1024) return `${number(bytes, 0)} B`;
  if (bytes < 1024 ** 2) return `${number(Math.round(bytes / 1024), 0)} KB`;
  if (bytes < 1024 ** 3) return `${number(bytes / 1024 ** 2, 1)} MB`;
  const gb = bytes / 1024 ** 3;
  return `${gb >= 10 ? number(Math.round(gb), 0) : number(gb, 1)} GB`;
}

/** Names (or addresses where the name is empty) joined with ", ". */
export function formatAddressList(list: readonly Address[] | null | undefined): string {
  if (!list) return "";
  return list.map((a) => (a.name ? a.name : a.email)).join(", ");
}

/** Splits typed recipients at commas, semicolons and line ends. */
export function parseAddressList(text: string): Address[] {
  const out: Address[] = [];
  for (const raw of text.split(/[,;\r\n]/)) {
    const part = raw.trim();
    if (!part) continue;
    const m = /^(.*)<([^<>]*)>$/.exec(part);
    if (m) {
      let name = m[1].trim();
      if (name.length >= 2 && name.startsWith('"') && name.endsWith('"')) name = name.slice(1, -1).trim();
      out.push(name ? { name, email: m[2].trim() } : { email: m[2].trim() });
    } else {
      out.push({ email: part });
    }
  }
  return out;
}

/** The name worth showing for an address, or undefined. */
export function displayName(address: Address): string | undefined {
  const name = address.name?.trim();
  if (!name || name.toLowerCase() === address.email.toLowerCase()) return undefined;
  return name;
}

/** A simple address test: local part, "@", a domain with a dot inside it. */
export function isMailAddress(text: string): boolean {
  if (/\s/.test(text)) return false;
  const at = text.indexOf("@");
  if (at <= 0 || text.indexOf("@", at + 1) >= 0) return false;
  // The domain needs a dot with text on both sides of it.
  return /[^.]\.[^.]/.test(text.slice(at + 1));
}

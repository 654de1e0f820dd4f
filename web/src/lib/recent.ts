// The recent searches and recently opened mails, at most 8 each, newest first.

import { LOCAL, readLocalJson, writeLocal } from "./storage-keys";

export const RECENT_MAX = 8;

export type RecentMail = { id: string; subject: string; from: string };

function readList(key: string): unknown[] {
  const value = readLocalJson(key);
  return Array.isArray(value) ? value : [];
}

export function recentSearches(): string[] {
  return readList(LOCAL.recentSearches)
    .filter((v): v is string => typeof v === "string" && v.trim() !== "")
    .slice(0, RECENT_MAX);
}

export function addRecentSearch(text: string): void {
  const t = text.trim();
  if (t === "") return;
  const rest = recentSearches().filter((s) => s.toLowerCase() !== t.toLowerCase());
  writeLocal(LOCAL.recentSearches, JSON.stringify([t, ...rest].slice(0, RECENT_MAX)));
}

export function clearRecentSearches(): void {
  writeLocal(LOCAL.recentSearches, null);
}

const isRecentMail = (v: unknown): v is RecentMail => {
  const r = v as Record<string, unknown> | null;
  return !!r && typeof r === "object" && typeof r.id === "string" && r.id !== "" && typeof r.subject === "string" && typeof r.from === "string";
};

export function recentOpened(): RecentMail[] {
  return readList(LOCAL.recentOpened).filter(isRecentMail).slice(0, RECENT_MAX);
}

export function addRecentOpened(mail: RecentMail): void {
  if (!isRecentMail(mail)) return;
  const rest = recentOpened().filter((r) => r.id !== mail.id);
  writeLocal(LOCAL.recentOpened, JSON.stringify([{ id: mail.id, subject: mail.subject, from: mail.from }, ...rest].slice(0, RECENT_MAX)));
}

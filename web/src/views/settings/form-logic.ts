// The settings dialog's own form: the sending identity's display name and the
// automatic replies of the server account. Built from the server's replies,
// merged with what the user typed while a reload ran, checked and written
// back as the `vacation` member of the mail settings.

import { htmlToText, outgoingParagraphs } from "../../mail-html/html-conversions";
import { outgoingDocument, textToHtml } from "../../mail-html/text";
import { settingsTexts } from "./texts";

export type SettingsForm = {
  name: string;
  vacEnabled: boolean;
  vacTimed: boolean;
  vacFromDay: string;
  vacFromTime: string;
  vacToDay: string;
  vacToTime: string;
  vacSubject: string;
  vacBody: string;
  vacExternalMode: "all" | "none";
  vacExternalBody: string;
  vacDecline: boolean;
};

/** What stands in while nothing is loaded. */
export const EMPTY_FORM: SettingsForm = {
  name: "",
  vacEnabled: false,
  vacTimed: false,
  vacFromDay: "",
  vacFromTime: "",
  vacToDay: "",
  vacToTime: "",
  vacSubject: "",
  vacBody: "",
  vacExternalMode: "all",
  vacExternalBody: "",
  vacDecline: false,
};


/** The `vacation` member as the server gives and takes it. */
export type Vacation = {
  enabled: boolean;
  from: string | null;
  to: string | null;
  subject: string;
  text: string;
  html: string | null;
  externalMode: "all" | "none";
  externalText: string | null;
  externalHtml: string | null;
  declineInvites: boolean;
};

const two = (n: number) => String(n).padStart(2, "0");
const dayOf = (d: Date) => `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}`;
const timeOf = (d: Date) => `${two(d.getHours())}:${two(d.getMinutes())}`;
const text = (v: unknown) => (typeof v === "string" ? v : "");

/** The period offered when none is stored: tomorrow 08:00 until today + 8 days 17:00. */
export function defaultPeriod(now: Date): Pick<SettingsForm, "vacFromDay" | "vacFromTime" | "vacToDay" | "vacToTime"> {
  const from = new Date(now.getFullYear(), now.getMonth(), now.getDate() + 1, 8, 0);
  const to = new Date(now.getFullYear(), now.getMonth(), now.getDate() + 8, 17, 0);
  return { vacFromDay: dayOf(from), vacFromTime: timeOf(from), vacToDay: dayOf(to), vacToTime: timeOf(to) };
}

function instant(value: unknown): Date | null {
  if (typeof value !== "string" || value === "") return null;
  const date = new Date(value);
  return Number.isNaN(date.getTime()) ? null : date;
}

/** A rich text from the reply: its HTML, else its text as paragraphs. */
function richText(html: unknown, plain: unknown): string {
  if (typeof html === "string" && html !== "") return html;
  return typeof plain === "string" && plain !== "" ? textToHtml(plain) : "";
}

/** The form from the identity's name and the mail settings' `vacation` member. */
export function formFromServer(name: string, vacation: unknown, now: Date): SettingsForm {
  const v = vacation !== null && typeof vacation === "object" ? (vacation as Record<string, unknown>) : {};
  const from = instant(v.from);
  const to = instant(v.to);
  const period = defaultPeriod(now);
  return {
    name,
    vacEnabled: v.enabled === true,
    vacTimed: from !== null || to !== null,
    vacFromDay: from ? dayOf(from) : period.vacFromDay,
    vacFromTime: from ? timeOf(from) : period.vacFromTime,
    vacToDay: to ? dayOf(to) : period.vacToDay,
    vacToTime: to ? timeOf(to) : period.vacToTime,
    vacSubject: text(v.subject),
    vacBody: richText(v.html, v.text),
    vacExternalMode: v.externalMode === "none" ? "none" : "all",
    vacExternalBody: richText(v.externalHtml, v.externalText),
    vacDecline: v.declineInvites === true,
  };
}

/**
 * The form after a reload: every member the user changed in the shown form
 * (compared by JSON text with the form it was shown from) keeps the user's
 * value, the rest comes from the reload. Without a shown form the reload
 * replaces it.
 */
export function mergeReloaded(shown: SettingsForm, shownFrom: SettingsForm | null, reloaded: SettingsForm): SettingsForm {
  if (shownFrom === null) return reloaded;
  const out: Record<string, unknown> = { ...reloaded };
  for (const key of Object.keys(reloaded) as (keyof SettingsForm)[]) {
    if (JSON.stringify(shown[key]) !== JSON.stringify(shownFrom[key])) out[key] = shown[key];
  }
  return out as SettingsForm;
}

/** Whether the form differs from its saved reference. */
export function formDirty(form: SettingsForm, saved: SettingsForm): boolean {
  return JSON.stringify(form) !== JSON.stringify(saved);
}

/** A local day and time (YYYY-MM-DD, HH:MM) as a UTC instant without milliseconds; null when not a valid time. */
export function utcInstant(day: string, time: string): string | null {
  const d = /^(\d{4})-(\d{2})-(\d{2})$/.exec(day);
  const t = /^(\d{2}):(\d{2})$/.exec(time);
  if (!d || !t) return null;
  const date = new Date(Number(d[1]), Number(d[2]) - 1, Number(d[3]), Number(t[1]), Number(t[2]));
  return Number.isNaN(date.getTime()) ? null : date.toISOString().replace(/\.\d{3}Z$/, "Z");
}

/** Why the form cannot be saved (the tab to open and the text), or null. */
export function formProblem(form: SettingsForm): { tab: "vacation"; text: string } | null {
  if (form.vacEnabled && htmlToText(form.vacBody).trim() === "") return { tab: "vacation", text: settingsTexts().vacation.textMissing };
  if (form.vacTimed) {
    const from = utcInstant(form.vacFromDay, form.vacFromTime);
    const to = utcInstant(form.vacToDay, form.vacToTime);
    if (from === null || to === null || Date.parse(to) <= Date.parse(from)) return { tab: "vacation", text: settingsTexts().vacation.endBeforeStart };
  }
  return null;
}

/** A reply's plain text and its outgoing HTML document (none without text). */
function replyParts(html: string): { text: string; html: string | null } {
  const plain = htmlToText(html);
  return { text: plain, html: plain.trim() === "" ? null : outgoingDocument(outgoingParagraphs(html)) };
}

/** The `vacation` member written on saving. */
export function vacationPayload(form: SettingsForm): Vacation {
  const inside = replyParts(form.vacBody);
  const outside = form.vacExternalMode === "all" ? replyParts(form.vacExternalBody) : null;
  const external = outside !== null && outside.text.trim() !== "" ? outside : null;
  return {
    enabled: form.vacEnabled,
    from: form.vacTimed ? utcInstant(form.vacFromDay, form.vacFromTime) : null,
    to: form.vacTimed ? utcInstant(form.vacToDay, form.vacToTime) : null,
    subject: form.vacSubject.trim(),
    text: inside.text,
    html: inside.html,
    externalMode: form.vacExternalMode,
    externalText: external?.text ?? null,
    externalHtml: external?.html ?? null,
    declineInvites: form.vacDecline,
  };
}

export type FormIdentity = { id: string; name: string; email: string };

/** The sending identity of the form: the one with the user's address, else the first; null without any. */
export function pickIdentity(list: unknown, user: string): FormIdentity | null {
  const all = (Array.isArray(list) ? list : [])
    .filter((i): i is Record<string, unknown> => i !== null && typeof i === "object" && typeof (i as { id?: unknown }).id === "string")
    .map((i) => ({ id: i.id as string, name: text(i.name), email: text(i.email) }));
  return all.find((i) => i.email.toLowerCase() === user.toLowerCase()) ?? all[0] ?? null;
}

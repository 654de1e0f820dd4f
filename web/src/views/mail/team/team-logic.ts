// Team work in a shared mailbox, built from plain JMAP data: assignment, done
// and "answering right now" live in keywords of the mail, internal notes are
// mails of a hidden mailbox of that account. No DOM.

import type { JmapCallTriple, JmapResults } from "../../../lib/api";
import type { Address } from "../../../lib/texts/format";
import { TEAM_NOTES } from "../mailboxes";
import { fillPlaceholders } from "../../../lib/texts/texts";
import { teamTexts, type TeamTexts } from "./texts";

export const DONE = "qm-team-done";
export const ASSIGN_PREFIX = "qm-assign-";
export const TYPING_PREFIX = "qm-typing-";
export const NOTE_PREFIX = "qm-note-";
/** A typing mark older than this many minutes is stale. */
export const TYPING_MINUTES = 10;
export const NOTE_MAX = 1000;

type Keywords = Readonly<Record<string, boolean>> | null | undefined;

/** The lower-case hex of the UTF-8 bytes of the trimmed, lower-cased address. */
export function addressHex(address: string): string {
  return Array.from(new TextEncoder().encode(address.trim().toLowerCase()), (b) => b.toString(16).padStart(2, "0")).join("");
}

const strictUtf8 = new TextDecoder("utf-8", { fatal: true });

/** The address a hex part of a keyword names: pairs of hex digits forming valid UTF-8 with an "@", else null. */
export function hexAddress(hex: string): string | null {
  if (!/^(?:[0-9a-f]{2})+$/i.test(hex)) return null;
  const bytes = new Uint8Array(hex.length / 2);
  for (let i = 0; i < bytes.length; i++) bytes[i] = parseInt(hex.slice(i * 2, i * 2 + 2), 16);
  let text: string;
  try {
    text = strictUtf8.decode(bytes);
  } catch {
    return null;
  }
  return text.includes("@") ? text : null;
}

export function minuteOf(ms: number): number {
  return Math.floor(ms / 60_000);
}

export function assignKeyword(address: string): string {
  return ASSIGN_PREFIX + addressHex(address);
}

export function typingKeyword(address: string, nowMs: number): string {
  return `${TYPING_PREFIX}${minuteOf(nowMs)}-${addressHex(address)}`;
}

export function noteKeyword(mailId: string): string {
  return NOTE_PREFIX + mailId.toLowerCase();
}

/** The addresses a mail is assigned to (normally one). */
export function assignees(keywords: Keywords): string[] {
  return Object.keys(keywords ?? {})
    .filter((k) => k.startsWith(ASSIGN_PREFIX) && keywords?.[k])
    .flatMap((k) => hexAddress(k.slice(ASSIGN_PREFIX.length)) ?? []);
}

/** The other people answering the mail right now: typing marks at most 10 minutes old, without the user. */
export function typingOthers(keywords: Keywords, user: string, nowMs: number): string[] {
  const me = user.trim().toLowerCase();
  const now = minuteOf(nowMs);
  const found: string[] = [];
  for (const k of Object.keys(keywords ?? {})) {
    if (!k.startsWith(TYPING_PREFIX) || !keywords?.[k]) continue;
    const m = /^(\d+)-(.*)$/.exec(k.slice(TYPING_PREFIX.length));
    if (!m) continue;
    const address = hexAddress(m[2]);
    if (!address || address === me || now - Number(m[1]) > TYPING_MINUTES) continue;
    if (!found.includes(address)) found.push(address);
  }
  return found;
}

/** The state line of the team panel. */
export function assignmentText(keywords: Keywords, user: string, t: TeamTexts = teamTexts()): string {
  const who = assignees(keywords)[0];
  if (!who) return t.unassigned;
  return fillPlaceholders(t.assignedTo, { name: who === user.trim().toLowerCase() ? t.you : who });
}

/** What a list row of a shared mail shows: done, else the assignee, else nothing. */
export function rowTeamMark(keywords: Keywords, t: TeamTexts = teamTexts()): string | null {
  if (keywords?.[DONE]) return t.done;
  return assignees(keywords)[0] ?? null;
}

/** "Mir zuweisen": every assignment removed, the user's set. */
export function assignPatch(keywords: Keywords, user: string): Record<string, true | null> {
  const patch: Record<string, true | null> = {};
  for (const k of Object.keys(keywords ?? {})) if (k.startsWith(ASSIGN_PREFIX)) patch[`keywords/${k}`] = null;
  patch[`keywords/${assignKeyword(user)}`] = true;
  return patch;
}

/** The keywords after a patch of "keywords/…" entries. */
export function patchedKeywords(keywords: Keywords, patch: Readonly<Record<string, true | null>>): Record<string, boolean> {
  const next: Record<string, boolean> = { ...(keywords ?? {}) };
  for (const [path, value] of Object.entries(patch)) {
    const k = path.slice("keywords/".length);
    if (value) next[k] = true;
    else delete next[k];
  }
  return next;
}

export function keywordCall(mailId: string, patch: Readonly<Record<string, true | null>>): JmapCallTriple {
  return ["Email/set", { update: { [mailId]: patch } }, "u"];
}

/** Whether the keyword update of `keywordCall` went through. */
export function wasUpdated(results: JmapResults, mailId: string): boolean {
  const updated = results.get("u")?.args.updated as Record<string, unknown> | null | undefined;
  return !!updated && mailId in updated;
}

// ---------------------------------------------------------------------------
// Notes

export type Note = { id: string; from?: Address[] | null; preview?: string | null; receivedAt: string };

export function notesBoxCall(): JmapCallTriple {
  return ["Mailbox/query", { filter: { name: TEAM_NOTES } }, "b"];
}

/** The notes mailbox a `notesBoxCall` found, else null. */
export function foundBox(results: JmapResults): string | null {
  const ids = results.get("b")?.args.ids;
  return Array.isArray(ids) && typeof ids[0] === "string" ? ids[0] : null;
}

export function notesCalls(boxId: string, mailId: string): JmapCallTriple[] {
  return [
    ["Email/query", { filter: { inMailbox: boxId, hasKeyword: noteKeyword(mailId) }, sort: [{ property: "receivedAt", isAscending: true }], limit: 50 }, "q"],
    ["Email/get", { "#ids": { resultOf: "q", name: "Email/query", path: "/ids" }, properties: ["id", "from", "preview", "receivedAt"] }, "g"],
  ];
}

export function createBoxCall(): JmapCallTriple {
  return ["Mailbox/set", { create: { n: { name: TEAM_NOTES, isSubscribed: false } } }, "m"];
}

export type Me = { name?: string | null; email: string };

export function createNoteCall(boxId: string, mailId: string, me: Me, note: string): JmapCallTriple {
  return [
    "Email/set",
    {
      create: {
        n: {
          mailboxIds: { [boxId]: true },
          keywords: { $seen: true, [noteKeyword(mailId)]: true },
          from: [{ name: me.name ?? null, email: me.email }],
          subject: teamTexts().noteSubject,
          textBody: [{ partId: "t", type: "text/plain" }],
          bodyValues: { t: { value: note.slice(0, NOTE_MAX) } },
        },
      },
    },
    "c",
  ];
}

/** The id a "create n" of a set call answered with, or its set error. */
export function createdId(results: JmapResults, callId: string): { id: string } | { error: { type?: unknown } | null } {
  const args = results.get(callId)?.args;
  const made = (args?.created as Record<string, { id?: unknown }> | null | undefined)?.n;
  if (made && typeof made.id === "string") return { id: made.id };
  const error = (args?.notCreated as Record<string, { type?: unknown }> | null | undefined)?.n;
  return { error: error ?? null };
}

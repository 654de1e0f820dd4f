// The checks a mail passes before it is sent, in their order. No DOM: the
// composer turns a result into an error line or a confirmation.

import { fillPlaceholders } from "../../lib/texts/texts";
import { COMPOSE_TEXTS, composeTexts, type ComposeTexts } from "./texts";

export type SendCheck =
  | { kind: "error"; text: string }
  | { kind: "confirm"; what: "subject"; title: string; text: string; action: string }
  | { kind: "confirm"; what: "attachment"; title: string; text: string; action: string; second: string };

/** Something without blanks and "@", one "@", then a domain with a dot that has text on both sides. */
export function isPlainAddress(address: string): boolean {
  return /^[^\s@]+@[^\s@.]+(?:\.[^\s@.]+)+$/.test(address);
}

/** The words of every language: a mail may be written in another language than the page's. */
const ATTACHMENT_WORDS = [...new Set(Object.values(COMPOSE_TEXTS).flatMap((t) => t.checks.attachmentWords.split(",").map((w) => w.trim().toLowerCase())))];
const ATTACHMENT_PATTERN = new RegExp(`(?<!\\p{L})(?:${ATTACHMENT_WORDS.map((w) => w.replace(/ /g, "\\s+")).join("|")})(?!\\p{L})`, "iu");

/** True when the text names an attachment as a whole word (not inside other letters). */
export function mentionsAttachment(text: string): boolean {
  return ATTACHMENT_PATTERN.test(text.normalize("NFC"));
}

export type CheckInput = {
  to: readonly string[];
  cc: readonly string[];
  bcc: readonly string[];
  subject: string;
  bodyText: string;
  attachmentCount: number;
  bigFileCount: number;
  /** Checks already confirmed by the user in this send attempt. */
  confirmed?: ReadonlySet<string>;
};

/** The first check that does not pass, or null when the mail may go. */
export function firstFailingCheck(input: CheckInput, t: ComposeTexts = composeTexts()): SendCheck | null {
  const c = t.checks;
  const all = [...input.to, ...input.cc, ...input.bcc];
  if (all.length === 0) return { kind: "error", text: c.noRecipient };
  const bad = all.find((a) => !isPlainAddress(a));
  if (bad !== undefined) return { kind: "error", text: fillPlaceholders(c.badAddress, { address: bad }) };
  const confirmed = input.confirmed ?? new Set();
  if (input.subject.trim() === "" && !confirmed.has("subject")) {
    return { kind: "confirm", what: "subject", title: c.noSubjectTitle, text: c.noSubjectText, action: c.noSubjectAction };
  }
  if (input.attachmentCount === 0 && input.bigFileCount === 0 && !confirmed.has("attachment") && mentionsAttachment(input.bodyText)) {
    return {
      kind: "confirm",
      what: "attachment",
      title: c.attachmentTitle,
      text: c.attachmentText,
      action: c.attachmentAction,
      second: c.attachmentSecond,
    };
  }
  return null;
}

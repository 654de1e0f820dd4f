// The checks a mail passes before it is sent, in their order. No DOM: the
// composer turns a result into an error line or a confirmation.

export type SendCheck =
  | { kind: "error"; text: string }
  | { kind: "confirm"; what: "subject"; title: "Ohne Betreff senden"; text: "Die Mail hat keinen Betreff."; action: "Senden" }
  | {
      kind: "confirm";
      what: "attachment";
      title: "Anhang vergessen?";
      text: "Im Text steht „anbei“ oder „im Anhang“, aber es ist keine Datei angehängt.";
      action: "Trotzdem senden";
      second: "Datei anhängen";
    };

/** Something without blanks and "@", one "@", then a domain with a dot that has text on both sides. */
export function isPlainAddress(address: string): boolean {
  return /^[^\s@]+@[^\s@.]+(?:\.[^\s@.]+)+$/.test(address);
}

const ATTACHMENT_WORDS = ["anbei", "im anhang", "angehängt", "anhängend", "beigefügt", "attached", "attachment", "bijgevoegd", "in de bijlage"];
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
export function firstFailingCheck(input: CheckInput): SendCheck | null {
  const all = [...input.to, ...input.cc, ...input.bcc];
  if (all.length === 0) return { kind: "error", text: "Bitte mindestens einen Empfänger angeben." };
  const bad = all.find((a) => !isPlainAddress(a));
  if (bad !== undefined) return { kind: "error", text: `Ungültige Adresse: ${bad}` };
  const confirmed = input.confirmed ?? new Set();
  if (input.subject.trim() === "" && !confirmed.has("subject")) {
    return { kind: "confirm", what: "subject", title: "Ohne Betreff senden", text: "Die Mail hat keinen Betreff.", action: "Senden" };
  }
  if (input.attachmentCount === 0 && input.bigFileCount === 0 && !confirmed.has("attachment") && mentionsAttachment(input.bodyText)) {
    return {
      kind: "confirm",
      what: "attachment",
      title: "Anhang vergessen?",
      text: "Im Text steht „anbei“ oder „im Anhang“, aber es ist keine Datei angehängt.",
      action: "Trotzdem senden",
      second: "Datei anhängen",
    };
  }
  return null;
}

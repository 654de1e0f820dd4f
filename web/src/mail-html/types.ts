// Shapes shared by the mail frame, the HTML check and the conversions.

/** The HTML check's verdict: null when the HTML is fine to parse. */
export type Verdict = null | "deep" | "tags" | "fail" | "timeout";

/** Bounds of the HTML check: nesting depth below body, element count, summed depth. */
export type Limits = { depth: number; tags: number; work: number };

/** An inline part of a mail, found by its content id. */
export type InlinePart = {
  cid: string;
  blobId: string;
  type: string;
  name?: string | null;
  /** A data address; opened security views and message files carry their images so. */
  data?: string;
};

/** What the document build turns into the frame's document. */
export type MailBody = {
  html: string | null;
  text: string;
  inline?: readonly InlinePart[];
  accountId?: string | null;
};

export type BuiltDocument = {
  /** The whole document text for `srcDoc`. */
  doc: string;
  /** Remote items held back (images, style sheet addresses, backgrounds). */
  blocked: number;
  /** The verdict that forced the plain text view, else null. */
  simplified: Verdict;
  /** Whether the dark recolouring was applied. */
  dark: boolean;
};

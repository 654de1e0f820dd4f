// What a composer opens with: the compose request of replies, forwards,
// drafts, mailto links and requests from outside the page. No DOM.

import type { Attachment, ComposeOptions } from "./email-logic";
import type { InlinePart } from "./inline-images-logic";
import type { Address } from "./reply-logic";
import { secureFromHeaders } from "./secure/levels-logic";

export type ComposeRequest = {
  to: Address[];
  cc: Address[];
  bcc: Address[];
  subject: string;
  html: string;
  /** Whether the composer adds the signature. */
  signature: boolean;
  quote?: { html: string; text: string };
  /**
   * A quote made once the composer shows (the HTML check of a large mail
   * takes a while): the body is editable at once, saving and sending wait for it.
   */
  quoteLater?: () => Promise<{ html: string; text: string }>;
  inline?: InlinePart[];
  files?: Attachment[];
  inReplyTo?: string[];
  references?: string[];
  replyToEmailId?: string;
  forwardOfEmailId?: string;
  draftEmailId?: string;
  options?: ComposeOptions;
  /** The company signature block a draft carried. */
  companySignature?: { html: string; parts: InlinePart[] };
  fromOutside?: boolean;
  /** Opens the file request dialog at once. */
  askFiles?: boolean;
  /** Opens the attach menu with the big-file path at once. */
  bigFile?: boolean;
};

export function emptyRequest(): ComposeRequest {
  return { to: [], cc: [], bcc: [], subject: "", html: "", signature: true };
}

/** The kind of mail a request starts, for the signature defaults. */
export function requestKind(request: ComposeRequest): "new" | "reply" | "forward" {
  return request.replyToEmailId ? "reply" : request.forwardOfEmailId ? "forward" : "new";
}

/** The options written into a draft's headers, read back. */
export function optionsFromHeaders(headers: Record<string, unknown>): ComposeOptions {
  const text = (name: string) => {
    const v = headers[`header:${name}:asText`];
    return typeof v === "string" ? v.trim().toLowerCase() : "";
  };
  const importance = text("Importance");
  const priority = text("X-Priority");
  const sensitivity = text("Sensitivity");
  const disclaimer = headers["header:X-Quelmar-Disclaimer:asText"];
  const receipt = headers["header:Disposition-Notification-To:asAddresses"];
  const confidential = sensitivity === "company-confidential";
  return {
    importance: importance === "high" || priority.startsWith("1") ? "high" : importance === "low" || priority.startsWith("5") ? "low" : "normal",
    sensitivity: sensitivity === "personal" ? "personal" : sensitivity === "private" ? "private" : confidential ? "confidential" : "normal",
    readReceipt: Array.isArray(receipt) && receipt.length > 0,
    deliveryReceipt: text("X-Quelmar-Delivery-Receipt") === "1",
    ...secureFromHeaders(headers, confidential),
    ...(typeof disclaimer === "string" && disclaimer.trim() ? { disclaimer: disclaimer.trim() } : {}),
  };
}

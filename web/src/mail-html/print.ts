// Printing a mail (also the way to a PDF): its document built light without
// remote content, a header block of subject and header rows on top, in an
// off-screen frame that prints itself once loaded.

import { check } from "./check";
import { buildDocument } from "./document";
import { isShownInFull } from "./mail-frame";
import { escapeHtml } from "./text";
import type { MailBody } from "./types";

export const PRINT_FRAME_ID = "qm-print";

export type PrintInput = MailBody & {
  subject: string;
  /** Header rows in order, e.g. "Von", "An", "Cc" (when present), "Datum". */
  rows: readonly { label: string; value: string }[];
};

/** The printed document: the light frame document with the header block right after the body tag. */
export async function printDocument(input: PrintInput): Promise<string> {
  const verdict = input.html ? await check(input.html, isShownInFull(input.html)) : null;
  const built = buildDocument(input, { showRemote: false, verdict, dark: false });
  const header =
    '<div style="margin:0 0 16px;padding:0 0 12px;border-bottom:1px solid #d8dbe8">' +
    `<div style="font-size:18px;font-weight:bold;margin:0 0 8px">${escapeHtml(input.subject)}</div>` +
    input.rows.map((row) => `<div style="font-size:13px"><b>${escapeHtml(row.label)}:</b> ${escapeHtml(row.value)}</div>`).join("") +
    "</div>";
  return built.doc.replace(/<body[^>]*>/, (tag) => tag + header);
}

/** Prints the mail through an off-screen frame; an earlier print frame goes first. */
export async function printMail(input: PrintInput): Promise<void> {
  const doc = await printDocument(input);
  document.getElementById(PRINT_FRAME_ID)?.remove();
  const frame = document.createElement("iframe");
  frame.id = PRINT_FRAME_ID;
  frame.setAttribute("sandbox", "allow-same-origin allow-modals");
  frame.setAttribute("aria-hidden", "true");
  frame.tabIndex = -1;
  frame.style.cssText = "position:fixed;left:-10000px;top:-10000px;width:800px;height:600px;border:0";
  frame.addEventListener("load", () => frame.contentWindow?.print(), { once: true });
  frame.srcdoc = doc;
  document.body.append(frame);
}

// Conversions between text and HTML that need no document.

const ESCAPES: Record<string, string> = { "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;" };

/** Text made safe to stand in HTML text and attribute values. */
export function escapeHtml(text: string): string {
  return text.replace(/[&<>"']/g, (c) => ESCAPES[c]);
}

/** Plain text as HTML: one paragraph per line. */
export function textToHtml(text: string): string {
  return text
    .replace(/\r\n?/g, "\n")
    .split("\n")
    .map((line) => `<p>${escapeHtml(line)}</p>`)
    .join("");
}

/** The pre-wrapped text block that stands in for HTML too complex to parse. */
export function preWrapHtml(text: string): string {
  return `<div style="white-space:pre-wrap">${escapeHtml(text)}</div>`;
}

/** An outgoing mail's HTML body as a whole document with the house font. */
export function outgoingDocument(body: string): string {
  return (
    `<!DOCTYPE html><html><head><meta charset="utf-8"></head><body><div style="font-family:'Segoe UI',Arial,Helvetica,sans-serif;font-size:14px;line-height:1.5;color:#1b1f2e">` +
    body +
    "</div></body></html>"
  );
}

/** The block that carries a quoted mail under a reply: its header line, then the quoted body. */
export function quoteBlock(header: string, quotedBody: string): string {
  return (
    `<div data-qm-quote="1" style="line-height:normal"><hr style="border:none;border-top:1px solid #d8dbe8;margin:16px 0 8px"><p style="margin:0 0 12px">` +
    header +
    "</p>" +
    quotedBody +
    "</div>"
  );
}

// Mail HTML for every view that shows or writes mail: the sandboxed frame, the
// HTML check, the conversions between HTML and text, and the DOM-free helpers
// for downloads (ZIP) and opened message files (header neutralisation).

export { MailFrame, MAIL_FRAME_SANDBOX, usePageDark, isShownInFull, type MailFrameProps } from "./mail-frame";
export { buildDocument, plainTextOf, plainViewHtml, LIGHT_FRAME, DARK_FRAME, FILE_LINK_TARGET, type BuildOptions } from "./document";
export { check, cachedResult, markFine, MAX_CHECKED, warmCheck } from "./check";
export { printMail, printDocument, type PrintInput } from "./print";
export {
  sanitizeHtml,
  htmlToText,
  cachedSafeHtml,
  cachedSafeText,
  outgoingParagraphs,
  splitQuote,
  quoteAsText,
  pasteCleanup,
  inlineStyleRules,
} from "./html-conversions";
export { tooComplex, scannerText, scanHtml, normaliseHtml, DEFAULT_LIMITS } from "./scanner";
export { escapeHtml, textToHtml, preWrapHtml, outgoingDocument, quoteBlock } from "./text";
export { writeZip, crc32, type ZipFile } from "./zip";
export { neutraliseHeaders, neutraliseMail } from "./neutralise";
export type { Verdict, Limits, InlinePart, MailBody, BuiltDocument } from "./types";

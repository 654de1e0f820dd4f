// Names, kinds and badges of attachments: what a chip shows, what a preview
// can do with it and what a saved file or ZIP entry is called.

import { attachmentTexts, type AttachmentTexts } from "./texts";

/** One attachment of an opened mail. */
export type AttachmentItem = { blobId: string; name: string | null; type: string | null; size: number; partId: string | null };

/** How an attachment can be previewed in the page. */
export type PreviewKind = "image" | "pdf" | "sheet" | "doc" | "slides" | "text";

const SHEET_TYPE = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";
const DOC_TYPE = "application/vnd.openxmlformats-officedocument.wordprocessingml.document";
const SLIDES_TYPE = "application/vnd.openxmlformats-officedocument.presentationml.presentation";

const IMAGE_TYPES = ["image/png", "image/jpeg", "image/jpg", "image/gif", "image/webp"];
const IMAGE_BY_EXTENSION: Record<string, string> = { png: "image/png", jpg: "image/jpeg", jpeg: "image/jpeg", gif: "image/gif", webp: "image/webp" };

function mediaType(type: string | null | undefined): string {
  return (type ?? "").split(";")[0].trim().toLowerCase();
}

/** The extension after the last "." of the name, lower-cased ("" without one). */
export function extensionOf(name: string | null | undefined): string {
  const text = name ?? "";
  const dot = text.lastIndexOf(".");
  return dot >= 0 ? text.slice(dot + 1).toLowerCase() : "";
}

function isOctet(type: string): boolean {
  return type === "" || type === "application/octet-stream";
}

/** An attached mail: message/rfc822, or an untyped part whose name ends ".eml". */
export function isAttachedMail(item: Pick<AttachmentItem, "name" | "type">): boolean {
  const type = mediaType(item.type);
  return type === "message/rfc822" || (isOctet(type) && (item.name ?? "").toLowerCase().endsWith(".eml"));
}

/** The name shown and saved for an attachment. */
export function attachmentName(item: Pick<AttachmentItem, "name" | "type">, t: AttachmentTexts = attachmentTexts()): string {
  if (item.name) return item.name;
  if (isAttachedMail(item)) return t.attachedMail;
  if (mediaType(item.type) === "text/rfc822-headers") return t.attachedHeaders;
  return t.attachment;
}

/** The preview of an attachment and the type its bytes are shown as; null when none is offered. */
export function previewOf(item: Pick<AttachmentItem, "name" | "type">): { kind: PreviewKind; type: string } | null {
  const type = mediaType(item.type);
  const extension = extensionOf(item.name);
  const octet = isOctet(type);
  if (IMAGE_TYPES.includes(type)) return { kind: "image", type: type === "image/jpg" ? "image/jpeg" : type };
  if (octet && IMAGE_BY_EXTENSION[extension]) return { kind: "image", type: IMAGE_BY_EXTENSION[extension] };
  if (type === "application/pdf" || (octet && extension === "pdf")) return { kind: "pdf", type: "application/pdf" };
  if (type === SHEET_TYPE || (octet && extension === "xlsx")) return { kind: "sheet", type: SHEET_TYPE };
  if (type === DOC_TYPE || (octet && extension === "docx")) return { kind: "doc", type: DOC_TYPE };
  if (type === SLIDES_TYPE || (octet && extension === "pptx")) return { kind: "slides", type: SLIDES_TYPE };
  if (type === "text/plain" || type === "text/csv" || (octet && ["txt", "csv", "log"].includes(extension))) return { kind: "text", type: "text/plain" };
  return null;
}

/** The label on a chip's file mark; null shows the plain file icon. */
export type Badge = { label: string; tone: "image" | "pdf" | "sheet" | "doc" | "slides" | "archive" | "other" };

const BADGE_RULES: { words: string[]; label: string; tone: Badge["tone"] }[] = [
  { words: ["pdf"], label: "PDF", tone: "pdf" },
  { words: ["sheet", "excel", "csv", "xls"], label: "XLS", tone: "sheet" },
  { words: ["word", "msword", "wordprocessing", "rtf", "doc"], label: "DOC", tone: "doc" },
  { words: ["presentation", "powerpoint", "ppt"], label: "PPT", tone: "slides" },
  { words: ["zip", "compressed", "7z", "rar", "tar", "gz"], label: "ZIP", tone: "archive" },
];

export function badgeOf(item: Pick<AttachmentItem, "name" | "type">): Badge | null {
  const extension = extensionOf(item.name);
  if (previewOf(item)?.kind === "image") return extension ? { label: extension.slice(0, 4).toUpperCase(), tone: "image" } : null;
  const haystack = `${mediaType(item.type)} ${extension}`;
  const rule = BADGE_RULES.find((r) => r.words.some((w) => haystack.includes(w)));
  if (rule) return { label: rule.label, tone: rule.tone };
  if (/^[a-z]{1,4}$/.test(extension)) return { label: extension.toUpperCase(), tone: "other" };
  return null;
}

/**
 * A name that is safe as a file name: "\" "/" ":" "*" "?" '"' "<" ">" "|" and
 * control characters become "_", leading and trailing dots and white space go,
 * and nothing left becomes "datei".
 */
export function cleanFileName(name: string): string {
  // eslint-disable-next-line no-control-regex
  const clean = name.replace(/[\\/:*?"<>|\u0000-\u001f\u007f-\u009f]/g, "_").replace(/^[\s.]+|[\s.]+$/g, "");
  return clean === "" ? "datei" : clean;
}

/**
 * The names with repeats (regardless of case) made unique: the second "a.eml"
 * becomes "a (2).eml", the third "a (3).eml"; the extension starts at the last
 * "." unless that is the first character.
 */
export function uniqueFileNames(names: readonly string[]): string[] {
  const taken = new Set<string>();
  return names.map((name) => {
    const dot = name.lastIndexOf(".");
    const [base, extension] = dot > 0 ? [name.slice(0, dot), name.slice(dot)] : [name, ""];
    let unique = name;
    for (let n = 2; taken.has(unique.toLowerCase()); n++) unique = `${base} (${n})${extension}`;
    taken.add(unique.toLowerCase());
    return unique;
  });
}

/** The name of the ZIP of all attachments: the trimmed subject, else the word for attachments, cleaned, then ".zip". */
export function zipNameOf(subject: string | null | undefined, t: AttachmentTexts = attachmentTexts()): string {
  const trimmed = (subject ?? "").trim();
  return `${cleanFileName(trimmed === "" ? t.zipName : trimmed)}.zip`;
}

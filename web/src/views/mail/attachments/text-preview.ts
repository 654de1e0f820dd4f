// The text preview's bytes turned into text.

/** The most bytes a text preview shows. */
export const TEXT_PREVIEW_BYTES = 1_000_000;

/**
 * The text of a preview: the first 1,000,000 bytes; a whole file is read as
 * strict UTF-8 and falls back to windows-1252, a cut one is read as UTF-8
 * tolerantly (its last character may be cut in two).
 */
export function previewText(bytes: Uint8Array): { text: string; cut: boolean } {
  if (bytes.length > TEXT_PREVIEW_BYTES) return { text: new TextDecoder("utf-8").decode(bytes.subarray(0, TEXT_PREVIEW_BYTES)), cut: true };
  try {
    return { text: new TextDecoder("utf-8", { fatal: true }).decode(bytes), cut: false };
  } catch {
    return { text: new TextDecoder("windows-1252").decode(bytes), cut: false };
  }
}

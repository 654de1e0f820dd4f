// The personal signature set: its limits and validation, defaults, names, and
// the company signature's header value. No DOM.

export type SignatureItem = { id: string; name: string; html: string; updatedAt: string };
export type SignatureStore = { v: 1; items: SignatureItem[]; defaultNew: string | null; defaultReply: string | null };

export type SignatureProblem = "invalid" | "too_many" | "name" | "too_large" | "unsafe" | "images" | "image_type" | "image_size" | "total";

export const MAX_ITEMS = 20;
export const MAX_NAME = 60;
export const MAX_HTML = 307_200;
export const MAX_TOTAL = 1_048_576;
export const MAX_IMAGES = 5;
export const MAX_IMAGE_BYTES = 102_400;
export const IDENTITY_SIGNATURE_LIMIT = 2_047;

const ID = /^[a-z0-9-]{8,40}$/;
const UNSAFE_TAG = /<(?:script|style|iframe|object|embed|form|input|button|textarea|select|meta|link|base|svg|math)\b/i;
const UNSAFE_HANDLER = /\son[a-z]+\s*=/i;
const UNSAFE_VALUE = /=\s*["']?\s*(?:javascript|vbscript):/i;
const IMG_TAG = /<img\b[^>]*>/gi;
const DATA_IMAGE = /^data:image\/(?:png|jpeg|gif);base64,([A-Za-z0-9+/]*={0,2})$/i;

/** The decoded size of base64 text: length × 3 / 4 rounded down, minus the padding. */
export function decodedSize(base64: string): number {
  const padding = base64.endsWith("==") ? 2 : base64.endsWith("=") ? 1 : 0;
  return Math.floor((base64.length * 3) / 4) - padding;
}

function imageSource(tag: string): string | null {
  const match = /\ssrc\s*=\s*(?:"([^"]*)"|'([^']*)'|([^\s>]+))/i.exec(tag);
  return match ? (match[1] ?? match[2] ?? match[3]) : null;
}

function itemProblem(item: unknown): SignatureProblem | null {
  if (typeof item !== "object" || item === null) return "invalid";
  const { id, name, html } = item as Record<string, unknown>;
  if (typeof id !== "string" || !ID.test(id) || typeof html !== "string") return "invalid";
  if (typeof name !== "string" || name.trim() === "" || name.length > MAX_NAME) return "name";
  if (html.length > MAX_HTML) return "too_large";
  if (UNSAFE_TAG.test(html) || UNSAFE_HANDLER.test(html) || UNSAFE_VALUE.test(html)) return "unsafe";
  const images = html.match(IMG_TAG) ?? [];
  if (images.length > MAX_IMAGES) return "images";
  for (const tag of images) {
    const match = DATA_IMAGE.exec(imageSource(tag) ?? "");
    if (!match) return "image_type";
    if (decodedSize(match[1]) > MAX_IMAGE_BYTES) return "image_size";
  }
  return null;
}

/** Null when the set may be stored, else the first problem in the fixed order. */
export function validate(set: unknown): SignatureProblem | null {
  if (typeof set !== "object" || set === null) return "invalid";
  const { v, items, defaultNew, defaultReply } = set as Record<string, unknown>;
  if (v !== 1 || !Array.isArray(items)) return "invalid";
  if (items.length > MAX_ITEMS) return "too_many";
  for (const item of items) {
    const problem = itemProblem(item);
    if (problem) return problem;
  }
  const ids = new Set((items as SignatureItem[]).map((i) => i.id));
  if (ids.size !== items.length) return "invalid";
  const total = (items as SignatureItem[]).reduce((sum, i) => sum + i.html.length + i.name.length, 0);
  if (total > MAX_TOTAL) return "total";
  for (const d of [defaultNew, defaultReply]) if (d !== null && d !== undefined && (typeof d !== "string" || !ids.has(d))) return "invalid";
  return null;
}

/** The default item for new mails or replies, or null. */
export function defaultFor(set: SignatureStore, kind: "new" | "reply"): SignatureItem | null {
  const id = kind === "new" ? set.defaultNew : set.defaultReply;
  return set.items.find((i) => i.id === id) ?? null;
}

/** The name itself when free, else the name, a blank and the first free number from 2 (case-insensitive). */
export function uniqueName(set: SignatureStore, name: string): string {
  const taken = new Set(set.items.map((i) => i.name.toLowerCase()));
  if (!taken.has(name.toLowerCase())) return name;
  for (let n = 2; ; n++) if (!taken.has(`${name} ${n}`.toLowerCase())) return `${name} ${n}`;
}

/** The marker id of an own signature block: only a–z, 0–9 and "-", "1" when nothing is left. */
export function ownSignatureId(id: string | null | undefined): string {
  const kept = (id ?? "").toLowerCase().replace(/[^a-z0-9-]/g, "");
  return kept === "" ? "1" : kept;
}

/** Local storage key of a user's signature set. */
export function storageKey(user: string): string {
  return `vek.signatures:${user.toLowerCase()}`;
}

export const SIGNATURES_CHANGED_EVENT = "vek:signatures-changed";

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;
const LANGUAGE = /^[a-z]{2,8}(?:-[a-z0-9]{2,8})?$/i;

/** The X-Quelmar-Disclaimer value: "skip", or "true" with the template and language when they are well formed. */
export function disclaimerValue(choice: { skip: true } | { templateId?: string | null; lang?: string | null }): string {
  if ("skip" in choice) return "skip";
  let value = "true";
  if (choice.templateId && UUID.test(choice.templateId)) value += `; tpl=${choice.templateId.toLowerCase()}`;
  if (choice.lang && LANGUAGE.test(choice.lang)) value += `; lang=${choice.lang.toLowerCase()}`;
  return value;
}

/** What the identity gets: the HTML when it fits in 2,047 characters, else empty; the text cut to 2,047. */
export function identitySignature(html: string, text: string): { htmlSignature: string; textSignature: string } {
  return { htmlSignature: html.length <= IDENTITY_SIGNATURE_LIMIT ? html : "", textSignature: text.slice(0, IDENTITY_SIGNATURE_LIMIT) };
}

/** The upload name of a company signature's n-th image by its type. */
export function companyImageName(n: number, contentType: string): string {
  const type = contentType.toLowerCase();
  const ext = type === "image/jpeg" ? "jpg" : type === "image/gif" ? "gif" : type === "image/svg+xml" ? "svg" : "png";
  return `qmsig${n}.${ext}`;
}

// Images of signatures: at most 600 px wide and 100 KiB, from files of at most 5 MiB.

export type ImageProblem = "type" | "upload" | "decode" | "size";

export const MAX_IMAGE_WIDTH = 600;
export const MAX_IMAGE_FILE = 5_242_880;
export const IMAGE_QUALITY = 0.85;
const OFFERED_TYPES = ["image/png", "image/jpeg", "image/gif", "image/webp"];
const KEPT_TYPES = ["image/png", "image/jpeg", "image/gif"];

/** What refuses a file before it is decoded: a type that is not offered, or more than 5 MiB. */
export function imageFileProblem(type: string, size: number): "type" | "upload" | null {
  if (!OFFERED_TYPES.includes(type)) return "type";
  return size > MAX_IMAGE_FILE ? "upload" : null;
}

/** The size an image is drawn at: scaled to at most 600 px wide, rounded, at least 1 px. */
export function scaledSize(width: number, height: number): { width: number; height: number; scaled: boolean } {
  const scale = Math.min(1, MAX_IMAGE_WIDTH / width);
  return { width: Math.max(1, Math.round(width * scale)), height: Math.max(1, Math.round(height * scale)), scaled: scale < 1 };
}

/** Whether a file is kept as it is: an unscaled PNG, JPEG or GIF of at most 100 KiB. */
export function keepsOriginal(type: string, width: number, size: number): boolean {
  return KEPT_TYPES.includes(type) && width <= MAX_IMAGE_WIDTH && size <= MAX_IMAGE_BYTES;
}

/** The type an image is encoded as when it is redrawn: JPEG stays JPEG, all else becomes PNG. */
export function redrawType(type: string): "image/jpeg" | "image/png" {
  return type === "image/jpeg" ? "image/jpeg" : "image/png";
}

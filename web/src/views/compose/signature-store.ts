// The personal signature set on the server and in local storage, the
// signature a composer starts with, and company signatures made ready for a
// mail. Every signature HTML from outside passes the one signature sanitiser.

import { jmapCall, uploadBlob, workspaceOp, WorkspaceError, fileFromBase64 } from "../../lib/api";
import { readLocalJson, writeLocal } from "../../lib/storage-keys";
import { htmlToText, imageSources, outgoingParagraphs, sanitizeHtml, withImageSources } from "../../mail-html/html-conversions";
import { textToHtml } from "../../mail-html/text";
import type { InlinePart } from "./inline-images-logic";
import { composeTexts } from "./texts";
import {
  companyImageName,
  defaultFor,
  identitySignature,
  ownSignatureId,
  SIGNATURES_CHANGED_EVENT,
  storageKey,
  validate,
  type SignatureItem,
  type SignatureProblem,
  type SignatureStore,
} from "./signature-logic";

export type SignatureIdentity = { id: string; email: string; htmlSignature?: string | null; textSignature?: string | null };

/** The sanitiser of every signature: personal ones and the company's. */
export function sanitizeSignature(html: string): string {
  return sanitizeHtml(html);
}

export function newSignatureId(): string {
  return Array.from(crypto.getRandomValues(new Uint8Array(12)), (b) => b.toString(16).padStart(2, "0")).join("");
}

export function localSignatures(user: string): SignatureStore | null {
  const stored = readLocalJson(storageKey(user));
  return validate(stored) === null ? (stored as SignatureStore) : null;
}

export function saveLocal(user: string, set: SignatureStore): void {
  writeLocal(storageKey(user), JSON.stringify(set));
  window.dispatchEvent(new Event(SIGNATURES_CHANGED_EVENT));
}

/** The identity's signature as HTML: its HTML sanitised, else its text as paragraphs. */
export function identitySignatureHtml(identity: SignatureIdentity): string {
  if (identity.htmlSignature?.trim()) return sanitizeSignature(identity.htmlSignature);
  return identity.textSignature?.trim() ? textToHtml(identity.textSignature) : "";
}

/** A set built from existing signatures: the main one for both, a different reply one for replies. */
export function buildSet(main: string, reply: string, names: { main: string; reply: string } = composeTexts().composer.signatureNames): SignatureStore {
  const items: SignatureItem[] = [];
  const now = new Date().toISOString();
  let defaultNew: string | null = null;
  let defaultReply: string | null = null;
  if (main.trim()) {
    const id = newSignatureId();
    items.push({ id, name: names.main, html: main, updatedAt: now });
    defaultNew = defaultReply = id;
  }
  if (reply.trim() && reply !== main) {
    const id = newSignatureId();
    items.push({ id, name: names.reply, html: reply, updatedAt: now });
    defaultReply = id;
  }
  return { v: 1, items, defaultNew, defaultReply };
}

/** Loads the set: the server's, else the local one, else one built from the identity. */
export async function loadSignatures(user: string, identity: SignatureIdentity | null, replyPref: string): Promise<{ store: SignatureStore; source: "remote" | "local" | "migrated" }> {
  const local = localSignatures(user);
  try {
    const answer = await workspaceOp<{ signatures?: unknown }>("signatures.get");
    if (answer.signatures && validate(answer.signatures) === null) {
      saveLocal(user, answer.signatures as SignatureStore);
      return { store: answer.signatures as SignatureStore, source: "remote" };
    }
    if (local) return { store: local, source: "local" };
    if (!identity) return { store: buildSet("", ""), source: "local" };
    const built = buildSet(identitySignatureHtml(identity), replyPref ? sanitizeSignature(replyPref) : "");
    await workspaceOp("signatures.set", { signatures: built });
    saveLocal(user, built);
    return { store: built, source: "migrated" };
  } catch (error) {
    if (local) return { store: local, source: "local" };
    const built = buildSet(identity ? identitySignatureHtml(identity) : "", replyPref ? sanitizeSignature(replyPref) : "");
    if (error instanceof WorkspaceError && error.status === 404) saveLocal(user, built);
    return { store: built, source: "local" };
  }
}

/** Stores the set: locally, on the server (a server without the service counts as saved), then into the identity. */
export async function saveSignatures(user: string, set: SignatureStore, identityId: string | null): Promise<{ saved: boolean; problem: SignatureProblem | null }> {
  const problem = validate(set);
  if (problem) return { saved: false, problem };
  saveLocal(user, set);
  let saved = true;
  try {
    await workspaceOp("signatures.set", { signatures: set });
  } catch (error) {
    saved = error instanceof WorkspaceError && error.status === 404;
  }
  if (identityId) {
    const item = defaultFor(set, "new");
    const html = item ? outgoingParagraphs(sanitizeSignature(item.html)) : "";
    const update = identitySignature(html, item ? htmlToText(item.html) : "");
    await jmapCall([["Identity/set", { update: { [identityId]: update } }, "i"]]).catch(() => undefined);
  }
  return { saved, problem: null };
}

/** The own signature block a composer starts with, or null. */
export function startSignature(user: string, kind: "new" | "reply" | "forward", identity: SignatureIdentity, replyPref: string): { html: string; id: string } | null {
  const set = localSignatures(user);
  if (set) {
    const item = defaultFor(set, kind === "new" ? "new" : "reply");
    return item ? { html: sanitizeSignature(item.html), id: ownSignatureId(item.id) } : null;
  }
  if (kind === "reply" && replyPref.trim()) return { html: sanitizeSignature(replyPref), id: "1" };
  const html = identitySignatureHtml(identity);
  return html ? { html, id: "1" } : null;
}

export type CompanyTemplate = { id?: string; html?: string; inlineImages?: { src?: string; base64?: string; contentType?: string }[]; too_large?: boolean; name?: string };
export type CompanySignature = { html: string; parts: InlinePart[]; templateId: string | null; lang: string };

/**
 * A company template made ready for the mail: its HTML sanitised like a
 * personal signature, each inline image an element's source names uploaded
 * as "qmsig<n>.<ext>" and that source pointed at "cid:" (a failed upload
 * leaves the source). Sources are exchanged on the parsed HTML, never in its
 * text, and the result is sanitised once more.
 */
export async function applyTemplate(template: CompanyTemplate, lang: string, accountId: string | null): Promise<CompanySignature> {
  const images = (template.inlineImages ?? []).filter((i) => typeof i.src === "string" && i.src !== "" && typeof i.base64 === "string");
  const clean = sanitizeSignature(template.html ?? "");
  const used = new Set(imageSources(clean));
  const sources = new Map<string, string>();
  const parts: InlinePart[] = [];
  let n = 0;
  for (const image of images) {
    if (!used.has(image.src!) || sources.has(image.src!)) continue;
    const type = image.contentType || "image/png";
    const name = companyImageName(++n, type);
    try {
      const answer = await uploadBlob(fileFromBase64(name, image.base64!, type), accountId);
      parts.push({ blobId: answer.blobId, name, type, cid: name });
      sources.set(image.src!, `cid:${name}`);
    } catch {
      // the image keeps its source
    }
  }
  return { html: withImageSources(clean, (src) => sources.get(src)), parts, templateId: template.id ?? null, lang };
}

/** The block that carries a company signature after the body. */
export function companyBlock(html: string): string {
  return `<div data-qm-signature="1" style="margin-top:12px">${html}</div>`;
}

// Compose requests from outside the page (mailto links, hand-offs of other
// programs): their fields read strictly and their files uploaded first.

import { fileFromBase64, uploadBlob } from "../../lib/api";
import { fillPlaceholders } from "../../lib/texts/texts";
import { escapeHtml } from "../../mail-html/text";
import { emptyRequest, type ComposeRequest } from "./compose-request";
import type { Attachment } from "./email-logic";
import { composeTexts } from "./texts";

type Outside = { to?: unknown; cc?: unknown; bcc?: unknown; subject?: unknown; body?: unknown; files?: unknown };

const addresses = (v: unknown) => (Array.isArray(v) ? v.filter((e): e is string => typeof e === "string").map((email) => ({ name: null, email })) : []);

/** The files of a request: objects with a name and base64 content. */
export function outsideFiles(request: Outside): { name: string; base64: string }[] {
  return Array.isArray(request.files)
    ? request.files.filter((f): f is { name: string; base64: string } => typeof f?.name === "string" && typeof f?.base64 === "string")
    : [];
}

/** The compose request: the text body as escaped HTML with line breaks, marked as from outside. */
export function outsideRequest(request: Outside, files: Attachment[]): ComposeRequest {
  const body = typeof request.body === "string" ? request.body : "";
  return {
    ...emptyRequest(),
    to: addresses(request.to),
    cc: addresses(request.cc),
    bcc: addresses(request.bcc),
    subject: typeof request.subject === "string" ? request.subject : "",
    html: escapeHtml(body).replace(/\r\n|\r|\n/g, "<br>"),
    files,
    fromOutside: true,
  };
}

/** Uploads the files of a request; each one that fails gives its text. */
export async function uploadOutsideFiles(files: { name: string; base64: string }[], accountId: string | null): Promise<{ files: Attachment[]; errors: string[] }> {
  const out: Attachment[] = [];
  const errors: string[] = [];
  for (const f of files) {
    try {
      const answer = await uploadBlob(fileFromBase64(f.name, f.base64), accountId);
      out.push({ blobId: answer.blobId, name: f.name, type: answer.type || "application/octet-stream", size: answer.size });
    } catch {
      errors.push(fillPlaceholders(composeTexts().send.fileNotAttached, { name: f.name }));
    }
  }
  return { files: out, errors };
}

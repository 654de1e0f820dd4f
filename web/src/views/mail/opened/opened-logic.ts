// A mail opened from a file: read by the server from an uploaded blob,
// shown like a received mail but never trusted like one, and put into the
// inbox only with its trust headers neutralised.

import type { JmapCallTriple } from "../../../lib/api";
import { BODY_PROPERTIES, MAX_BODY_VALUE_BYTES, OPEN_PROPERTIES, type OpenMail } from "../reading";

export const NOT_DELIVERED = "Diese Datei wurde nicht über Ihr Postfach zugestellt.";
export const KEPT = "Die Mail liegt im Posteingang.";
export const NOT_KEPT = "Die Mail ließ sich nicht übernehmen.";
export const LINK_QUESTION = "Link öffnen?";
const LINK_URL_MAX = 300;

const NOT_PARSED = new Set(["id", "threadId", "mailboxIds", "keywords", "receivedAt"]);

/** The server's reading of the file's blob. */
export function parseCalls(blobId: string): JmapCallTriple[] {
  return [
    [
      "Email/parse",
      {
        blobIds: [blobId],
        properties: OPEN_PROPERTIES.filter((p) => !NOT_PARSED.has(p)),
        bodyProperties: BODY_PROPERTIES,
        fetchHTMLBodyValues: true,
        fetchTextBodyValues: true,
        maxBodyValueBytes: MAX_BODY_VALUE_BYTES,
      },
      "p",
    ],
  ];
}

/** The parsed mail as the reading pane shows it: no mailbox, seen, received when it was sent. */
export function fileMail(parsed: Record<string, unknown>, blobId: string, now: Date): OpenMail {
  const sent = typeof parsed.sentAt === "string" ? Date.parse(parsed.sentAt) : NaN;
  return {
    ...(parsed as Partial<OpenMail>),
    id: `datei:${blobId}`,
    threadId: "",
    mailboxIds: {},
    keywords: { $seen: true },
    receivedAt: Number.isFinite(sent) ? new Date(sent).toISOString() : now.toISOString(),
    blobId,
  } as OpenMail;
}

/** The import of the neutralised upload into the inbox, seen and marked as from a file. */
export function keepCalls(blobId: string, inboxId: string): JmapCallTriple[] {
  return [["Email/import", { emails: { i: { blobId, mailboxIds: { [inboxId]: true }, keywords: { $seen: true, "qm-file": true } } } }, "i"]];
}

/** The question before a link of a file opens. */
export function linkText(url: string): string {
  return `Der Link stammt aus einer Datei und ist nicht geprüft. Er führt zu: ${Array.from(url).slice(0, LINK_URL_MAX).join("")}`;
}

// Keeping a mail file: its trust headers neutralised, uploaded for the own
// account and imported into the inbox, seen and marked as from a file.

import { jmapCall, uploadBlob } from "../../../lib/api";
import { neutraliseMail } from "../../../mail-html";
import { keepCalls } from "./opened-logic";

/** The id of the kept mail, or null when the server made none. */
export async function keepInInbox(bytes: Uint8Array, name: string, inboxId: string): Promise<string | null> {
  const neutralised = neutraliseMail(bytes);
  const uploaded = await uploadBlob(new File([neutralised as BlobPart], name, { type: "message/rfc822" }));
  const result = await jmapCall(keepCalls(uploaded.blobId, inboxId), null);
  const created = (result.get("i")?.args.created as Record<string, { id?: unknown }> | undefined)?.i?.id;
  return typeof created === "string" ? created : null;
}

// What a composer in a window of its own needs from the own account: the
// identity and the drafts and sent folders.

import { jmapCall } from "../../lib/api";
import type { ComposerIdentity } from "./Composer";

export type WindowSetup = { identity: ComposerIdentity; draftsId: string; sentId: string };

/** The own account's first identity and its drafts and sent folders; null when one of them is missing. */
export async function loadWindowSetup(): Promise<WindowSetup | null> {
  const results = await jmapCall([
    ["Identity/get", {}, "i"],
    ["Mailbox/get", { properties: ["id", "role"] }, "m"],
  ]);
  const identity = (results.get("i")?.args.list as ComposerIdentity[] | undefined)?.[0];
  const boxes = (results.get("m")?.args.list as { id: string; role?: string | null }[] | undefined) ?? [];
  const draftsId = boxes.find((b) => b.role === "drafts")?.id;
  const sentId = boxes.find((b) => b.role === "sent")?.id;
  if (!identity || !draftsId || !sentId) return null;
  return { identity: { ...identity, name: identity.name ?? "" }, draftsId, sentId };
}

// The server and device round trips of protected delivery, apart from the
// composer's React state; failures come back as values, never thrown.

import { appCommand } from "../../../lib/commands";
import { workspaceOp } from "../../../lib/api";
import { htmlToText } from "../../../mail-html/html-conversions";
import { readPolicy, type Policy } from "./chooser-logic";
import type { Preview } from "./route-logic";
import { readCertCheck, readSmimeSend, type CertCheck, type SmimeSendOutcome } from "./secure-send-logic";


export async function loadPolicy(from: string): Promise<Policy | null> {
  try {
    return readPolicy(await workspaceOp("sp.policy", { pane: "1", from }));
  } catch {
    return null;
  }
}

/** The server's preview per recipient, or null when it fails. */
export async function loadPreview(recipients: readonly string[]): Promise<Preview | null> {
  try {
    const answer = await workspaceOp<{ by_recipient?: unknown }>("sealpost.preview", { recipients });
    const by = answer.by_recipient;
    return typeof by === "object" && by !== null && !Array.isArray(by) ? (by as Preview) : null;
  } catch {
    return null;
  }
}

/** What the server can do per method for these recipients; an empty answer when it fails. */
export async function checkMethods(recipients: readonly string[], from: string): Promise<unknown> {
  try {
    return await workspaceOp("sp.check", { recipients: recipients.join(","), from });
  } catch {
    return {};
  }
}

/** Hands an own PDF password to the server before the mail names its request id. */
export async function preparePassword(requestId: string, password: string, deliverViaEmail: boolean, from: string): Promise<boolean> {
  try {
    await workspaceOp("sp.prepare", { request_id: requestId, password, mode: "preshared", deliver_via_email: deliverViaEmail, from });
    return true;
  } catch {
    return false;
  }
}

/** The device's certificate check; null when the native side does not answer. */
export async function certCheck(from: string, to: readonly string[], accountId: string | null): Promise<CertCheck | null> {
  const body = accountId ? { from, to: [...to], accountId } : { from, to: [...to] };
  return readCertCheck(await appCommand("certs/check", body));
}

export type DeviceSend = { email: Record<string, unknown>; sign: boolean; encrypt: boolean; accountId: string | null; sentId: string; identityId: string };

/** The mail signed or encrypted on this device and sent by the native side. */
export async function sendFromDevice(send: DeviceSend): Promise<SmimeSendOutcome> {
  return readSmimeSend(await appCommand("smime/send", send));
}

/** The body's text without the own signature block, for the bank-details scan. */
export function bodyTextWithoutSignature(html: string): string {
  const doc = new DOMParser().parseFromString(html, "text/html");
  for (const block of Array.from(doc.querySelectorAll("[data-qm-own-signature]"))) block.remove();
  return htmlToText(doc.body.innerHTML);
}

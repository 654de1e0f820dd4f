// The "Diese App" tab apart from the page: what an update check's reply says
// and where the page goes after an external account was removed.

import type { CommandAnswer } from "../../lib/commands";
import { fillPlaceholders } from "../../lib/texts/texts";
import { settingsTexts } from "./texts";


export type UpdateCheck = { text: string; version: string | null };

/**
 * The line shown after "Nach Updates suchen". A check that got no reply at
 * all (the command failed or answered no JSON) failed like one that names an
 * error; only a real reply without an update means the version is current.
 */
export function updateCheckResult(reply: CommandAnswer<"update/check"> | null): UpdateCheck {
  if (reply === null || (reply.error !== undefined && reply.error !== null && reply.error !== false)) {
    return { text: settingsTexts().app.updateFailed, version: null };
  }
  if (reply.available === true) {
    const version = typeof reply.version === "string" ? reply.version : "";
    return { text: fillPlaceholders(settingsTexts().app.updateAvailable, { v: version }), version };
  }
  return { text: settingsTexts().app.updateCurrent, version: null };
}

/**
 * Where the page goes after "Entfernen" of an external account: the start
 * page only when the native side says the last account of device-only mode
 * went (`start` true); it always sends the member, so its mere presence says
 * nothing. Otherwise, and without a reply, the page reloads.
 */
export function afterAccountRemoval(reply: CommandAnswer<"accounts/remove"> | null): "/start" | "reload" {
  return reply?.start === true ? "/start" : "reload";
}

// The state of a sent mail that went through the message portal, as the
// reading pane shows it. No DOM.

import { fillPlaceholders } from "../../../lib/texts/texts";
import { portalTexts, type PortalTexts } from "./texts";

export type PortalState = { portal: boolean; expiresAt: Date | null; openedAt: Date | null; revoked: boolean };

/** A time from the server: seconds since 1970, milliseconds, or an ISO text; else null. */
function time(value: unknown): Date | null {
  if (typeof value === "number" && Number.isFinite(value) && value > 0) return new Date(value < 1e12 ? value * 1000 : value);
  if (typeof value === "string" && value.trim() !== "") {
    const at = new Date(value);
    return Number.isNaN(at.getTime()) ? null : at;
  }
  return null;
}

/** The `portal.state` answer read. */
export function readPortalState(answer: unknown): PortalState {
  const a = (typeof answer === "object" && answer !== null ? answer : {}) as Record<string, unknown>;
  return { portal: a.portal === true, expiresAt: time(a.expiresAt), openedAt: time(a.openedAt), revoked: a.revoked === true };
}

/** The line of a portal mail, or null for a mail that did not go through the portal. */
export function portalLine(state: PortalState, strict: boolean, date: (d: Date) => string, t: PortalTexts = portalTexts()): { text: string; revocable: boolean } | null {
  if (!state.portal) return null;
  if (state.revoked) return { text: t.revoked, revocable: false };
  const parts = [t.viaPortal];
  if (strict) parts.push(t.noForwarding);
  if (state.expiresAt) parts.push(fillPlaceholders(t.expires, { date: date(state.expiresAt) }));
  parts.push(state.openedAt ? fillPlaceholders(t.opened, { date: date(state.openedAt) }) : t.notOpened);
  return { text: parts.join(" · "), revocable: true };
}

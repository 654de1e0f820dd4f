// The state of a sent mail that went through the message portal, as the
// reading pane shows it. No DOM.

export type PortalState = { portal: boolean; expiresAt: Date | null; openedAt: Date | null; revoked: boolean };

export const REVOKED = "Zurückgezogen. Empfänger können die Mail nicht mehr öffnen.";
export const REVOKE_QUESTION = { title: "Mail zurückziehen?", text: "Der Link wird gesperrt und der Inhalt gelöscht. Das lässt sich nicht rückgängig machen.", action: "Zurückziehen" } as const;
export const REVOKE_DONE = "Zurückgezogen. Der Link im Nachrichtenportal ist gesperrt.";
export const REVOKE_FAILED = "Das Zurückziehen ist fehlgeschlagen. Bitte versuchen Sie es erneut.";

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
export function portalLine(state: PortalState, strict: boolean, date: (d: Date) => string): { text: string; revocable: boolean } | null {
  if (!state.portal) return null;
  if (state.revoked) return { text: REVOKED, revocable: false };
  const parts = ["Über das Nachrichtenportal"];
  if (strict) parts.push("Weiterleiten gesperrt");
  if (state.expiresAt) parts.push(`läuft ab am ${date(state.expiresAt)}`);
  parts.push(state.openedAt ? `geöffnet am ${date(state.openedAt)}` : "noch nicht geöffnet");
  return { text: parts.join(" · "), revocable: true };
}

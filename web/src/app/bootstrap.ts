// The bootstrap answer, what it means for the first screen, and the choice of
// that screen.

import { webAddress } from "../lib/api";
import { DEFAULT_BRANDING, DEFAULT_FEATURES, type Bootstrap, type Branding, type Features } from "../lib/model";
import type { RouteView } from "../lib/model";
import { viewOfPath } from "../lib/routes";

type Raw = Record<string, unknown>;
const isRecord = (v: unknown): v is Raw => v !== null && typeof v === "object" && !Array.isArray(v);
const str = (v: unknown, fallback: string) => (typeof v === "string" ? v : fallback);

function parseBranding(v: unknown): Branding | undefined {
  if (!isRecord(v)) return undefined;
  const assets = isRecord(v.assets) ? v.assets : {};
  return {
    custom: v.custom === true,
    name: str(v.name, DEFAULT_BRANDING.name),
    assets: {
      "logo-on-light": str(assets["logo-on-light"], DEFAULT_BRANDING.assets["logo-on-light"]),
      "logo-on-dark": str(assets["logo-on-dark"], DEFAULT_BRANDING.assets["logo-on-dark"]),
      icon: str(assets.icon, DEFAULT_BRANDING.assets.icon),
    },
    // Links from the server open in the web view; only web addresses are taken.
    imprintUrl: webAddress(v.imprintUrl),
    privacyUrl: webAddress(v.privacyUrl),
    showProvider: v.showProvider !== false,
    directory: v.directory === true,
    tenant: typeof v.tenant === "string" ? v.tenant : undefined,
  };
}

/** The parts of a bootstrap answer the page reads, with their defaults. */
export function parseBootstrap(body: unknown): Bootstrap {
  const b = isRecord(body) ? body : {};
  // The features object replaces the defaults whole.
  const features = isRecord(b.features) ? ({ ...b.features } as Features) : { ...DEFAULT_FEATURES };
  if (typeof features.availability !== "boolean") features.availability = true;
  if (!isRecord(features.limits)) features.limits = DEFAULT_FEATURES.limits;
  return {
    user: str(b.user, ""),
    features,
    branding: parseBranding(b.branding),
    css: typeof b.css === "string" ? b.css : undefined,
    mfaSetup: b.mfaSetup === true,
    pwExpired: b.pwExpired === true,
    pwTemporary: b.pwTemporary === true,
    minLength: typeof b.minLength === "number" && Number.isFinite(b.minLength) ? b.minLength : 12,
  };
}

/** What one answer to the bootstrap request means. */
export type BootstrapOutcome =
  | { kind: "ok"; bootstrap: Bootstrap }
  | { kind: "device"; state: "pending" | "revoked"; host?: string }
  | { kind: "signin" }
  | { kind: "retry" };

export function judgeBootstrap(status: number, body: unknown): BootstrapOutcome {
  if (status === 200) return { kind: "ok", bootstrap: parseBootstrap(body) };
  const error = isRecord(body) ? body.error : undefined;
  if (error === "device_pending" || error === "device_revoked") {
    const host = isRecord(body) && typeof body.host === "string" && body.host !== "" ? body.host : undefined;
    return { kind: "device", state: error === "device_pending" ? "pending" : "revoked", host };
  }
  if (status === 401) return { kind: "signin" };
  return { kind: "retry" };
}

export type Screen =
  | { kind: "mfa" }
  | { kind: "pwExpired"; minLength: number; temporary: boolean }
  | { kind: "message-window"; messageId: string }
  | { kind: "compose-window"; rest: string }
  | { kind: "file-window" }
  | { kind: "view"; view: RouteView };

function decodeSegment(segment: string): string {
  try {
    return decodeURIComponent(segment);
  } catch {
    return segment;
  }
}

/** The screen for a bootstrap and a path. */
export function chooseScreen(bootstrap: Bootstrap, path: string): Screen {
  if (bootstrap.mfaSetup) return { kind: "mfa" };
  if (bootstrap.pwExpired) return { kind: "pwExpired", minLength: bootstrap.minLength, temporary: bootstrap.pwTemporary };
  if (path === "/window/datei") return { kind: "file-window" };
  if (path === "/window/compose" || path.startsWith("/window/compose/")) {
    return { kind: "compose-window", rest: path.slice("/window/compose".length).replace(/^\//, "") };
  }
  const single = /^\/window\/([^/]+)$/.exec(path);
  if (single) return { kind: "message-window", messageId: decodeSegment(single[1]) };
  return { kind: "view", view: viewOfPath(path) };
}

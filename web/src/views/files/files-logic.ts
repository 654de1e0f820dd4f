// The secure files overview without the page: reading the overview, the
// state and lines of a transfer, the pool links and the upload link's call.

import { httpsAddress } from "../../lib/api";
import { fillPlaceholders, pluralText } from "../../lib/texts/texts";
import type { FilesTexts } from "./texts";

export type Transfer = {
  id: string;
  subject: string;
  names: string[];
  fileCount: number;
  bytes: number;
  recipients: string[];
  expiresAt: string | null;
  revokedAt: string | null;
};

export type Pool = { id: string; name: string; fileCount: number; memberCount: number };

export type Overview = { transfers: Transfer[]; pools: Pool[]; portalUrl: string | null };

const str = (value: unknown): string => (typeof value === "string" ? value : "");
const num = (value: unknown): number => (typeof value === "number" && Number.isFinite(value) ? value : 0);
const strings = (value: unknown): string[] => (Array.isArray(value) ? value.filter((v): v is string => typeof v === "string" && v !== "") : []);
const id = (value: unknown): string => (typeof value === "string" || typeof value === "number" ? String(value) : "");

export function readOverview(answer: unknown): Overview {
  const a = (answer ?? {}) as Record<string, unknown>;
  const transfers = (Array.isArray(a.transfers) ? a.transfers : []).flatMap((value): Transfer[] => {
    const t = (value ?? {}) as Record<string, unknown>;
    if (!id(t.id)) return [];
    return [{
      id: id(t.id),
      subject: str(t.subject).trim(),
      names: strings(t.names),
      fileCount: num(t.fileCount),
      bytes: num(t.bytes),
      recipients: strings(t.recipients),
      expiresAt: str(t.expiresAt) || null,
      revokedAt: str(t.revokedAt) || null,
    }];
  });
  const pools = (Array.isArray(a.pools) ? a.pools : []).flatMap((value): Pool[] => {
    const p = (value ?? {}) as Record<string, unknown>;
    return id(p.id) ? [{ id: id(p.id), name: str(p.name), fileCount: num(p.fileCount), memberCount: num(p.memberCount) }] : [];
  });
  return { transfers, pools, portalUrl: httpsAddress(a.portalUrl) ?? null };
}

export type TransferState = "revoked" | "expired" | "active";

export function transferState(t: Pick<Transfer, "expiresAt" | "revokedAt">, now: Date): TransferState {
  if (t.revokedAt) return "revoked";
  const expires = t.expiresAt ? Date.parse(t.expiresAt) : NaN;
  if (!Number.isNaN(expires) && expires < now.getTime()) return "expired";
  return "active";
}

export type Formatters = { size(bytes: number): string; date(d: Date): string };

/** The two lines of a transfer in the list. */
export function transferLines(t: Transfer, now: Date, format: Formatters, texts: FilesTexts): [string, string] {
  const title = t.subject || t.names[0] || texts.transfer;
  const first = t.fileCount > 0 ? `${title} · ${pluralText(t.fileCount, texts.files)} · ${format.size(t.bytes)}` : title;
  const second = [t.recipients.length > 0 ? t.recipients.join(", ") : texts.uploadLinkRecipients, texts.states[transferState(t, now)]];
  const expires = t.expiresAt ? new Date(t.expiresAt) : null;
  if (expires && !Number.isNaN(expires.getTime())) second.push(fillPlaceholders(texts.expires, { date: format.date(expires) }));
  return [first, second.join(" · ")];
}

export function poolLine(p: Pool, texts: FilesTexts): string {
  return `${pluralText(p.fileCount, texts.files)} · ${pluralText(p.memberCount, texts.people)}`;
}

/** A pool's page in the portal; none without an https portal address. */
export function poolLink(portalUrl: string | null, poolId: string): string | null {
  if (!portalUrl) return null;
  return httpsAddress(portalUrl.replace(/\/+$/, "") + "/sealdrop/pools/" + encodeURIComponent(poolId)) ?? null;
}

/** The body of the prepare call for a link others upload to. */
export const UPLOAD_LINK_BODY = { accessMode: "public_upload", recipients: [], files: [], encryptionMode: "server" } as const;

export const SEND_LINK = "/mail?neu=1&gross=1";
export const REQUEST_LINK = "/mail?neu=1&anfordern=1";

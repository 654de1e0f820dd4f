// What the start page makes of the native side's answers to a server search
// or a typed server: the error text, the proposal to connect a mailbox, the
// next step, or the candidate to use.

import type { Catalog } from "../../lib/texts/de";
import { fillPlaceholders } from "../../lib/texts/texts";

/** Answer of the local command "server". */
export type ServerInfo = {
  configured: boolean;
  server: string;
  host: string;
  managed: boolean;
  productLink: boolean;
  local: boolean;
  localOffered: boolean;
  localMailboxes: number;
};

export const NO_SERVER_INFO: ServerInfo = {
  configured: false,
  server: "",
  host: "",
  managed: false,
  productLink: false,
  local: false,
  localOffered: false,
  localMailboxes: 0,
};

/** Answer of "server/find" and "server/check". */
export type SearchResult = { status?: string; reason?: string; server?: string; host?: string; cloud?: boolean };

export type Candidate = { server: string; host: string; cloud: boolean };

export type Step = "email" | "manual" | "confirm" | "outbox";

const text = (v: unknown): string => (typeof v === "string" ? v : "");

/** Reads the "server" answer; fields of the wrong type count as absent. */
export function readServerInfo(answer: unknown): ServerInfo {
  if (answer === null || typeof answer !== "object") return NO_SERVER_INFO;
  const a = answer as Record<string, unknown>;
  const n = typeof a.localMailboxes === "number" && Number.isFinite(a.localMailboxes) ? a.localMailboxes : 0;
  return {
    configured: a.configured === true,
    server: text(a.server),
    host: text(a.host),
    managed: a.managed === true,
    productLink: a.productLink === true,
    local: a.local === true,
    localOffered: a.localOffered === true,
    localMailboxes: Math.max(0, Math.floor(n)),
  };
}

/** Reads a search answer; no answer at all reads as null. */
export function readSearchResult(answer: unknown): SearchResult | null {
  if (answer === null || typeof answer !== "object") return null;
  const a = answer as Record<string, unknown>;
  return {
    status: typeof a.status === "string" ? a.status : undefined,
    reason: typeof a.reason === "string" ? a.reason : undefined,
    server: typeof a.server === "string" ? a.server : undefined,
    host: typeof a.host === "string" ? a.host : undefined,
    cloud: a.cloud === true,
  };
}

/**
 * The error text for a search result; no result at all is "unreachable". A
 * result without a host names what the user typed.
 */
export function searchErrorText(m: Catalog, result: SearchResult | null, manualStep: boolean, typed: string): string {
  const t = m.desktop.start;
  const host = result?.host || typed.trim();
  switch (result?.status) {
    case "invalid":
      return manualStep ? t.invalidServer : t.invalidEmail;
    case "too_old":
      return fillPlaceholders(t.tooOld, { host });
    case "certificate":
      return fillPlaceholders(t.certificate, { host });
    case "none":
      if (result.reason === "throttled") return t.throttled;
      if (result.reason === "unreachable") return t.offline;
      return t.notFound;
    default:
      return fillPlaceholders(t.unreachable, { host });
  }
}

function candidateOf(result: SearchResult): Candidate | null {
  if (result.status !== "found" || !result.server) return null;
  return { server: result.server, host: result.host ?? result.server, cloud: result.cloud === true };
}

export type FindOutcome =
  | { kind: "candidate"; candidate: Candidate }
  | { kind: "stay"; error: string; proposal: boolean; step: "email" | "manual" };

/**
 * After a search by address: a found server is the candidate; otherwise an
 * error, the proposal to connect a mailbox (no server exists for the address),
 * and the manual step unless the address was invalid or a proposal is made.
 */
export function afterFind(m: Catalog, result: SearchResult | null, localOffered: boolean, typed: string): FindOutcome {
  const candidate = result ? candidateOf(result) : null;
  if (candidate) return { kind: "candidate", candidate };
  const proposal =
    result?.status === "none" && result.reason !== "unreachable" && result.reason !== "throttled";
  const error = proposal && localOffered ? "" : searchErrorText(m, result, false, typed);
  const step = result?.status !== "invalid" && !proposal ? "manual" : "email";
  return { kind: "stay", error, proposal, step };
}

export type CheckOutcome =
  | { kind: "candidate"; candidate: Candidate }
  | { kind: "foreign"; host: string }
  | { kind: "error"; error: string };

/** After a typed server was checked. */
export function afterCheck(m: Catalog, result: SearchResult | null, localOffered: boolean, typed: string): CheckOutcome {
  const candidate = result ? candidateOf(result) : null;
  if (candidate) return { kind: "candidate", candidate };
  if (result?.status === "too_old" && localOffered && result.host) return { kind: "foreign", host: result.host };
  return { kind: "error", error: searchErrorText(m, result, true, typed) };
}

export type UseOutcome = { kind: "outbox"; count: number } | { kind: "error"; error: string } | { kind: "go" };

/** What the answer of "server/use" leads to: the outbox question, an error naming the server, or on. */
export function afterUse(m: Catalog, answer: { status?: unknown; count?: unknown } | null, host: string): UseOutcome {
  if (answer?.status === "outbox") return { kind: "outbox", count: typeof answer.count === "number" ? answer.count : 0 };
  if (answer?.status !== "ok") return { kind: "error", error: fillPlaceholders(m.desktop.start.unreachable, { host }) };
  return { kind: "go" };
}

/** A server label without a trailing colon and port ("mail.example.org:8443" → "mail.example.org"). */
export function hostWithoutPort(host: string): string {
  if (host.startsWith("[")) {
    const end = host.indexOf("]");
    return end < 0 ? host : host.slice(0, end + 1);
  }
  return host.replace(/:\d*$/, "");
}

/** Splits a text at its [bracketed] parts: plain texts and link texts, in order. */
export function bracketParts(value: string): { text: string; link: boolean }[] {
  const parts: { text: string; link: boolean }[] = [];
  let rest = value;
  for (;;) {
    const open = rest.indexOf("[");
    const close = open < 0 ? -1 : rest.indexOf("]", open + 1);
    if (open < 0 || close < 0) break;
    if (open > 0) parts.push({ text: rest.slice(0, open), link: false });
    parts.push({ text: rest.slice(open + 1, close), link: true });
    rest = rest.slice(close + 1);
  }
  if (rest !== "") parts.push({ text: rest, link: false });
  return parts;
}

import { describe, expect, it } from "vitest";
import { de } from "../../lib/texts/de";
import { afterCheck, afterFind, afterUse, bracketParts, hostWithoutPort, readServerInfo, type SearchResult } from "./start-logic";

const t = de.desktop.start;

describe("after a search by address", () => {
  // [what, answer, localOffered, expected error, proposal, next step]
  it.each<[string, SearchResult | null, boolean, string, boolean, "email" | "manual"]>([
    ["no server, device-only possible", { status: "none", reason: "none" }, true, "", true, "email"],
    ["no server, device-only not possible", { status: "none", reason: "none" }, false, t.notFound, true, "email"],
    ["throttled discovery", { status: "none", reason: "throttled" }, true, t.throttled, false, "manual"],
    ["discovery unreachable", { status: "none", reason: "unreachable" }, true, t.offline, false, "manual"],
    ["invalid address", { status: "invalid" }, true, t.invalidEmail, false, "email"],
    ["server too old", { status: "too_old", host: "mail.firma.de" }, true, "mail.firma.de unterstützt die App noch nicht. Bitte fragen Sie Ihre IT.", false, "manual"],
    ["certificate", { status: "certificate", host: "mail.firma.de" }, false, "Das Zertifikat von mail.firma.de ist nicht gültig.", false, "manual"],
    ["found server unreachable", { status: "unreachable", host: "mail.firma.de:8443" }, false, "mail.firma.de:8443 ist nicht erreichbar.", false, "manual"],
    ["managed", { status: "managed" }, false, "anna@firma.de ist nicht erreichbar.", false, "manual"],
    ["no answer at all: the typed address", null, true, "anna@firma.de ist nicht erreichbar.", false, "manual"],
  ])("%s", (_what, result, localOffered, error, proposal, step) => {
    expect(afterFind(de, result, localOffered, " anna@firma.de ")).toEqual({ kind: "stay", error, proposal, step });
  });

  it("takes a found server as the candidate, with its cloud flag", () => {
    expect(afterFind(de, { status: "found", server: "https://a.example/", host: "a.example", cloud: true }, false, "a@a.example")).toEqual({
      kind: "candidate",
      candidate: { server: "https://a.example/", host: "a.example", cloud: true },
    });
  });
});

describe("after a typed server was checked", () => {
  it.each<[string, SearchResult | null, boolean, ReturnType<typeof afterCheck>]>([
    ["found", { status: "found", server: "https://b.example/", host: "b.example", cloud: false }, false, { kind: "candidate", candidate: { server: "https://b.example/", host: "b.example", cloud: false } }],
    ["too old, device-only possible: a foreign host", { status: "too_old", host: "imap.web.example:993" }, true, { kind: "foreign", host: "imap.web.example:993" }],
    ["too old, device-only not possible", { status: "too_old", host: "x.example" }, false, { kind: "error", error: "x.example unterstützt die App noch nicht. Bitte fragen Sie Ihre IT." }],
    ["invalid on the manual step", { status: "invalid" }, true, { kind: "error", error: t.invalidServer }],
    ["no answer: the typed server", null, true, { kind: "error", error: "mail.firma.de ist nicht erreichbar." }],
  ])("%s", (_what, result, localOffered, expected) => {
    expect(afterCheck(de, result, localOffered, "mail.firma.de")).toEqual(expected);
  });
});

it("reads the server state with absent or mistyped fields as off", () => {
  expect(readServerInfo({ configured: "yes", localMailboxes: "3", host: 5, localOffered: true })).toEqual({
    configured: false,
    server: "",
    host: "",
    managed: false,
    productLink: false,
    local: false,
    localOffered: true,
    localMailboxes: 0,
  });
  expect(readServerInfo(null).configured).toBe(false);
});

it.each([
  ["mail.example.org:8443", "mail.example.org"],
  ["mail.example.org", "mail.example.org"],
  ["[2001:db8::1]:993", "[2001:db8::1]"],
])("drops the port of %s", (host, expected) => {
  expect(hostWithoutPort(host)).toBe(expected);
});

it("splits the terms note at its bracketed links", () => {
  expect(bracketParts(t.terms)).toEqual([
    { text: "Mit der Nutzung gelten die ", link: false },
    { text: "AGB", link: true },
    { text: " und der ", link: false },
    { text: "Datenschutzhinweis", link: true },
    { text: " von Quelmar.", link: false },
  ]);
  expect(bracketParts("ohne [Klammer")).toEqual([{ text: "ohne [Klammer", link: false }]);
});

it.each([
  ["the outbox question", { status: "outbox", count: 2 }, { kind: "outbox", count: 2 }],
  ["the outbox question without a count", { status: "outbox" }, { kind: "outbox", count: 0 }],
  ["on", { status: "ok" }, { kind: "go" }],
  ["an error naming the server", { status: "refused" }, { kind: "error", error: "mail.firma.de ist nicht erreichbar." }],
  ["an error without an answer", null, { kind: "error", error: "mail.firma.de ist nicht erreichbar." }],
])("using a server leads to %s", (_, answer, outcome) => {
  expect(afterUse(de, answer, "mail.firma.de")).toEqual(outcome);
});

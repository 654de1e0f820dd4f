import { describe, expect, it } from "vitest";
import { bytesFromBase64 } from "../../lib/api";
import { entryState, fetchIsMain, fetchOutcome, importBody, importRefusal, isKeyFile, readDeviceCerts, readServerCert, type DeviceCert } from "./crypto-logic";

const NOW = new Date("2026-12-15T12:00:00Z");
const FUTURE = Date.parse("2027-03-01T00:00:00Z") / 1000;
const PAST = Date.parse("2026-01-01T00:00:00Z") / 1000;

function cert(patch: Partial<DeviceCert>): DeviceCert {
  return { fingerprint: "f1", subject: "CN=Anna", email: "anna@example.org", validTo: FUTURE, kind: "smime", retired: false, ...patch };
}

describe("server certificate state", () => {
  it.each<[unknown, ReturnType<typeof readServerCert>]>([
    [{ certificate: { subject: "CN=Anna", validTo: "2027-03-01" } }, { kind: "cert", subject: "CN=Anna", validTo: "2027-03-01" }],
    [{ certificate: null }, { kind: "none" }],
    [{}, { kind: "none" }],
    [null, { kind: "unavailable" }],
    ["kaputt", { kind: "unavailable" }],
  ])("%j → %j", (answer, state) => {
    expect(readServerCert(answer)).toEqual(state);
  });
});

describe("device entries", () => {
  it("reads the list; keys without `retired` are not retired, entries without a fingerprint are left out", () => {
    const answer = {
      certificates: [
        { fingerprint: "a", subject: "O=Firma,CN=Anna", email: "anna@example.org", validTo: FUTURE, kind: "smime", retired: true },
        { fingerprint: "b", subject: "anna@example.org", email: "anna@example.org", validTo: 0, kind: "pgp" },
        { subject: "ohne" },
        { fingerprint: "c", email: null, validTo: "morgen", kind: "x509" },
        "kaputt",
      ],
    };
    expect(readDeviceCerts(answer)).toEqual([
      { fingerprint: "a", subject: "O=Firma,CN=Anna", email: "anna@example.org", validTo: FUTURE, kind: "smime", retired: true },
      { fingerprint: "b", subject: "anna@example.org", email: "anna@example.org", validTo: 0, kind: "pgp", retired: false },
      { fingerprint: "c", subject: "", email: "", validTo: 0, kind: "smime", retired: false },
    ]);
  });

  it.each([null, {}, { certificates: "x" }])("a failed or odd list is empty: %j", (answer) => {
    expect(readDeviceCerts(answer)).toEqual([]);
  });

  it.each<[Partial<DeviceCert>, string]>([
    [{ retired: true }, "Gesperrt. Nur noch zum Lesen alter Mails."],
    [{ kind: "pgp", validTo: 0 }, "PGP-Schlüssel"],
    [{ validTo: FUTURE }, "gültig bis 1. März 2027"],
  ])("%j is shown as %j", (patch, text) => {
    expect(entryState(cert(patch))).toBe(text);
  });
});

describe("fetching from the server as the main action", () => {
  it.each<[string, DeviceCert[], boolean, boolean]>([
    ["nothing on the device", [], false, true],
    ["a current certificate", [cert({})], false, false],
    ["only a retired one", [cert({ retired: true })], false, true],
    ["only an expired one", [cert({ validTo: PAST })], false, true],
    ["only a key", [cert({ kind: "pgp", validTo: 0 })], false, true],
    ["a file being chosen", [], true, false],
  ])("%s", (_, entries, choosing, main) => {
    expect(fetchIsMain(entries, choosing, NOW)).toBe(main);
  });
});

describe("fetch outcome", () => {
  it.each<[unknown, string, boolean]>([
    [{ ok: true, added: 1 }, "Das Zertifikat liegt jetzt auf diesem Gerät.", true],
    [{ ok: true, added: 0 }, "Für Ihr Postfach liegt kein Zertifikat vor.", false],
    [{ ok: true }, "Für Ihr Postfach liegt kein Zertifikat vor.", false],
    [{ ok: false, error: "mfa_required" }, "Bitte melden Sie sich erneut an und bestätigen Sie mit dem Code aus der Authenticator-App.", false],
    [{ ok: false, error: "policy_off" }, "Ihre Firma gibt Zertifikate nicht an Geräte aus.", false],
    [{ ok: false, error: "forbidden" }, "Dieses Gerät ist nicht freigegeben.", false],
    [{ ok: false, error: "server" }, "Das Zertifikat ließ sich nicht holen.", false],
    [{ ok: false, error: "toString" }, "Das Zertifikat ließ sich nicht holen.", false],
    [null, "Das Zertifikat ließ sich nicht holen.", false],
  ])("%j", (answer, text, reload) => {
    expect(fetchOutcome(answer)).toEqual({ text, reload });
  });
});

describe("import body", () => {
  it.each([
    ["KEY.ASC", true],
    ["key.asc", true],
    ["schluessel.Pgp", true],
    ["s.gpg", true],
    ["cert.P12", false],
    ["cert.pfx", false],
    ["asc", false],
    ["key.asc.p12", false],
  ])("%s is a key file: %s", (name, key) => {
    expect(isKeyFile(name)).toBe(key);
  });

  it("sends a key's armour as text", async () => {
    const armour = "-----BEGIN PGP PRIVATE KEY BLOCK-----\nä\n";
    expect(await importBody(new File([armour], "KEY.ASC"), "pw")).toEqual({ asc: armour, password: "pw" });
  });

  it("sends any other file's bytes as base64, also beyond one conversion slice", async () => {
    const bytes = new Uint8Array(0x8000 * 2 + 17).map((_, i) => (i * 131 + 7) & 255);
    const body = await importBody(new File([bytes], "cert.P12"), "geheim");
    expect(body.password).toBe("geheim");
    expect("p12" in body && bytesFromBase64(body.p12)).toEqual(bytes);
  });
});

describe("import refusals with their own text", () => {
  it.each([
    [{ ok: false, error: "primary_missing" }, "primaryMissing"],
    [{ ok: false, error: "password" }, null],
    [{ ok: false, error: "unreadable" }, null],
    [{ ok: false }, null],
    [null, null],
  ])("%j", (answer, refusal) => {
    expect(importRefusal(answer)).toBe(refusal);
  });
});

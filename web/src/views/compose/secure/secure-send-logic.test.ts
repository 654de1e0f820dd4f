import { describe, expect, it } from "vitest";
import { readPolicy } from "./chooser-logic";
import { certProblem, needsUnencryptedConfirm, readCertCheck, readSmimeSend, type ConfirmInput } from "./secure-send-logic";

const input = (rules: unknown[] | undefined, change: Partial<ConfirmInput> = {}): ConfirmInput => ({
  level: "normal",
  policy: readPolicy({ confirm_unencrypted_send: true, confirm_rules: rules }),
  attachments: 0,
  recipients: ["a@kunde.de"],
  preview: null,
  ...change,
});

describe("confirmation of unencrypted sending", () => {
  it.each<[string, ConfirmInput, boolean]>([
    ["no rules", input([]), true],
    ["always", input([{ type: "always_match" }]), true],
    ["attachment rule without attachment", input([{ type: "has_attachment" }]), false],
    ["attachment rule with attachment", input([{ type: "has_attachment" }], { attachments: 1 }), true],
    ["no route encryption without preview", input([{ type: "no_route_encryption" }]), true],
    ["no route encryption, all encrypted", input([{ type: "no_route_encryption" }], { preview: { "A@kunde.de": { status: "encrypted", method: "portal" } } }), false],
    ["no route encryption, one plain", input([{ type: "no_route_encryption" }], { recipients: ["a@kunde.de", "b@x.de"], preview: { "a@kunde.de": { status: "encrypted" }, "b@x.de": { status: "plain" } } }), true],
    ["recipient domain", input([{ type: "recipient_domain", domains: ["KUNDE.de"] }]), true],
    ["other domain", input([{ type: "recipient_domain", domains: ["bank.de"] }]), false],
    ["confidential level", input([], { level: "confidential" }), false],
    ["method chosen", input([], { method: "portal" }), false],
    ["no policy", input([], { policy: null }), false],
    ["policy does not ask", { ...input([]), policy: readPolicy({ confirm_unencrypted_send: false }) }, false],
  ])("%s", (_name, value, expected) => {
    expect(needsUnencryptedConfirm(value)).toBe(expected);
  });
});

describe("certificate check before a protected send", () => {
  it.each<[unknown, boolean, string | null]>([
    [{ own: true, missing: [] }, true, null],
    [{ own: false, missing: [] }, false, "Für diesen Absender liegt kein Zertifikat vor."],
    [{ own: true, missing: ["x@kunde.de"] }, false, null],
    [{ own: true, missing: [" X@Kunde.de"] }, true, "Für x@kunde.de liegt kein vertrauenswürdiges Zertifikat vor. Öffnen Sie eine signierte Mail dieser Person und wählen Sie dort „Zertifikat vertrauen“."],
    [null, true, "Die Mail wurde nicht gesendet."],
  ])("%o, encrypt %s", (answer, encrypt, expected) => {
    expect(certProblem(readCertCheck(answer), encrypt)).toBe(expected);
  });
});

describe("answers of the native send", () => {
  it.each<[unknown, ReturnType<typeof readSmimeSend>]>([
    [{ ok: true }, { ok: true, queued: false }],
    [{ ok: true, queued: true }, { ok: true, queued: true }],
    [{ ok: false, error: "no_certificate" }, { ok: false, text: "Für diesen Absender liegt kein Zertifikat vor.", missing: [] }],
    [{ ok: false, error: "attachment" }, { ok: false, text: "Ein Anhang ließ sich nicht laden.", missing: [] }],
    [{ ok: false, error: "build" }, { ok: false, text: "Die Mail ließ sich nicht erstellen.", missing: [] }],
    [{ ok: false, error: "protect" }, { ok: false, text: "Die Mail ließ sich nicht verschlüsseln.", missing: [] }],
    [{ ok: false, error: "upload" }, { ok: false, text: "Die Mail ließ sich nicht übertragen.", missing: [] }],
    [{ ok: false, error: "refused" }, { ok: false, text: "Der Server hat die Mail abgelehnt.", missing: [] }],
    [{ ok: false, error: "anything" }, { ok: false, text: "Die Mail wurde nicht gesendet.", missing: [] }],
    [null, { ok: false, text: "Die Mail wurde nicht gesendet.", missing: [] }],
    [
      { ok: false, error: "missing", missing: ["B@x.de", "a@y.de"] },
      { ok: false, text: "Für b@x.de, a@y.de liegt kein vertrauenswürdiges Zertifikat vor. Öffnen Sie eine signierte Mail von jeder dieser Personen und wählen Sie dort „Zertifikat vertrauen“.", missing: ["b@x.de", "a@y.de"] },
    ],
  ])("%o", (answer, expected) => {
    expect(readSmimeSend(answer)).toEqual(expected);
  });
});

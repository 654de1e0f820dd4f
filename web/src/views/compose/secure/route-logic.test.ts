import { describe, expect, it } from "vitest";
import { missingCertificateText, ownProtectionLine, routeLine, type RouteInput } from "./route-logic";

const base: RouteInput = {
  external: false,
  senderEmail: "ich@firma.de",
  recipients: ["a@kunde.de", "b@bank.de", "c@firma.de"],
  level: "normal",
  own: { sign: false, encrypt: false },
  preview: null,
  bankDetails: false,
};
const e2e = { status: "encrypted", method: "smime" };

describe("route line", () => {
  it.each<[string, Partial<RouteInput>, string | null]>([
    ["external account", { external: true, level: "strict" }, null],
    ["no recipients", { recipients: [], level: "strict" }, null],
    ["strict: 2 outside, 1 inside", { level: "strict" }, "Empfänger: 2 über das Nachrichtenportal, 1 in Ihrer Firma. Läuft nach 30 Tagen ab."],
    ["own signing", { own: { sign: true, encrypt: false } }, "Wird auf diesem Gerät signiert."],
    ["own encrypting", { own: { sign: false, encrypt: true } }, "Wird auf diesem Gerät verschlüsselt."],
    ["own both", { own: { sign: true, encrypt: true } }, "Wird auf diesem Gerät signiert und verschlüsselt."],
    ["method smime", { level: "confidential", method: "smime" }, "Geht mit dem Zertifikat der Empfänger verschlüsselt hinaus."],
    ["method pgp", { level: "confidential", method: "pgp" }, "Geht mit dem PGP-Schlüssel der Empfänger verschlüsselt hinaus."],
    ["method pdf", { level: "confidential", method: "pdf_password" }, "Geht als PDF mit Kennwort hinaus."],
    ["method portal", { level: "confidential", method: "portal" }, "Geht über das Nachrichtenportal hinaus."],
    ["confidential", { level: "confidential", preview: { "A@kunde.de": e2e, "b@bank.de": { status: "encrypted", method: "portal" } } }, "Empfänger: 1 direkt verschlüsselt, 2 über das Nachrichtenportal."],
    ["normal, all end to end", { preview: { "a@kunde.de": e2e, "b@bank.de": { status: "encrypted", method: "pgp" }, "c@firma.de": e2e } }, "Geht direkt verschlüsselt an 3 Empfänger."],
    ["normal, some end to end", { preview: { "a@kunde.de": e2e, "b@bank.de": { status: "plain" } } }, "Nicht alle Empfänger haben ein Zertifikat. Wählen Sie „Vertraulich“, um zu verschlüsseln."],
    ["normal, none end to end", { preview: { "a@kunde.de": { status: "plain" } } }, null],
    ["normal without preview", {}, null],
    ["bank details lead", { level: "confidential", method: "portal", bankDetails: true }, "Bankverbindung erkannt, deshalb mindestens Vertraulich. Geht über das Nachrichtenportal hinaus."],
    ["bank details alone", { bankDetails: true }, "Bankverbindung erkannt, deshalb mindestens Vertraulich."],
  ])("%s", (_name, change, expected) => {
    expect(routeLine({ ...base, ...change })).toBe(expected);
  });

  it("has no own line when nothing is on", () => {
    expect(ownProtectionLine({ sign: false, encrypt: false })).toBeNull();
  });
});

describe("missing certificates", () => {
  it.each<[string[], string | null]>([
    [[], null],
    [[" Anna@Kunde.DE "], "Für anna@kunde.de liegt kein vertrauenswürdiges Zertifikat vor. Öffnen Sie eine signierte Mail dieser Person und wählen Sie dort „Zertifikat vertrauen“."],
    [["anna@kunde.de", "ANNA@kunde.de"], "Für anna@kunde.de liegt kein vertrauenswürdiges Zertifikat vor. Öffnen Sie eine signierte Mail dieser Person und wählen Sie dort „Zertifikat vertrauen“."],
    [
      ["anna@kunde.de", "bo@bank.de"],
      "Für anna@kunde.de, bo@bank.de liegt kein vertrauenswürdiges Zertifikat vor. Öffnen Sie eine signierte Mail von jeder dieser Personen und wählen Sie dort „Zertifikat vertrauen“.",
    ],
  ])("%o", (missing, expected) => {
    expect(missingCertificateText(missing)).toBe(expected);
  });
});

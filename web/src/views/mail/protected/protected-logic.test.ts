import { describe, expect, it } from "vitest";
import { PROTECTED_TEXTS } from "./texts";
import {
  cleanIssuer,
  detailText,
  errorText,
  hasDetails,
  isProtected,
  notScanned,
  offersTrust,
  openedBody,
  readView,
  statusOf,
  statusText,
  validityText,
  type SecurityView,
} from "./protected-logic";

const view = (fields: Record<string, unknown> = {}): SecurityView => readView({ signerEmail: "anna@example.org", ...fields });
const day = (seconds: number) => `T${seconds}`;

describe("which mails the native side opens", () => {
  it.each([
    ["application/pkcs7-mime", true],
    ["Application/X-PKCS7-MIME", true],
    ["multipart/signed", true],
    ["MULTIPART/ENCRYPTED", true],
    ["multipart/mixed", false],
    ["application/pkcs7-signature", false],
    ["", false],
  ])("%s → %s", (type, yes) => {
    expect(isProtected({ type })).toBe(yes);
  });

  it("never without a body structure", () => {
    expect(isProtected(null)).toBe(false);
    expect(isProtected(undefined)).toBe(false);
  });
});

describe("status line", () => {
  it.each([
    [{ signatureBroken: true, signerMismatch: true, signatureValid: true }, "broken", "error"],
    [{ signerMismatch: true, signatureDistrusted: true }, "mismatch", "warn"],
    [{ signatureDistrusted: true, signatureUntrusted: true }, "distrusted", "warn"],
    [{ signatureUntrusted: true, untrustedReason: "expired", signatureRevoked: true }, "expired", "warn"],
    [{ signatureUntrusted: true, untrustedReason: "notYetValid" }, "expired", "warn"],
    [{ signatureUntrusted: true, untrustedReason: "selfSigned" }, "untrusted", "warn"],
    [{ signatureUntrusted: true, untrustedReason: "unknownIssuer" }, "untrusted", "warn"],
    [{ signatureUntrusted: true, untrustedReason: null }, "untrusted", "warn"],
    [{ signatureRevoked: true, signatureUnknown: true }, "revoked", "neutral"],
    [{ signatureUnknown: true, signatureValid: true }, "unknown", "neutral"],
    [{ signatureValid: true, encrypted: true }, "signed", "ok"],
    [{ encrypted: true }, "encrypted", "ok"],
  ])("%o → %s (%s)", (fields, key, tone) => {
    expect(statusOf(view(fields))).toMatchObject({ key, tone });
  });

  it("says nothing for a mail neither signed validly nor encrypted", () => {
    expect(statusOf(view({ signed: true }))).toBeNull();
    expect(statusOf(readView({}))).toBeNull();
  });

  it.each([
    [{ encrypted: true, signatureValid: true }, true, "Signiert von anna@example.org"],
    [{ encrypted: true }, false, "Verschlüsselt"],
    [{ encrypted: true, signatureUntrusted: true }, true, "Signiert · Aussteller nicht geprüft"],
    [{ signatureValid: true }, false, "Signiert von anna@example.org"],
    [{ signatureBroken: true }, false, "Signatur ungültig"],
    [{ signatureUnknown: true }, false, "Signiert · Schlüssel fehlt"],
  ])("%o: lock first %s, then %s", (fields, lock, text) => {
    const v = view(fields);
    const status = statusOf(v)!;
    expect(status.encrypted).toBe(lock);
    expect(statusText(status, v)).toBe(text);
  });

  it.each([["a$&b@example.org"], ["x$`y@example.org"], ["p$'q@example.org"], ["$$@example.org"]])("shows the signer %s as it is", (email) => {
    const v = { ...view({ signatureValid: true }), signerEmail: email };
    expect(statusText(statusOf(v)!, v)).toBe(`Signiert von ${email}`);
  });
});

describe("reading the answer", () => {
  it("takes only flags that are true, known reasons and well-formed items", () => {
    const v = readView({
      signatureValid: "true",
      untrustedReason: "stolen",
      certValidTo: "2027",
      inline: [{ cid: "a", type: "image/png", base64: "AA==" }, { cid: 1 }, null],
      attachments: [{ name: "x.txt", type: "text/plain", base64: "eA==", size: 1 }, "y"],
    });
    expect(v).toMatchObject({ error: null, signatureValid: false, untrustedReason: null, certValidTo: null });
    expect(v.inline).toEqual([{ cid: "a", type: "image/png", base64: "AA==" }]);
    expect(v.attachments).toHaveLength(1);
  });

  it("makes no answer an error", () => {
    expect(readView(null).error).not.toBeNull();
    expect(errorText(readView(null).error!)).toBe("Die Mail lässt sich nicht öffnen.");
  });
});

describe("error texts", () => {
  it.each([
    ["no_key", "Für diese Mail liegt auf diesem Gerät kein passendes Zertifikat vor."],
    ["unsupported", "Dieses Format wird nicht unterstützt."],
    ["unavailable", "Die Mail ist gerade nicht erreichbar."],
    ["unreadable", "Die Mail lässt sich nicht öffnen."],
    ["toString", "Die Mail lässt sich nicht öffnen."],
    ["something_new", "Die Mail lässt sich nicht öffnen."],
  ])("%s → %s", (code, text) => {
    expect(errorText(code)).toBe(text);
  });

  it("keeps the mail's own body on an error and replaces it otherwise", () => {
    expect(openedBody(view({ error: "no_key", text: "x" }))).toBeNull();
    expect(openedBody(view({ html: "<p>x</p>", inline: [{ cid: "c1", type: "image/png", base64: "AAEC" }] }))).toEqual({
      html: "<p>x</p>",
      text: "",
      inline: [{ cid: "c1", blobId: "", type: "image/png", data: "data:image/png;base64,AAEC" }],
    });
  });
});

describe("issuer cleaning", () => {
  const inner = (s: string) => {
    const cleaned = cleanIssuer(s);
    expect(cleaned.startsWith("\u2068") && cleaned.endsWith("\u2069")).toBe(true);
    return cleaned.slice(1, -1);
  };

  it.each([
    ["right-to-left override", "Evil\u202ECA gro.elpmaxe", "EvilCA gro.elpmaxe"],
    ["zero width and byte order marks", "Fi\u200Brma\uFEFF CA", "Firma CA"],
    ["typographic and straight quotes", "„Firma“ «CA» 'x' \"y\" ‚z‘ ‛r‟", "Firma CA x y z r"],
    ["CJK double prime and fullwidth quotes", "〝社名〞〟 ＂A＂ ＇B＇", "社名 A B"],
    ["backtick and acute accent", "`Firma´ CA", "Firma CA"],
    ["controls and separators", "Firma\nCA\u2028Ost\u2029Nord\tSüd\u0007", "Firma CA Ost Nord Süd"],
    ["white space runs", "  Firma \u00A0\u3000  CA  ", "Firma CA"],
    ["nothing left", "\u202E“”", ""],
  ])("%s", (_, issuer, expected) => {
    expect(inner(issuer)).toBe(expected);
  });

  it("keeps 64 code points and cuts 70 to 63 and an ellipsis", () => {
    expect(inner("a".repeat(64))).toBe("a".repeat(64));
    expect(inner("b".repeat(70))).toBe(`${"b".repeat(63)}…`);
  });

  it("counts code points, keeping a character outside the BMP whole at the cut", () => {
    const cleaned = inner(`${"c".repeat(62)}😀${"d".repeat(10)}`);
    expect(cleaned).toBe(`${"c".repeat(62)}😀…`);
    expect(Array.from(cleaned)).toHaveLength(64);
  });

  it("drops blanks before the ellipsis", () => {
    expect(inner(`${"e".repeat(60)}   x${"f".repeat(10)}`)).toBe(`${"e".repeat(60)} xf…`);
    expect(inner(`${"e".repeat(62)} x${"f".repeat(10)}`)).toBe(`${"e".repeat(62)}…`);
  });
});

describe("details", () => {
  it.each([
    [{ signatureBroken: true }, "Die Signatur ist ungültig. Der Inhalt wurde möglicherweise verändert."],
    [{ signerMismatch: true }, "Die Signatur gehört zu anna@example.org, nicht zum angezeigten Absender."],
    [
      { signerMismatch: true, signerEmail: null },
      "Das Zertifikat dieser Signatur nennt keine Adresse. Es lässt sich nicht bestätigen, dass die Mail vom angezeigten Absender stammt.",
    ],
    [{ signatureDistrusted: true }, "Das Zertifikat von anna@example.org ist auf diesem Gerät gesperrt. Bitte fragen Sie Ihre IT."],
    [
      { signatureRevoked: true },
      "Das Zertifikat von anna@example.org wurde inzwischen gesperrt. Ob es beim Senden noch gültig war, lässt sich nicht feststellen.",
    ],
    [
      { signatureRevoked: true, signerEmail: null },
      "Das Zertifikat wurde inzwischen gesperrt. Ob es beim Senden noch gültig war, lässt sich nicht feststellen.",
    ],
    [{ signatureUnknown: true }, "Die Signatur lässt sich nicht prüfen, weil der Schlüssel des Absenders fehlt."],
    [{ signatureUntrusted: true, untrustedReason: "expired", certValidTo: 100 }, "Das Zertifikat von anna@example.org ist seit T100 abgelaufen."],
    [{ signatureUntrusted: true, untrustedReason: "notYetValid", certValidFrom: 7 }, "Das Zertifikat von anna@example.org gilt erst ab T7."],
    [
      { signatureUntrusted: true, untrustedReason: "selfSigned" },
      "Selbst ausgestellt: Niemand bestätigt, dass dieses Zertifikat zu anna@example.org gehört.",
    ],
    [
      { signatureUntrusted: true, untrustedReason: "unknownIssuer", certIssuer: "CN=Test\u202EAC" },
      "Ausgestellt von „\u2068CN=TestAC\u2069“, einer Stelle, der dieses Gerät nicht vertraut. Ob das Zertifikat zu anna@example.org gehört, ist nicht bestätigt.",
    ],
    [
      { signatureUntrusted: true, untrustedReason: "unknownIssuer" },
      "Die Signatur stimmt, aber keine vertrauenswürdige Stelle bestätigt, dass dieses Zertifikat zu anna@example.org gehört.",
    ],
    [
      { signatureUntrusted: true, untrustedReason: "expired" },
      "Die Signatur stimmt, aber keine vertrauenswürdige Stelle bestätigt, dass dieses Zertifikat zu anna@example.org gehört.",
    ],
    [{ signatureValid: true }, null],
    [{ encrypted: true }, null],
  ])("%o", (fields, text) => {
    const v = view(fields);
    expect(detailText(statusOf(v), v, day)).toBe(text);
  });

  it.each([
    ["untrusted in time", { signatureUntrusted: true }, false, true],
    ["untrusted out of time", { signatureUntrusted: true, signatureOutOfTime: true }, false, false],
    ["untrusted, from a message file", { signatureUntrusted: true }, true, false],
    ["valid", { signatureValid: true }, false, false],
    ["an error", { error: "no_key", signatureUntrusted: true }, false, false],
  ])("trust offered: %s", (_, fields, file, offered) => {
    expect(offersTrust(view(fields), file)).toBe(offered);
  });

  it("joins the validity and opens details only when there is something in them", () => {
    expect(validityText(view({ certValidFrom: 1, certValidTo: 2 }), day)).toBe("T1 – T2");
    expect(validityText(view({}), day)).toBeNull();
    expect(hasDetails(statusOf(view({ signatureValid: true })), view({ signatureValid: true }), false)).toBe(false);
    const dated = view({ signatureValid: true, certValidTo: 2 });
    expect(hasDetails(statusOf(dated), dated, false)).toBe(true);
  });
});

describe("in the page's language", () => {
  it.each<["en" | "nl", string, string, string, string]>([
    ["en", "Signed by anna@example.org", "There's no matching certificate for this mail on this device.", "The mail can't be opened.", "The certificate of anna@example.org expired on T100."],
    ["nl", "Ondertekend door anna@example.org", "Voor deze mail staat op dit apparaat geen passend certificaat.", "De mail kan niet worden geopend.", "Het certificaat van anna@example.org is sinds T100 verlopen."],
  ])("%s", (language, signed, noKey, fallback, expired) => {
    const t = PROTECTED_TEXTS[language];
    const v = view({ signatureValid: true });
    expect(statusText(statusOf(v)!, v, t)).toBe(signed);
    expect(errorText("no_key", t)).toBe(noKey);
    expect(errorText("toString", t)).toBe(fallback);
    const late = view({ signatureUntrusted: true, untrustedReason: "expired", certValidTo: 100 });
    expect(detailText(statusOf(late), late, (s) => `T${s}`, t)).toBe(expired);
  });
});

describe("scan warning", () => {
  it.each([
    ["none", false, true],
    ["  none ", false, true],
    ["none", true, false],
    ["full", false, false],
    [null, false, false],
  ])("%o, message file %s → %s", (header, file, shown) => {
    expect(notScanned(header, file)).toBe(shown);
  });
});

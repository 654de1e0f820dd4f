import { describe, expect, it } from "vitest";
import { poolLine, poolLink, readOverview, transferLines, transferState, type Transfer } from "./files-logic";
import { formatDay, formatSize } from "../../lib/texts/format";
import { LOCALE_TAGS } from "../../lib/texts/texts";
import { FILES_TEXTS } from "./texts";

const texts = FILES_TEXTS.de;

const now = new Date("2026-05-10T12:00:00Z");
const format = { size: (b: number) => `${b} B`, date: (d: Date) => d.toISOString().slice(0, 10) };
const transfer = (fields: Partial<Transfer>): Transfer => ({ id: "t", subject: "", names: [], fileCount: 0, bytes: 0, recipients: [], expiresAt: null, revokedAt: null, ...fields });

describe("transfer state", () => {
  it.each([
    ["revoked, even when expired", { revokedAt: "2026-05-01T00:00:00Z", expiresAt: "2026-05-02T00:00:00Z" }, "revoked"],
    ["expired an hour ago", { expiresAt: "2026-05-10T11:00:00Z" }, "expired"],
    ["expires in an hour", { expiresAt: "2026-05-10T13:00:00Z" }, "active"],
    ["no expiry", {}, "active"],
  ])("%s", (_, fields, expected) => {
    expect(transferState(transfer(fields), now)).toBe(expected);
  });
});

describe("transfer lines", () => {
  it.each([
    [
      "subject, files and recipients",
      { subject: "Pläne", names: ["a.pdf"], fileCount: 2, bytes: 300, recipients: ["a@example.org", "b@example.org"], expiresAt: "2026-05-20T00:00:00Z" },
      ["Pläne · 2 Dateien · 300 B", "a@example.org, b@example.org · aktiv · läuft ab am 2026-05-20"],
    ],
    ["an upload link: first file name, no recipients", { names: ["scan.pdf"], fileCount: 1, bytes: 5 }, ["scan.pdf · 1 Datei · 5 B", "Link zum Hochladen · aktiv"]],
    ["nothing known", { expiresAt: "2026-05-10T11:00:00Z" }, ["Übertragung", "Link zum Hochladen · abgelaufen · läuft ab am 2026-05-10"]],
  ])("%s", (_, fields, expected) => {
    expect(transferLines(transfer(fields), now, format, texts)).toEqual(expected);
  });
});

describe("transfer lines in each language", () => {
  const t = { id: "t", subject: "Pläne", names: [], fileCount: 1, bytes: 1536, recipients: [], expiresAt: "2027-01-01T12:00:00Z", revokedAt: null };
  it.each([
    ["de", ["Pläne · 1 Datei · 2 KB", "Link zum Hochladen · aktiv · läuft ab am 1. Januar 2027"]],
    ["en", ["Pläne · 1 file · 2 KB", "Upload link · active · expires on 1 January 2027"]],
    ["nl", ["Pläne · 1 bestand · 2 KB", "Uploadlink · actief · verloopt op 1 januari 2027"]],
  ] as const)("%s: a sentence with the locale's date", (language, expected) => {
    const locale = LOCALE_TAGS[language];
    const format = { size: (b: number) => formatSize(b, locale), date: (d: Date) => formatDay(d, locale) };
    expect(transferLines(t, now, format, FILES_TEXTS[language])).toEqual(expected);
    expect(poolLine({ id: "p", name: "Team", fileCount: 2, memberCount: 1 }, FILES_TEXTS[language])).toBe(
      { de: "2 Dateien · 1 Person", en: "2 files · 1 person", nl: "2 bestanden · 1 persoon" }[language],
    );
  });
});

describe("overview and pools", () => {
  it("keeps only an https portal address", () => {
    expect(readOverview({ portalUrl: "https://portal.example.org" }).portalUrl).toBe("https://portal.example.org/");
    for (const bad of ["http://portal.example.org", "javascript:alert(1)", "/relativ", 5, undefined]) {
      expect(readOverview({ portalUrl: bad }).portalUrl).toBeNull();
    }
  });

  it.each([
    ["https://portal.example.org/", "p1", "https://portal.example.org/sealdrop/pools/p1"],
    ["https://portal.example.org/base", "a/b", "https://portal.example.org/base/sealdrop/pools/a%2Fb"],
    [null, "p1", null],
  ])("pool link of %s and %s", (portal, id, expected) => {
    expect(poolLink(portal, id)).toBe(expected);
  });

  it("reads transfers and pools, dropping entries without id", () => {
    const o = readOverview({
      transfers: [{ id: "t1", names: ["a", 3], fileCount: 1, bytes: 9, recipients: null, revokedAt: "" }, { subject: "ohne" }],
      pools: [{ id: 4, name: "Team", fileCount: 3, memberCount: 2 }, {}],
    });
    expect(o.transfers).toEqual([{ id: "t1", subject: "", names: ["a"], fileCount: 1, bytes: 9, recipients: [], expiresAt: null, revokedAt: null }]);
    expect(o.pools).toEqual([{ id: "4", name: "Team", fileCount: 3, memberCount: 2 }]);
    expect(poolLine(o.pools[0], texts)).toBe("3 Dateien · 2 Personen");
  });
});

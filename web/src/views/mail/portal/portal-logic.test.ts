import { describe, expect, it } from "vitest";
import { portalLine, readPortalState } from "./portal-logic";
import { PORTAL_TEXTS } from "./texts";

const REVOKED = PORTAL_TEXTS.de.revoked;

const date = (d: Date) => d.toISOString().slice(0, 10);

describe("portal line", () => {
  it.each<[string, unknown, boolean, ReturnType<typeof portalLine>]>([
    ["not through the portal", { portal: false }, false, null],
    ["no answer", null, false, null],
    [
      "strict, expiring, opened",
      { portal: true, expiresAt: 1_767_225_600, openedAt: "2026-12-20T10:00:00Z" },
      true,
      { text: "Über das Nachrichtenportal · Weiterleiten gesperrt · läuft ab am 2026-01-01 · geöffnet am 2026-12-20", revocable: true },
    ],
    ["not yet opened", { portal: true, expiresAt: 1_767_225_600_000 }, false, { text: "Über das Nachrichtenportal · läuft ab am 2026-01-01 · noch nicht geöffnet", revocable: true }],
    ["revoked", { portal: true, revoked: true, openedAt: "2026-12-20T10:00:00Z" }, true, { text: REVOKED, revocable: false }],
    ["unreadable times are left out", { portal: true, expiresAt: "bald", openedAt: -5 }, false, { text: "Über das Nachrichtenportal · noch nicht geöffnet", revocable: true }],
  ])("%s", (_name, answer, strict, expected) => {
    expect(portalLine(readPortalState(answer), strict, date)).toEqual(expected);
  });
});

it.each<["en" | "nl", string]>([
  ["en", "Via the message portal · Forwarding blocked · expires on 1/1 · not opened yet"],
  ["nl", "Via het berichtenportaal · Doorsturen geblokkeerd · verloopt op 1/1 · nog niet geopend"],
])("names the portal state in %s", (language, text) => {
  const line = portalLine(readPortalState({ portal: true, expiresAt: 1_767_225_600_000 }), true, () => "1/1", PORTAL_TEXTS[language]);
  expect(line).toEqual({ text, revocable: true });
});

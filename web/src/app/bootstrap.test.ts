import { describe, expect, it } from "vitest";
import { chooseScreen, judgeBootstrap, parseBootstrap } from "./bootstrap";

describe("judgeBootstrap", () => {
  it.each([
    [401, { error: "device_pending" }, { kind: "device", state: "pending", host: undefined }],
    [403, { error: "device_revoked", host: "mail.firma.de" }, { kind: "device", state: "revoked", host: "mail.firma.de" }],
    [401, { error: "device_revoked", host: 7 }, { kind: "device", state: "revoked", host: undefined }],
    [401, { error: "no_server" }, { kind: "signin" }],
    [401, null, { kind: "signin" }],
    [503, { error: "offline" }, { kind: "retry" }],
    [404, "not json", { kind: "retry" }],
  ])("status %i with %j", (status, body, outcome) => {
    expect(judgeBootstrap(status, body)).toEqual(outcome);
  });

  it("reads a bootstrap with its defaults", () => {
    const outcome = judgeBootstrap(200, { user: "a@b.example", features: { local: true } });
    expect(outcome).toMatchObject({
      kind: "ok",
      bootstrap: { user: "a@b.example", mfaSetup: false, pwExpired: false, pwTemporary: false, minLength: 12, branding: undefined },
    });
    // The features object replaces the defaults whole; only its shape is made safe.
    expect(parseBootstrap({ features: { local: true } }).features).toMatchObject({ local: true, availability: true });
    expect(parseBootstrap({}).features.limits.maxAttachmentMb).toBe(25);
  });

  it("takes only web addresses for the branding's links", () => {
    const b = parseBootstrap({
      branding: { custom: true, name: "Acme", imprintUrl: "javascript:alert(1)", privacyUrl: "https://acme.example/privacy" },
    }).branding!;
    expect(b.imprintUrl).toBeUndefined();
    expect(b.privacyUrl).toBe("https://acme.example/privacy");
    expect(b.showProvider).toBe(true);
    expect(b.assets.icon).toBe("/icon.svg");
  });
});

describe("chooseScreen", () => {
  const plain = parseBootstrap({ user: "a@b.example" });
  it.each([
    ["/mail", { kind: "view", view: "mail" }],
    ["/mail/inbox", { kind: "view", view: "mail" }],
    ["/calendar", { kind: "view", view: "calendar" }],
    ["/admin", { kind: "view", view: "admin" }],
    ["/irgendwas", { kind: "view", view: "mail" }],
    ["/window/M123", { kind: "message-window", messageId: "M123" }],
    ["/window/a%2Fb", { kind: "message-window", messageId: "a/b" }],
    ["/window/%E0%A4%A", { kind: "message-window", messageId: "%E0%A4%A" }],
    ["/window/datei", { kind: "file-window" }],
    ["/window/compose/k1", { kind: "compose-window", rest: "k1" }],
    ["/window/a/b", { kind: "view", view: "mail" }],
  ])("%s", (path, screen) => {
    expect(chooseScreen(plain, path)).toEqual(screen);
  });

  it.each([
    [{ mfaSetup: true, pwExpired: true }, { kind: "mfa" }],
    [{ pwExpired: true }, { kind: "pwExpired", minLength: 12, temporary: false }],
    [{ pwExpired: true, pwTemporary: true, minLength: 16 }, { kind: "pwExpired", minLength: 16, temporary: true }],
  ])("%j comes before any path", (flags, screen) => {
    expect(chooseScreen(parseBootstrap(flags), "/window/datei")).toEqual(screen);
  });
});

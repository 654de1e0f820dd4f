import { describe, expect, it } from "vitest";
import { afterAccountRemoval, updateCheckResult } from "./app-logic";

describe("update check", () => {
  it.each([
    ["no reply", null, "Das Update ist fehlgeschlagen. Versuchen Sie es später erneut.", null],
    ["an error", { available: false, error: "network" }, "Das Update ist fehlgeschlagen. Versuchen Sie es später erneut.", null],
    ["an error beside an update", { available: true, version: "2.1.0", error: "signature" }, "Das Update ist fehlgeschlagen. Versuchen Sie es später erneut.", null],
    ["an update", { available: true, version: "2.1.0" }, "Version 2.1.0 ist verfügbar.", "2.1.0"],
    ["nothing new", { available: false }, "Sie nutzen die neueste Version.", null],
    ["nothing new, error null", { available: false, error: null }, "Sie nutzen die neueste Version.", null],
  ])("%s", (_, reply, text, version) => {
    expect(updateCheckResult(reply)).toEqual({ text, version });
  });
});

describe("after removing an account", () => {
  it.each([
    [{ ok: true, start: true }, "/start"],
    [{ ok: true, start: false }, "reload"],
    [{ ok: true }, "reload"],
    [{ ok: true, start: "false" }, "reload"],
    [null, "reload"],
  ])("%j → %s", (reply, target) => {
    expect(afterAccountRemoval(reply)).toBe(target);
  });
});

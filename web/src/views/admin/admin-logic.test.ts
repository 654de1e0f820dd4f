import { describe, expect, it } from "vitest";
import { httpsAddress } from "../../lib/api";
import { deviceLines, policyChange, readAdminState, readDevices } from "./admin-logic";

describe("admin state", () => {
  it.each([
    [{ admin: false, requests: [] }, "notAdmin"],
    [{}, "notAdmin"],
    [{ admin: true, box: { id: "b" }, requests: [{ id: 1 }] }, "box"],
    [{ admin: true, requests: [] }, "full"],
  ])("%j is %s", (answer, kind) => {
    expect(readAdminState(answer, httpsAddress).kind).toBe(kind);
  });

  it("reads the policy with safe defaults and keeps only an https portal", () => {
    const state = readAdminState({ admin: true, portalUrl: "http://portal.example.org", policy: { deviceApproval: "admin", deviceDecrypt: true, updateChannel: "nightly" } }, httpsAddress);
    expect(state).toEqual({
      kind: "full",
      requests: [],
      portalUrl: null,
      policy: { deviceApproval: "admin", keyIssue: false, deviceDecrypt: true, scanEncrypted: false, privateAccounts: false, crashReports: false, updateChannel: "stable" },
    });
  });
});

describe("devices", () => {
  it.each([
    [{ id: "d1", email: "anna@example.org", platform: "linux", name: "Laptop", status: "active" }, ["anna@example.org", "Linux · Laptop"]],
    [{ id: "d2", email: "", platform: "ios", name: "Telefon", status: "pending" }, ["Adresse folgt bei der nächsten Nutzung", "iPhone · Telefon · Wartet auf Freigabe"]],
    [{ id: "d3", platform: "beos" }, ["Adresse folgt bei der nächsten Nutzung", "Gerät"]],
    [{ id: "d4", platform: "macos", name: "  " }, ["Adresse folgt bei der nächsten Nutzung", "Mac"]],
  ])("%j", (raw, expected) => {
    expect(deviceLines(readDevices({ devices: [raw] })[0])).toEqual(expected);
  });

  it("a failed or empty answer lists nothing", () => {
    expect(readDevices(null)).toEqual([]);
    expect(readDevices({ devices: [{ name: "ohne id" }] })).toEqual([]);
  });
});

it("a switch sends only its member", () => {
  expect(policyChange("deviceApproval", "auto")).toEqual({ deviceApproval: "auto" });
  expect(policyChange("scanEncrypted", true)).toEqual({ scanEncrypted: true });
});

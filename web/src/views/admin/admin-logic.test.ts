import { describe, expect, it } from "vitest";
import { httpsAddress } from "../../lib/api";
import { blockQuestion, deviceLines, policyChange, readAdminState, readDevices } from "./admin-logic";
import { ADMIN_TEXTS } from "./texts";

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
    expect(deviceLines(readDevices({ devices: [raw] })[0], ADMIN_TEXTS.de)).toEqual(expected);
  });

  it.each([
    ["de", { email: "anna@example.org", name: "Laptop" }, "Gerät von anna@example.org sperren?"],
    ["de", { email: "", name: "Telefon" }, "Gerät „Telefon“ sperren?"],
    ["de", { email: "", name: "" }, "Dieses Gerät sperren?"],
    ["en", { email: "anna@example.org", name: "" }, "Block anna@example.org's device?"],
    ["en", { email: "", name: "Telefon" }, "Block the device “Telefon”?"],
    ["nl", { email: "", name: "" }, "Dit apparaat blokkeren?"],
  ] as const)("the question before blocking in %s for %j", (language, device, expected) => {
    expect(blockQuestion(device, ADMIN_TEXTS[language])).toBe(expected);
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

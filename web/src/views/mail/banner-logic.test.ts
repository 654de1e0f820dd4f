import { expect, it } from "vitest";
import { forwardTarget, vacationBanner, vacationOff } from "./banner-logic";

const NOW = new Date("2026-12-14T12:00:00Z");

it.each<[string, unknown, ReturnType<typeof vacationBanner>]>([
  ["off", { vacation: { enabled: false, from: null, to: null } }, null],
  ["on without a period", { vacation: { enabled: true, from: null, to: null } }, { kind: "active" }],
  ["on within its period", { vacation: { enabled: true, from: "2026-12-10T08:00:00Z", to: "2026-12-20T17:00:00Z" } }, { kind: "active" }],
  ["starting later", { vacation: { enabled: true, from: "2026-12-15T08:00:00Z", to: "2026-12-20T17:00:00Z" } }, { kind: "from", from: new Date("2026-12-15T08:00:00Z") }],
  ["ended", { vacation: { enabled: true, from: "2026-12-01T08:00:00Z", to: "2026-12-14T12:00:00Z" } }, null],
  ["an unreadable end counts as none", { vacation: { enabled: true, to: "bald" } }, { kind: "active" }],
  ["no settings", null, null],
])("automatic replies %s", (_, settings, banner) => {
  expect(vacationBanner(settings, NOW)).toEqual(banner);
});

it.each<[string, unknown, string | null]>([
  ["the IT's forward comes first", { adminForward: { to: "it@example.org" }, rules: [{ enabled: true, conditions: [], actions: [{ type: "forward", to: "b@example.org" }] }] }, "it@example.org"],
  ["an enabled rule without conditions", { adminForward: {}, rules: [{ enabled: true, conditions: [], actions: [{ type: "flag" }, { type: "forward", to: "b@example.org" }] }] }, "b@example.org"],
  ["a rule with conditions forwards only some mail", { rules: [{ enabled: true, conditions: [{ field: "from", value: "x" }], actions: [{ type: "forward", to: "b@example.org" }] }] }, null],
  ["a disabled rule", { rules: [{ enabled: false, conditions: [], actions: [{ type: "forward", to: "b@example.org" }] }] }, null],
  ["a rule that only moves", { rules: [{ enabled: true, conditions: [], actions: [{ type: "move", folder: "x" }] }] }, null],
  ["nothing", { adminForward: {}, rules: [] }, null],
])("forwarding: %s", (_, settings, to) => {
  expect(forwardTarget(settings)).toBe(to);
});

it("turns the replies off and keeps their texts", () => {
  expect(vacationOff({ vacation: { enabled: true, subject: "Urlaub", from: null }, rules: [] })).toEqual({ vacation: { enabled: false, subject: "Urlaub", from: null } });
});

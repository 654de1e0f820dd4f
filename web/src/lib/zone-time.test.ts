import { describe, expect, it } from "vitest";
import samples from "./fixtures/zone-samples.json";
import { wallToInstant } from "./zone-time";

describe("wall times around clock changes", () => {
  it("reads every sampled wall time of fifteen zones as zoneinfo does (first instance, gaps moved on)", () => {
    const differing = (samples as [string, string, string][]).filter(([zone, wall, instant]) => wallToInstant(wall, zone).toISOString() !== instant);
    expect(samples.length).toBeGreaterThan(1500);
    expect(differing).toEqual([]);
  });

  it.each([
    ["New York, in the spring gap: on by the gap's hour", "2025-03-09T02:30", "America/New_York", "2025-03-09T07:30:00.000Z"],
    ["New York, the repeated hour: the first instance", "2025-11-02T01:30", "America/New_York", "2025-11-02T05:30:00.000Z"],
    ["Berlin, in the spring gap", "2025-03-30T02:30", "Europe/Berlin", "2025-03-30T01:30:00.000Z"],
    ["Berlin, the repeated hour: the first instance", "2025-10-26T02:30", "Europe/Berlin", "2025-10-26T00:30:00.000Z"],
    ["Lord Howe, a half-hour gap", "2025-10-05T02:15", "Australia/Lord_Howe", "2025-10-04T15:45:00.000Z"],
  ])("%s", (_, wall, zone, instant) => {
    expect(wallToInstant(wall, zone).toISOString()).toBe(instant);
  });
});

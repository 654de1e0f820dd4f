import { describe, expect, it } from "vitest";
import { appPasswordName, readSecurityState } from "./security-logic";

describe("security state", () => {
  it("reads flags only when true and app passwords only with an id", () => {
    const answer = {
      legacy: "yes",
      directory: false,
      mfaEnabled: true,
      mfaRequired: 1,
      appPasswords: [{ id: "ap1", description: "Handy", createdAt: "2026-12-01T08:00:00Z" }, { id: "ap2" }, { description: "ohne" }, "x"],
    };
    expect(readSecurityState(answer)).toEqual({
      legacy: false,
      directory: false,
      mfaEnabled: true,
      mfaRequired: false,
      appPasswords: [
        { id: "ap1", description: "Handy", createdAt: "2026-12-01T08:00:00Z" },
        { id: "ap2", description: "", createdAt: "" },
      ],
    });
    expect(readSecurityState({})?.appPasswords).toEqual([]);
    expect(readSecurityState(null)).toBeNull();
  });

  it("names an app password by its description, else its id", () => {
    expect(appPasswordName({ id: "ap1", description: "Handy", createdAt: "" })).toBe("Handy");
    expect(appPasswordName({ id: "ap2", description: "", createdAt: "" })).toBe("ap2");
  });
});

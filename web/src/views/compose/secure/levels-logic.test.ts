import { describe, expect, it } from "vitest";
import { optionsFromHeaders } from "../compose-request";
import { DEFAULT_OPTIONS, optionHeaders, type ComposeOptions } from "../email-logic";
import { levelOf, secureHeaders, withLevel } from "./levels-logic";

describe("levels", () => {
  it.each([
    [{ ...DEFAULT_OPTIONS }, "normal"],
    [{ ...DEFAULT_OPTIONS, encrypt: true }, "confidential"],
    [{ ...DEFAULT_OPTIONS, sensitivity: "confidential" as const }, "confidential"],
    [{ ...DEFAULT_OPTIONS, strict: true, encrypt: true, sensitivity: "confidential" as const }, "strict"],
  ])("level of %o is %s", (options, level) => {
    expect(levelOf(options)).toBe(level);
  });

  const chosen: ComposeOptions = { ...DEFAULT_OPTIONS, sensitivity: "confidential", encrypt: true, method: "pdf_password", pdfMode: "preshared", requestId: "r-1", importance: "high" };
  it.each([
    ["normal", { ...DEFAULT_OPTIONS, importance: "high", strict: false }],
    ["strict", { ...DEFAULT_OPTIONS, importance: "high", sensitivity: "confidential", encrypt: true, strict: true }],
    ["confidential", { ...chosen, strict: false }],
  ] as const)("setting %s", (level, expected) => {
    expect(withLevel(chosen, level)).toEqual(expected);
  });
});

describe("headers and their reading back", () => {
  const base = { ...DEFAULT_OPTIONS, sensitivity: "confidential" as const, encrypt: true };
  it.each<[string, ComposeOptions, Record<string, string>]>([
    ["strict", { ...base, strict: true }, { "header:X-Quelmar-Encryption:asText": "portal", "header:X-Quelmar-Portal-Strict:asText": "1" }],
    [
      "pdf with own password",
      { ...base, method: "pdf_password", pdfMode: "preshared", requestId: "6f1c" },
      {
        "header:X-Quelmar-Encryption:asText": "pdf_password",
        "header:X-Quelmar-Addin-Request-Id:asText": "6f1c",
        "header:X-Quelmar-Pdf-Password:asText": "true",
        "header:X-Quelmar-Pdf-Password-Mode:asText": "preshared",
      },
    ],
    ["pdf without mode", { ...base, method: "pdf_password" }, { "header:X-Quelmar-Encryption:asText": "pdf_password", "header:X-Quelmar-Pdf-Password:asText": "true", "header:X-Quelmar-Pdf-Password-Mode:asText": "self_service" }],
    ["portal with request id", { ...base, method: "portal", requestId: "q" }, { "header:X-Quelmar-Encryption:asText": "portal", "header:X-Quelmar-Addin-Request-Id:asText": "q" }],
    ["confidential without method", base, { "header:X-Quelmar-Encrypt:asText": "1" }],
    ["normal", DEFAULT_OPTIONS, {}],
  ])("%s: headers, and the draft reads back the same options", (_name, options, headers) => {
    expect(secureHeaders(options)).toEqual(headers);
    const written = optionHeaders(options, "ich@firma.de");
    const back = optionsFromHeaders(written);
    expect(back).toEqual({ ...options, ...(options.method === "pdf_password" && !options.pdfMode ? { pdfMode: "self_service" } : {}) });
  });

  it("reads a strict draft without method, trims the request id and ignores unknown methods", () => {
    const strict = optionsFromHeaders({ "header:X-Quelmar-Portal-Strict:asText": " 1 ", "header:X-Quelmar-Encryption:asText": "smime" });
    expect(strict).toMatchObject({ strict: true, encrypt: true });
    expect(strict.method).toBeUndefined();
    expect(optionsFromHeaders({ "header:X-Quelmar-Encryption:asText": "smime", "header:X-Quelmar-Addin-Request-Id:asText": "  id7 " })).toMatchObject({ method: "smime", requestId: "id7", encrypt: true });
    expect(optionsFromHeaders({ "header:X-Quelmar-Encryption:asText": "fax" })).toEqual(optionsFromHeaders({}));
    expect(optionsFromHeaders({ "header:Sensitivity:asText": "Company-Confidential" })).toMatchObject({ sensitivity: "confidential", encrypt: true });
  });
});

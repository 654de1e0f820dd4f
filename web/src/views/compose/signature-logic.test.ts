import { describe, expect, it } from "vitest";
import { companyImageName, decodedSize, defaultFor, disclaimerValue, identitySignature, imageFileProblem, keepsOriginal, ownSignatureId, redrawType, scaledSize, uniqueName, validate, type SignatureStore } from "./signature-logic";

const item = (over: Record<string, unknown> = {}) => ({ id: "sig-00000001", name: "Signatur", html: "<p>Gruß</p>", updatedAt: "1", ...over });
const store = (items: unknown[], over: Record<string, unknown> = {}) => ({ v: 1, items, defaultNew: null, defaultReply: null, ...over });
const png = (bytes: number) => `data:image/png;base64,${"A".repeat(Math.ceil(bytes / 3) * 4)}`;

describe("validate", () => {
  it.each<[string, unknown, string | null]>([
    ["a good set", store([item()], { defaultNew: "sig-00000001" }), null],
    ["not an object", "x", "invalid"],
    ["wrong version", store([item()], { v: 2 }), "invalid"],
    ["items not a list", store([], { items: {} }), "invalid"],
    ["21 items before anything else", store(Array.from({ length: 21 }, () => item({ name: "" }))), "too_many"],
    ["short id", store([item({ id: "abc" })]), "invalid"],
    ["upper-case id", store([item({ id: "SIG-00000001" })]), "invalid"],
    ["html not text", store([item({ html: 5 })]), "invalid"],
    ["blank name", store([item({ name: "  " })]), "name"],
    ["61-character name", store([item({ name: "n".repeat(61) })]), "name"],
    ["60-character name", store([item({ name: "n".repeat(60) })]), null],
    ["name before size", store([item({ name: "", html: "x".repeat(307_201) })]), "name"],
    ["too large", store([item({ html: "x".repeat(307_201) })]), "too_large"],
    ["onclick", store([item({ html: '<p onclick="x()">a</p>' })]), "unsafe"],
    ["svg", store([item({ html: "<SVG></SVG>" })]), "unsafe"],
    ["javascript link", store([item({ html: '<a href=" JavaScript:x">a</a>' })]), "unsafe"],
    ["six images", store([item({ html: `<img src="${png(10)}">`.repeat(6) })]), "images"],
    ["remote image", store([item({ html: '<img src="https://x.de/a.png">' })]), "image_type"],
    ["webp image", store([item({ html: '<img src="data:image/webp;base64,AAAA">' })]), "image_type"],
    ["image over 100 KiB", store([item({ html: `<img src="${png(102_403)}">` })]), "image_size"],
    ["duplicate id", store([item(), item()]), "invalid"],
    ["total over 1 MiB", store([0, 1, 2, 3].map((n) => item({ id: `sig-0000000${n}`, html: "x".repeat(300_000) }))), "total"],
    ["default naming nothing", store([item()], { defaultReply: "sig-99999999" }), "invalid"],
  ])("%s", (_name, set, problem) => expect(validate(set)).toBe(problem));

  it.each([
    ["AAAA", 3],
    ["AAA=", 2],
    ["AA==", 1],
  ])("decoded size of %s is %i", (b64, n) => expect(decodedSize(b64)).toBe(n));
});

describe("store helpers", () => {
  const set: SignatureStore = { v: 1, items: [item(), item({ id: "sig-00000002", name: "Signatur 2" })] as never, defaultNew: "sig-00000002", defaultReply: null };
  it("finds defaults", () => {
    expect(defaultFor(set, "new")?.id).toBe("sig-00000002");
    expect(defaultFor(set, "reply")).toBeNull();
  });
  it.each([
    ["Neu", "Neu"],
    ["signatur", "signatur 3"],
  ])("unique name of %j is %j", (name, unique) => expect(uniqueName(set, name)).toBe(unique));
  it.each([
    ["Sig_01-A", "sig01-a"],
    ["", "1"],
    [null, "1"],
  ])("own signature id of %j is %j", (id, kept) => expect(ownSignatureId(id)).toBe(kept));
});

describe("company signature", () => {
  it.each<[Parameters<typeof disclaimerValue>[0], string]>([
    [{ skip: true }, "skip"],
    [{}, "true"],
    [{ templateId: "0F8FAD5B-D9CB-469F-A165-70867728950E", lang: "DE" }, "true; tpl=0f8fad5b-d9cb-469f-a165-70867728950e; lang=de"],
    [{ templateId: "nope", lang: "en-GB" }, "true; lang=en-gb"],
    [{ lang: "de;x=1" }, "true"],
  ])("header for %j is %j", (choice, value) => expect(disclaimerValue(choice)).toBe(value));
  it.each([
    [1, "image/jpeg", "qmsig1.jpg"],
    [2, "image/gif", "qmsig2.gif"],
    [3, "image/svg+xml", "qmsig3.svg"],
    [4, "image/png", "qmsig4.png"],
    [5, "", "qmsig5.png"],
  ])("image %i of %j is %s", (n, type, name) => expect(companyImageName(n, type)).toBe(name));
});

it("writes an empty identity HTML for a signature of 3,000 characters and cuts its text", () => {
  const result = identitySignature("x".repeat(3_000), "t".repeat(3_000));
  expect(result.htmlSignature).toBe("");
  expect(result.textSignature).toHaveLength(2_047);
});

describe("signature images", () => {
  it.each([
    ["a PNG", "image/png", 1000, null],
    ["a WebP", "image/webp", 1000, null],
    ["an SVG", "image/svg+xml", 1000, "type"],
    ["5 MiB exactly", "image/jpeg", 5_242_880, null],
    ["one byte over 5 MiB", "image/jpeg", 5_242_881, "upload"],
  ])("offered file: %s", (_name, type, size, problem) => {
    expect(imageFileProblem(type, size)).toBe(problem);
  });

  it.each([
    [1200, 300, { width: 600, height: 150, scaled: true }],
    [600, 90, { width: 600, height: 90, scaled: false }],
    [5000, 1, { width: 600, height: 1, scaled: true }],
    [601, 3, { width: 600, height: 3, scaled: true }],
  ])("draws %d×%d at %j", (w, h, size) => {
    expect(scaledSize(w, h)).toEqual(size);
  });

  it.each([
    ["a 600 px JPEG of 90 KiB", "image/jpeg", 600, 92_160, true],
    ["a PNG of exactly 100 KiB", "image/png", 100, 102_400, true],
    ["a PNG one byte over", "image/png", 100, 102_401, false],
    ["a 1,200 px PNG of 80 KiB", "image/png", 1200, 81_920, false],
    ["a small WebP", "image/webp", 100, 1000, false],
  ])("kept unchanged: %s", (_name, type, width, size, kept) => {
    expect(keepsOriginal(type, width, size)).toBe(kept);
  });

  it.each([
    ["image/jpeg", "image/jpeg"],
    ["image/png", "image/png"],
    ["image/gif", "image/png"],
    ["image/webp", "image/png"],
  ])("%s is redrawn as %s", (type, out) => expect(redrawType(type)).toBe(out));
});

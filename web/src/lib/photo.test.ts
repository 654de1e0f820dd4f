import { beforeAll, beforeEach, describe, expect, it } from "vitest";
import { movePage, setUpLocalApi } from "../test/local-api";
import { forgetPhoto, loadPhoto, NO_PHOTO, parsePhotoAnswer, photoSize, preparePhoto, setPhoto } from "./photo";

const api = setUpLocalApi();
beforeAll(() => movePage(`${api.origin}/mail`));
beforeEach(() => {
  forgetPhoto();
  window.__qmNoPortal = undefined;
});

describe("photo answer", () => {
  it.each([
    ["a data picture", { photo: "data:image/png;base64,AAAA", editable: true }, { photo: "data:image/png;base64,AAAA", editable: true, reason: null, available: true }],
    ["a plain web address", { photo: "https://example.org/p.jpg", editable: true }, { photo: null, editable: true, reason: null, available: true }],
    ["a policy refusal", { editable: "yes", reason: "policy" }, { photo: null, editable: false, reason: "policy", available: true }],
    ["an unknown reason", { reason: "other" }, { photo: null, editable: false, reason: null, available: true }],
    ["no object", null, { photo: null, editable: false, reason: null, available: true }],
  ])("takes %s", (_, answer, state) => expect(parsePhotoAnswer(answer)).toEqual(state));
});

describe("photo store", () => {
  it("shares one request between concurrent callers and keeps the answer", async () => {
    api.on("POST /api/workspace", { json: { photo: "data:image/jpeg;base64,/9j/", editable: true } });
    const [a, b] = await Promise.all([loadPhoto(), loadPhoto()]);
    expect(a).toBe(b);
    expect(a.photo).toBe("data:image/jpeg;base64,/9j/");
    await loadPhoto();
    expect(api.calls("POST /api/workspace")).toHaveLength(1);
    expect(JSON.parse(api.calls("POST /api/workspace")[0].body)).toEqual({ op: "photo.get", data: {} });
    setPhoto(null);
    expect((await loadPhoto()).photo).toBeNull();
  });

  it("falls back when the server fails", async () => {
    api.on("POST /api/workspace", { status: 500, json: { error: "boom" } });
    expect(await loadPhoto()).toEqual(NO_PHOTO);
  });
});

describe("photo preparation", () => {
  it.each([
    [4000, 3000, { width: 512, height: 384 }],
    [300, 900, { width: 171, height: 512 }],
    [200, 100, { width: 200, height: 100 }],
    [10000, 1, { width: 512, height: 1 }],
  ])("fits %i×%i into 512 px", (w, h, size) => expect(photoSize(w, h)).toEqual(size));

  it("takes an undrawable small file as it is and refuses a large one", async () => {
    const small = new Blob([new Uint8Array([1, 2, 3])], { type: "image/heic" });
    expect(await preparePhoto(small)).toBe("data:image/heic;base64,AQID");
    const large = new Blob([new Uint8Array(6 * 1024 * 1024)], { type: "image/heic" });
    expect(await preparePhoto(large)).toBeNull();
  });
});

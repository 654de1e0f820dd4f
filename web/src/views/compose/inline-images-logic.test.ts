import { describe, expect, it } from "vitest";
import { InlineImageCache, imageHash, inlineImageId } from "./inline-images-logic";

// Reference values computed with 64-bit integer arithmetic, independent of Math.imul.
function reference(text: string, seed: bigint, prime: bigint): string {
  let h = seed;
  for (let i = 0; i < text.length; i++) h = ((h ^ BigInt(text.charCodeAt(i))) * prime) % 4294967296n;
  return h.toString(16).padStart(8, "0");
}

describe("image hash", () => {
  it.each(["", "a", "data:image/png;base64,iVBORw0KGgo=", "ümlaut €"])("matches the exact arithmetic for %j", (text) => {
    expect(imageHash(text)).toBe(reference(text, 2166136261n, 16777619n) + reference(text, 16777619n, 1540483477n));
  });
  it("is the known FNV-1a value of the empty text and of 'a'", () => {
    expect(imageHash("").slice(0, 8)).toBe("811c9dc5");
    expect(imageHash("a").slice(0, 8)).toBe("e40c292c");
  });
  it.each([
    ["data:image/png;base64,AAAA", /^qmimg-[0-9a-f]{16}\.png$/],
    ["data:image/jpeg;base64,AAAA", /^qmimg-[0-9a-f]{16}\.jpg$/],
    ["data:image/GIF;base64,AAAA", /^qmimg-[0-9a-f]{16}\.gif$/],
  ])("names %s", (src, pattern) => expect(inlineImageId(src)).toMatch(pattern));
  it.each(["data:image/webp;base64,AAAA", "data:image/svg+xml;base64,AAAA", "https://x.de/a.png"])("refuses %s", (src) => {
    expect(inlineImageId(src)).toBeNull();
  });
});

describe("inline image cache", () => {
  const png = "data:image/png;base64,iVBORw0KGgoAAAA";
  it("uploads the same image once and refers to it twice", async () => {
    const uploads: string[] = [];
    const cache = new InlineImageCache(async (_src, name) => {
      uploads.push(name);
      return `blob-${uploads.length}`;
    });
    const result = await cache.replaceImages(`<p><img src="${png}"> und <img alt="" src="${png}"></p>`);
    const id = inlineImageId(png)!;
    expect(uploads).toEqual([id]);
    expect(result.parts).toEqual([{ blobId: "blob-1", name: id, type: "image/png", cid: id }]);
    expect(result.html).toBe(`<p><img src="cid:${id}"> und <img alt="" src="cid:${id}"></p>`);
    await cache.replaceImages(`<img src="${png}">`);
    expect(uploads).toHaveLength(1);
  });
  it("leaves a failed image in place and tries again next time", async () => {
    let fail = true;
    const cache = new InlineImageCache(async () => {
      if (fail) throw new Error("offline");
      return "b";
    });
    const first = await cache.replaceImages(`<img src="${png}">`);
    expect(first).toEqual({ html: `<img src="${png}">`, parts: [], failed: 1 });
    fail = false;
    expect((await cache.replaceImages(`<img src="${png}">`)).parts).toHaveLength(1);
  });
});

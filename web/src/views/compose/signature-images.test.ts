// @vitest-environment node
// The image rules where images are really decoded and encoded: the module
// built on its own and run in headless Chromium, on images drawn there.
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { build } from "vite";
import { chromium, type Browser, type Page } from "playwright-core";

let browser: Browser;
let page: Page;
let out: string;

beforeAll(async () => {
  out = mkdtempSync(path.join(tmpdir(), "qm-signature-images-"));
  await build({
    configFile: false,
    logLevel: "silent",
    build: {
      outDir: out,
      minify: false,
      lib: { entry: path.join(import.meta.dirname, "signature-images.ts"), name: "images", formats: ["iife"], fileName: () => "images.js" },
    },
  });
  browser = await chromium.launch({ executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium", headless: true, args: ["--no-sandbox", "--disable-dev-shm-usage"] });
  page = await browser.newPage();
  await page.setContent("<!doctype html><html><body></body></html>");
  await page.addScriptTag({ content: readFileSync(path.join(out, "images.js"), "utf8") });
  // Draws a test image in the page: "noise" (random pixels, which compress badly) or "plain" (one colour).
  await page.evaluate(() => {
    const w = window as unknown as Record<string, unknown>;
    w.drawn = (width: number, height: number, kind: "noise" | "plain", type: string, quality?: number) => {
      const canvas = document.createElement("canvas");
      canvas.width = width;
      canvas.height = height;
      const context = canvas.getContext("2d")!;
      if (kind === "plain") {
        context.fillStyle = "#3060c0";
        context.fillRect(0, 0, width, height);
      } else {
        const pixels = context.createImageData(width, height);
        for (let i = 0; i < pixels.data.length; i++) pixels.data[i] = i % 4 === 3 ? 255 : Math.floor(Math.random() * 256);
        context.putImageData(pixels, 0, 0);
      }
      return new Promise<Blob>((resolve) => canvas.toBlob((b) => resolve(b!), type, quality));
    };
  });
}, 120_000);

afterAll(async () => {
  await browser?.close();
  if (out) rmSync(out, { recursive: true, force: true });
});

type Result = { problem?: string; type?: string; width?: number; height?: number; kept?: boolean; bytes?: number };

/** Normalises an image drawn in the page and describes the outcome. */
function normalise(width: number, height: number, kind: "noise" | "plain", type: string, as?: string): Promise<Result> {
  return page.evaluate(
    async ([width, height, kind, type, as]) => {
      const w = window as unknown as { drawn: (w: number, h: number, k: string, t: string, q?: number) => Promise<Blob>; images: { normaliseImage: (b: Blob) => Promise<{ problem?: string; src?: string; width?: number; height?: number }> } };
      const drawn = await w.drawn(width, height, kind, type, 0.92);
      const file = new Blob([drawn], { type: as ?? type });
      const original = await new Promise<string>((resolve) => {
        const reader = new FileReader();
        reader.onload = () => resolve(String(reader.result));
        reader.readAsDataURL(file);
      });
      const result = await w.images.normaliseImage(file);
      if (result.problem) return { problem: result.problem };
      const base64 = result.src!.slice(result.src!.indexOf(",") + 1);
      return { type: result.src!.slice(5, result.src!.indexOf(";")), width: result.width, height: result.height, kept: result.src === original, bytes: atob(base64).length, inSize: file.size };
    },
    [width, height, kind, type, as] as const,
  );
}

describe("signature images in a real browser", () => {
  it("scales a wide PNG to 600 px and encodes it again", async () => {
    const result = await normalise(1200, 300, "plain", "image/png");
    expect(result).toMatchObject({ type: "image/png", width: 600, height: 150, kept: false });
  });

  it("keeps a 600 px JPEG under 100 KiB unchanged", async () => {
    expect(await normalise(600, 200, "plain", "image/jpeg")).toMatchObject({ type: "image/jpeg", width: 600, height: 200, kept: true });
  });

  it("draws a PNG that stays too large on white as JPEG", async () => {
    const result = await normalise(700, 120, "noise", "image/png");
    expect(result).toMatchObject({ type: "image/jpeg", width: 600, kept: false });
    expect(result.bytes).toBeLessThanOrEqual(102_400);
  });

  it("refuses a photo that stays over 100 KiB as JPEG 0.85", async () => {
    expect(await normalise(600, 800, "noise", "image/jpeg")).toEqual({ problem: "size" });
  });

  it.each([
    ["an SVG", "image/svg+xml", "type"],
    ["bytes that are no picture", "image/gif", "decode"],
  ])("refuses %s", async (_name, as, problem) => {
    const result = await page.evaluate(async (type) => {
      const w = window as unknown as { images: { normaliseImage: (b: Blob) => Promise<{ problem?: string }> } };
      return w.images.normaliseImage(new Blob(["kein Bild"], { type }));
    }, as);
    expect(result).toEqual({ problem });
  });

  it("keeps five data images of imported HTML, each with its width, and drops the rest", async () => {
    const result = await page.evaluate(async () => {
      const w = window as unknown as { drawn: (w: number, h: number, k: string, t: string) => Promise<Blob>; images: { normaliseImages: (html: string) => Promise<{ html: string; dropped: number }> } };
      const blob = await w.drawn(900, 90, "plain", "image/png");
      const src = await new Promise<string>((resolve) => {
        const reader = new FileReader();
        reader.onload = () => resolve(String(reader.result));
        reader.readAsDataURL(blob);
      });
      const img = `<img src="${src}" height="90" alt="Logo">`;
      const out = await w.images.normaliseImages(`<p>${img.repeat(6)}<img src="https://example.org/a.png"></p>`);
      const doc = new DOMParser().parseFromString(out.html, "text/html");
      return { dropped: out.dropped, widths: Array.from(doc.images, (i) => i.getAttribute("width")), heights: Array.from(doc.images, (i) => i.getAttribute("height")) };
    });
    expect(result).toEqual({ dropped: 2, widths: Array(5).fill("600"), heights: Array(5).fill(null) });
  });
});

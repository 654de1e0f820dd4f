// Images for signatures in the browser: a file decoded, scaled to at most
// 600 px wide and encoded again when it is too wide or too large (PNG, or
// JPEG for JPEG; a PNG still too large is drawn on white as JPEG), and the
// images of imported HTML brought under the same rules.

import { readLocalAddress } from "../../lib/local-address";
import { IMAGE_QUALITY, imageFileProblem, keepsOriginal, MAX_IMAGE_BYTES, MAX_IMAGES, redrawType, scaledSize, type ImageProblem } from "./signature-logic";

export type NormalisedImage = { src: string; width: number; height: number };

function dataAddress(blob: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(reader.error ?? new Error("read"));
    reader.readAsDataURL(blob);
  });
}

async function decode(file: Blob): Promise<HTMLImageElement | null> {
  const url = URL.createObjectURL(file);
  try {
    const image = new Image();
    image.src = url;
    await image.decode();
    return image.naturalWidth > 0 && image.naturalHeight > 0 ? image : null;
  } catch {
    return null;
  } finally {
    URL.revokeObjectURL(url);
  }
}

function draw(image: HTMLImageElement, width: number, height: number, type: string, onWhite: boolean): Promise<Blob | null> {
  const canvas = document.createElement("canvas");
  canvas.width = width;
  canvas.height = height;
  const context = canvas.getContext("2d");
  if (!context) return Promise.resolve(null);
  if (onWhite) {
    context.fillStyle = "#ffffff";
    context.fillRect(0, 0, width, height);
  }
  context.drawImage(image, 0, 0, width, height);
  return new Promise((resolve) => canvas.toBlob(resolve, type, IMAGE_QUALITY));
}

/** A file as a signature image, or the problem that refuses it. */
export async function normaliseImage(file: Blob): Promise<NormalisedImage | { problem: ImageProblem }> {
  const refused = imageFileProblem(file.type, file.size);
  if (refused) return { problem: refused };
  const image = await decode(file);
  if (!image) return { problem: "decode" };
  const size = scaledSize(image.naturalWidth, image.naturalHeight);
  if (keepsOriginal(file.type, image.naturalWidth, file.size)) return { src: await dataAddress(file), width: size.width, height: size.height };
  const type = redrawType(file.type);
  let out = await draw(image, size.width, size.height, type, false);
  if (out && out.size > MAX_IMAGE_BYTES && type === "image/png") out = await draw(image, size.width, size.height, "image/jpeg", true);
  if (!out) return { problem: "decode" };
  if (out.size > MAX_IMAGE_BYTES) return { problem: "size" };
  return { src: await dataAddress(out), width: size.width, height: size.height };
}

/**
 * Imported HTML under the image rules: up to five images with a data address
 * normalised (width set, height taken out); every other image, and one that
 * cannot be normalised, is removed and counted as dropped.
 */
export async function normaliseImages(html: string): Promise<{ html: string; dropped: number }> {
  const doc = new DOMParser().parseFromString(`<body>${html}</body>`, "text/html");
  let kept = 0;
  let dropped = 0;
  for (const img of Array.from(doc.body.querySelectorAll("img"))) {
    const src = img.getAttribute("src") ?? "";
    const normalised = kept < MAX_IMAGES && src.startsWith("data:") ? await readLocalAddress(src).then(normaliseImage, () => null) : null;
    if (normalised && "src" in normalised) {
      kept += 1;
      img.setAttribute("src", normalised.src);
      img.setAttribute("width", String(normalised.width));
      img.removeAttribute("height");
    } else {
      img.remove();
      dropped += 1;
    }
  }
  return { html: doc.body.innerHTML, dropped };
}

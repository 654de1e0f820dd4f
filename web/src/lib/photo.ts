// The user's photo: one shared load from the server, kept for every user of
// the store, and the preparation of a picked image file for upload.

import { useEffect, useState } from "react";
import { workspaceOp } from "./api";

export type PhotoState = {
  photo: string | null;
  editable: boolean;
  reason: "policy" | "directory" | null;
  available: boolean;
};

export const NO_PHOTO: PhotoState = { photo: null, editable: false, reason: null, available: false };

export const PHOTO_MAX_SIDE = 512;
export const PHOTO_RAW_MAX_BYTES = 5_242_880;

let cached: PhotoState | null = null;
let loading: Promise<PhotoState> | null = null;
const listeners = new Set<(state: PhotoState) => void>();

function publish(state: PhotoState): PhotoState {
  cached = state;
  for (const listener of listeners) listener(state);
  return state;
}

/** The photo answer of the server, with anything unexpected left out. */
export function parsePhotoAnswer(answer: unknown): PhotoState {
  const a = (answer ?? {}) as Record<string, unknown>;
  return {
    photo: typeof a.photo === "string" && a.photo.startsWith("data:image/") ? a.photo : null,
    editable: a.editable === true,
    reason: a.reason === "policy" || a.reason === "directory" ? a.reason : null,
    available: true,
  };
}

/** The user's photo state; asked once, concurrent callers share the request. */
export function loadPhoto(): Promise<PhotoState> {
  if (cached) return Promise.resolve(cached);
  if (!loading) {
    loading = workspaceOp("photo.get")
      .then(parsePhotoAnswer, () => NO_PHOTO)
      .then((state) => {
        loading = null;
        return publish(state);
      });
  }
  return loading;
}

/** Sets (or, with null, removes) the shown photo for every user of the store. */
export function setPhoto(photo: string | null): void {
  publish({ ...(cached ?? { ...NO_PHOTO, available: true, editable: true }), photo });
}

/** Forgets the loaded state (another user signs in; tests start afresh). */
export function forgetPhoto(): void {
  cached = null;
  loading = null;
}

/** The photo state, or null while it loads. */
export function usePhoto(load = true): PhotoState | null {
  const [state, setState] = useState<PhotoState | null>(cached);
  useEffect(() => {
    listeners.add(setState);
    if (load) void loadPhoto();
    else if (cached) setState(cached);
    return () => void listeners.delete(setState);
  }, [load]);
  return state;
}

/** Width and height that fit `max` on the longer side; never enlarged, at least 1. */
export function photoSize(width: number, height: number, max = PHOTO_MAX_SIDE): { width: number; height: number } {
  const scale = Math.min(1, max / Math.max(width, height));
  return { width: Math.max(1, Math.round(width * scale)), height: Math.max(1, Math.round(height * scale)) };
}

function readAsDataUrl(file: Blob): Promise<string | null> {
  return new Promise((resolve) => {
    const reader = new FileReader();
    reader.onload = () => resolve(typeof reader.result === "string" ? reader.result : null);
    reader.onerror = () => resolve(null);
    reader.readAsDataURL(file);
  });
}

async function drawAsJpeg(file: Blob): Promise<string | null> {
  if (typeof createImageBitmap !== "function") return null;
  const bitmap = await createImageBitmap(file, { imageOrientation: "from-image" });
  try {
    const { width, height } = photoSize(bitmap.width, bitmap.height);
    const canvas = document.createElement("canvas");
    canvas.width = width;
    canvas.height = height;
    const context = canvas.getContext("2d");
    if (!context) return null;
    context.fillStyle = "#ffffff";
    context.fillRect(0, 0, width, height);
    context.drawImage(bitmap, 0, 0, width, height);
    const url = canvas.toDataURL("image/jpeg", 0.9);
    return url.startsWith("data:image/jpeg") ? url : null;
  } finally {
    bitmap.close();
  }
}

/**
 * An image file as a JPEG data address of at most 512 px on the longer side.
 * When the image cannot be drawn, a file of at most 5 MiB is taken as it is;
 * a larger one gives null.
 */
export async function preparePhoto(file: Blob): Promise<string | null> {
  try {
    const drawn = await drawAsJpeg(file);
    if (drawn) return drawn;
  } catch {
    // not decodable here: the raw file below
  }
  if (file.size > PHOTO_RAW_MAX_BYTES) return null;
  return readAsDataUrl(file);
}

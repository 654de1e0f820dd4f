// The rules of the own photo in the accounts tab: which files may be chosen,
// which hint explains a photo that cannot be changed, and which text a failed
// upload shows.

import type { PhotoState } from "../../lib/photo";
import { settingsTexts } from "./texts";

/** The picture types an upload may have. */
export const PHOTO_TYPES = ["image/jpeg", "image/png", "image/gif", "image/webp"] as const;

export function photoTypeAccepted(type: string): boolean {
  return (PHOTO_TYPES as readonly string[]).includes(type.toLowerCase());
}

/** The hint under a photo the user may not change; none when it is editable. */
export function photoHint(state: Pick<PhotoState, "editable" | "reason">): string | null {
  if (state.editable) return null;
  if (state.reason === "directory") return settingsTexts().photo.photoDirectory;
  if (state.reason === "policy") return settingsTexts().photo.photoPolicy;
  return settingsTexts().photo.photoHint;
}

/** The text of a refused upload or removal, from the server's error code (null: no answer). */
export function photoFailureText(code: string | null): string {
  return code === "invalid_image" || code === "too_large" ? settingsTexts().photo.photoInvalid : settingsTexts().photo.photoFailed;
}

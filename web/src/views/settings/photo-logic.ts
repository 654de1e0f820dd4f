// The rules of the own photo in the accounts tab: which files may be chosen,
// which hint explains a photo that cannot be changed, and which text a failed
// upload shows.

import type { PhotoState } from "../../lib/photo";

export const PHOTO_TEXTS = {
  title: "Foto",
  upload: "Foto hochladen",
  change: "Foto ändern",
  remove: "Foto entfernen",
  photoDirectory: "Ihr Foto kommt aus dem Verzeichnis Ihrer Firma und lässt sich hier nicht ändern.",
  photoPolicy: "Ihre Firma erlaubt nicht, das Foto selbst zu ändern.",
  photoHint: "Ihr Foto lässt sich hier nicht ändern.",
  photoInvalid: "Dieses Bild lässt sich nicht verwenden. JPG, PNG, GIF oder WebP bis 5 MB.",
  photoFailed: "Foto nicht gespeichert. Bitte noch einmal versuchen.",
} as const;

/** The picture types an upload may have. */
export const PHOTO_TYPES = ["image/jpeg", "image/png", "image/gif", "image/webp"] as const;

export function photoTypeAccepted(type: string): boolean {
  return (PHOTO_TYPES as readonly string[]).includes(type.toLowerCase());
}

/** The hint under a photo the user may not change; none when it is editable. */
export function photoHint(state: Pick<PhotoState, "editable" | "reason">): string | null {
  if (state.editable) return null;
  if (state.reason === "directory") return PHOTO_TEXTS.photoDirectory;
  if (state.reason === "policy") return PHOTO_TEXTS.photoPolicy;
  return PHOTO_TEXTS.photoHint;
}

/** The text of a refused upload or removal, from the server's error code (null: no answer). */
export function photoFailureText(code: string | null): string {
  return code === "invalid_image" || code === "too_large" ? PHOTO_TEXTS.photoInvalid : PHOTO_TEXTS.photoFailed;
}

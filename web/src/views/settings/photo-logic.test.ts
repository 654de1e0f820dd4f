import { describe, expect, it } from "vitest";
import { photoFailureText, photoHint, photoTypeAccepted } from "./photo-logic";
import { SETTINGS_TEXTS } from "./texts";

const PHOTO_TEXTS = SETTINGS_TEXTS.de.photo;

describe("photo rules", () => {
  it.each([
    ["image/jpeg", true],
    ["image/PNG", true],
    ["image/gif", true],
    ["image/webp", true],
    ["image/heic", false],
    ["image/svg+xml", false],
    ["", false],
  ])("accepts the type %j: %s", (type, accepted) => expect(photoTypeAccepted(type)).toBe(accepted));

  it.each([
    [true, "directory", null],
    [false, "directory", PHOTO_TEXTS.photoDirectory],
    [false, "policy", PHOTO_TEXTS.photoPolicy],
    [false, null, PHOTO_TEXTS.photoHint],
  ] as const)("editable %s with reason %s gives the hint %j", (editable, reason, hint) => expect(photoHint({ editable, reason })).toBe(hint));

  it.each([
    ["invalid_image", PHOTO_TEXTS.photoInvalid],
    ["too_large", PHOTO_TEXTS.photoInvalid],
    ["forbidden", PHOTO_TEXTS.photoFailed],
    ["unavailable", PHOTO_TEXTS.photoFailed],
    [null, PHOTO_TEXTS.photoFailed],
  ])("maps the error %j", (code, text) => expect(photoFailureText(code)).toBe(text));
});

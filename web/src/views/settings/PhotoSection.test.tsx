import { act } from "react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { BrandingContext } from "../../lib/contexts";
import { DEFAULT_BRANDING } from "../../lib/model";
import { forgetPhoto } from "../../lib/photo";
import { $, click, mount, type Mounted } from "../../test/dom";
import { movePage, setUpLocalApi, until } from "../../test/local-api";
import { PhotoSection } from "./PhotoSection";
import { PrivacySection } from "./PrivacySection";
import { SETTINGS_TEXTS } from "./texts";

const PHOTO_TEXTS = SETTINGS_TEXTS.de.photo;

const api = setUpLocalApi();
let page: Mounted | undefined;

beforeEach(() => {
  forgetPhoto();
  window.__qmNoPortal = undefined;
  movePage(`${api.origin}/mail`);
});
afterEach(() => {
  page?.unmount();
  page = undefined;
});

/** A workspace holding one photo; `refusal` answers photo.set with that error. */
function servePhoto(first: { photo?: string; editable?: boolean; reason?: string }, refusal?: [number, string]) {
  let photo = first.photo ?? null;
  api.on("POST /api/workspace", (seen) => {
    const { op, data } = JSON.parse(seen.body) as { op: string; data: { data?: string } };
    if (op === "photo.get") return { json: { ...first, photo } };
    if (op === "photo.set" && refusal) return { status: refusal[0], json: { error: refusal[1] } };
    if (op === "photo.set") return { json: { photo: (photo = data.data ?? null) } };
    if (op === "photo.remove") return { json: { ok: ((photo = null), true) } };
    return { status: 404, json: { error: "not_found" } };
  });
}

function choose(file: File) {
  const input = $("[data-qm-photo-input]") as HTMLInputElement;
  Object.defineProperty(input, "files", { value: [file], configurable: true });
  act(() => void input.dispatchEvent(new Event("change", { bubbles: true })));
}

const picture = (type: string) => new File([new Uint8Array([1, 2, 3])], "bild", { type });

describe("photo section", () => {
  it("uploads, shows and removes the photo", async () => {
    servePhoto({ editable: true });
    page = mount(<PhotoSection name="Anna Berg" local={false} />);
    await until(() => expect($("[data-qm-photo-upload]")?.textContent).toBe(PHOTO_TEXTS.upload));
    expect($("[data-qm-photo-remove]")).toBeNull();
    choose(picture("image/png"));
    // Without a decoder here the small file goes as it is.
    await until(() => expect($("[data-qm-avatar=photo]")?.getAttribute("src")).toBe("data:image/png;base64,AQID"));
    expect($("[data-qm-photo-upload]")?.textContent).toBe(PHOTO_TEXTS.change);
    click($("[data-qm-photo-remove]"));
    await until(() => expect($("[data-qm-avatar=initials]")).not.toBeNull());
    expect(api.calls("POST /api/workspace").map((c) => JSON.parse(c.body).op)).toEqual(["photo.get", "photo.set", "photo.remove"]);
  });

  it.each([
    ["a type outside the list", picture("image/heic"), undefined, PHOTO_TEXTS.photoInvalid],
    ["a refused image", picture("image/jpeg"), [400, "invalid_image"], PHOTO_TEXTS.photoInvalid],
    ["a too large image", picture("image/jpeg"), [413, "too_large"], PHOTO_TEXTS.photoInvalid],
    ["a server failure", picture("image/jpeg"), [500, "boom"], PHOTO_TEXTS.photoFailed],
  ] as const)("reports %s", async (_, file, refusal, text) => {
    servePhoto({ editable: true }, refusal ? [...refusal] : undefined);
    page = mount(<PhotoSection name="Anna Berg" local={false} />);
    await until(() => expect($("[data-qm-photo-input]")).not.toBeNull());
    choose(file);
    await until(() => expect($("[data-qm-photo-error]")?.textContent).toBe(text));
    expect($("[data-qm-avatar=photo]")).toBeNull();
  });

  it("offers nothing to change a photo from the directory, and hides without an answer", async () => {
    servePhoto({ photo: "data:image/jpeg;base64,/9j/", editable: false, reason: "directory" });
    page = mount(<PhotoSection name="Anna Berg" local={false} />);
    await until(() => expect($("[data-qm-photo-section]")?.textContent).toContain(PHOTO_TEXTS.photoDirectory));
    expect($("[data-qm-photo-input]")).toBeNull();
    page.unmount();
    forgetPhoto();
    api.on("POST /api/workspace", { status: 500, json: { error: "boom" } });
    page = mount(<PhotoSection name="Anna Berg" local={false} />);
    await until(() => expect(api.calls("POST /api/workspace")).toHaveLength(2));
    expect($("[data-qm-photo-section]")).toBeNull();
  });
});

describe("privacy section", () => {
  it.each([
    ["the maker's branding", DEFAULT_BRANDING, true],
    ["the tenant's own branding", { ...DEFAULT_BRANDING, custom: true, tenant: "beispiel" }, true],
    ["a custom branding", { ...DEFAULT_BRANDING, custom: true }, false],
  ])("links the privacy policy under %s: %s", async (_, branding, linked) => {
    api.on("POST /app/open-link", { json: { ok: true } });
    page = mount(
      <BrandingContext.Provider value={branding}>
        <PrivacySection />
      </BrandingContext.Provider>,
    );
    expect($("[data-qm-privacy]")?.textContent).toContain("Es werden keine Daten über Ihre Nutzung gesendet, und es gibt keine Absturzberichte.");
    expect($("[data-qm-privacy-link]") !== null).toBe(linked);
    if (!linked) return;
    click($("[data-qm-privacy-link]"));
    await until(() => expect(api.calls("POST /app/open-link")).toHaveLength(1));
    expect(JSON.parse(api.calls("POST /app/open-link")[0].body).url).toMatch(/^https:\/\//);
  });
});

import { describe, expect, it } from "vitest";
import { attachmentName, badgeOf, cleanFileName, previewOf, uniqueFileNames, zipNameOf } from "./names";
import { previewText } from "./text-preview";
import { ATTACHMENT_TEXTS } from "./texts";

describe("attachment names", () => {
  it.each([
    [{ name: "Bericht.pdf", type: "application/pdf" }, "Bericht.pdf"],
    [{ name: null, type: "message/rfc822" }, "Ursprüngliche Nachricht.eml"],
    [{ name: null, type: "text/rfc822-headers" }, "Kopfzeilen der ursprünglichen Nachricht.txt"],
    [{ name: null, type: "image/png" }, "Anhang"],
  ])("%j is shown as %j", (item, name) => {
    expect(attachmentName(item)).toBe(name);
  });

  it.each([
    ["a/b?c.txt", "a_b_c.txt"],
    ['  ..x:y*"<z>|\u0007.  ', "x_y___z___"],
    ["...", "datei"],
    ["", "datei"],
  ])("cleans %j to %j", (name, clean) => {
    expect(cleanFileName(name)).toBe(clean);
  });

  it("numbers repeats regardless of case before the extension", () => {
    expect(uniqueFileNames(["Foto.jpg", "foto.JPG", "Foto.jpg", ".profile", ".profile", "liesmich"])).toEqual([
      "Foto.jpg",
      "foto (2).JPG",
      "Foto (3).jpg",
      ".profile",
      ".profile (2)",
      "liesmich",
    ]);
  });

  it.each([
    ["  Angebot  ", "Angebot.zip"],
    ["", "Anhänge.zip"],
    ["Re: a/b", "Re_ a_b.zip"],
  ])("the ZIP of subject %j is %j", (subject, name) => {
    expect(zipNameOf(subject)).toBe(name);
  });

  it.each([
    ["en", "Original message.eml", "Attachment", "Attachments.zip"],
    ["nl", "Oorspronkelijk bericht.eml", "Bijlage", "Bijlagen.zip"],
  ] as const)("names unnamed parts in %s", (language, mail, part, zip) => {
    const t = ATTACHMENT_TEXTS[language];
    expect(attachmentName({ name: null, type: "message/rfc822" }, t)).toBe(mail);
    expect(attachmentName({ name: null, type: "image/png" }, t)).toBe(part);
    expect(zipNameOf(" ", t)).toBe(zip);
  });
});

describe("preview kinds and badges", () => {
  it.each([
    ["image/JPG; x=1", "a.jpeg", { kind: "image", type: "image/jpeg" }, "JPEG"],
    ["image/png", "ohne", { kind: "image", type: "image/png" }, null],
    ["application/octet-stream", "bild.webp", { kind: "image", type: "image/webp" }, "WEBP"],
    ["", "scan.PDF", { kind: "pdf", type: "application/pdf" }, "PDF"],
    ["application/pdf", "x.bin", { kind: "pdf", type: "application/pdf" }, "PDF"],
    ["application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", "t", { kind: "sheet" }, "XLS"],
    ["", "brief.docx", { kind: "doc" }, "DOC"],
    ["", "folien.pptx", { kind: "slides" }, "PPT"],
    ["text/csv", "liste", { kind: "text", type: "text/plain" }, "XLS"],
    ["", "server.log", { kind: "text", type: "text/plain" }, "LOG"],
    ["text/html", "seite.html", null, "HTML"],
    ["application/zip", "paket.zip", null, "ZIP"],
    ["application/x-foo", "daten.toolong", null, null],
    ["image/svg+xml", "bild.svg", null, "SVG"],
  ])("%j %j", (type, name, preview, badge) => {
    const item = { type, name };
    if (preview === null) expect(previewOf(item)).toBeNull();
    else expect(previewOf(item)).toMatchObject(preview);
    expect(badgeOf(item)?.label ?? null).toBe(badge);
  });
});

describe("text preview", () => {
  const utf8 = (text: string) => new TextEncoder().encode(text);

  it("reads a whole file as strict UTF-8, else as windows-1252", () => {
    expect(previewText(utf8("Grüße"))).toEqual({ text: "Grüße", cut: false });
    expect(previewText(new Uint8Array([0x47, 0x72, 0xfc, 0xdf, 0x65]))).toEqual({ text: "Grüße", cut: false });
  });

  it("shows the first 1,000,000 bytes of a 2 MB file, tolerant of the character cut in two", () => {
    const bytes = utf8("a" + "ä".repeat(1_000_000));
    const { text, cut } = previewText(bytes);
    expect(cut).toBe(true);
    expect(text.startsWith("aää")).toBe(true);
    expect(text.length).toBe(1 + 499_999 + 1);
    expect(text.endsWith("\ufffd")).toBe(true);
  });
});

describe("attachment texts", () => {
  const leaves = (value: Record<string, string>) => Object.entries(value).map(([k, v]) => `${k} ${(v.match(/\{\w+\}/g) ?? []).join(",")}`);
  it.each(["en", "nl"] as const)("%s carries the German keys and placeholders", (language) => {
    expect(leaves(ATTACHMENT_TEXTS[language])).toEqual(leaves(ATTACHMENT_TEXTS.de));
  });
});

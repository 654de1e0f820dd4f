import { afterEach, describe, expect, it } from "vitest";
import { markFine, resetCheck } from "./check";
import { printDocument, printMail, PRINT_FRAME_ID } from "./print";

afterEach(() => {
  document.getElementById(PRINT_FRAME_ID)?.remove();
  resetCheck();
});

const input = {
  html: '<p>Inhalt</p><img src="https://x.example/p.gif">',
  text: "",
  subject: "Angebot <Q3>",
  rows: [
    { label: "Von", value: "Anna <anna@x.example>" },
    { label: "Datum", value: "1. März 2026" },
  ],
};

describe("printing", () => {
  it("puts the escaped header block right after the body tag of the light document, without remote content", async () => {
    markFine(input.html);
    const doc = await printDocument(input);
    expect(doc).toContain(
      '<body><div style="margin:0 0 16px;padding:0 0 12px;border-bottom:1px solid #d8dbe8"><div style="font-size:18px;font-weight:bold;margin:0 0 8px">Angebot &lt;Q3&gt;</div>' +
        '<div style="font-size:13px"><b>Von:</b> Anna &lt;anna@x.example&gt;</div><div style="font-size:13px"><b>Datum:</b> 1. März 2026</div></div><p>Inhalt</p>',
    );
    expect(doc).toContain(":root{color-scheme:light}");
    expect(doc).toContain('data-blocked="https://x.example/p.gif"');
  });

  it("uses one off-screen frame that may print", async () => {
    markFine(input.html);
    await printMail(input);
    await printMail(input);
    const frames = document.querySelectorAll(`#${PRINT_FRAME_ID}`);
    expect(frames).toHaveLength(1);
    expect(frames[0].getAttribute("sandbox")).toBe("allow-same-origin allow-modals");
    expect((frames[0] as HTMLElement).style.left).toBe("-10000px");
    expect((frames[0] as HTMLElement).style.width).toBe("800px");
  });
});

import { Editor } from "@tiptap/core";
import { afterEach, describe, expect, it } from "vitest";
import { BLOCK_STYLE } from "./bigfile/bigfile-logic";
import { changeIndent, editorExtensions } from "./editor-schema";

let editor: Editor | null = null;
afterEach(() => editor?.destroy());

function roundTrip(html: string): string {
  editor = new Editor({ extensions: editorExtensions(), content: html });
  return editor.getHTML();
}

const PNG = "data:image/png;base64,iVBORw0KGgo=";

describe("editor HTML in and out", () => {
  it.each([
    ["<p>Hallo <strong>fett</strong> <em>kursiv</em> <u>unter</u></p>", "<p>Hallo <strong>fett</strong> <em>kursiv</em> <u>unter</u></p>"],
    ["<h1>Titel</h1><pre><code>x</code></pre><hr>", "<p>Titel</p><p>x</p>"],
    ['<p style="margin-left:6em">drei</p>', '<p style="margin-left: 6em;">drei</p>'],
    ['<p style="margin-left:40em">zu weit</p>', '<p style="margin-left: 16em;">zu weit</p>'],
    [`<p>a<img src="${PNG}">b</p>`, `<p>a<img src="${PNG}">b</p>`],
    ['<p>a<img src="https://x.de/a.png">b</p>', "<p>ab</p>"],
    ['<p>a<img src="data:image/svg+xml;base64,AAAA">b</p>', "<p>ab</p>"],
    ['<p><a href="https://x.de">x</a></p>', '<p><a target="_blank" rel="noopener noreferrer" href="https://x.de">x</a></p>'],
    ['<p><a href="javascript:alert(1)">x</a></p>', "<p>x</p>"],
    ['<p><a href="java&#9;script:alert(1)">x</a></p>', "<p>x</p>"],
    ['<p data-qm-transfer="x" onclick="y">Link</p>', "<p>Link</p>"],
    ['<p>Text</p><div data-qm-own-signature="Sig_1"><p>Gruß</p></div>', '<p>Text</p><div data-qm-own-signature="sig1"><p>Gruß</p></div>'],
  ])("%s", (input, output) => expect(roundTrip(input)).toBe(output));

  it("keeps a big file's link block with its id, in the block's own frame", () => {
    const out = new DOMParser().parseFromString(roundTrip('<p data-qm-transfer="0b8a1c2d-3e4f-4a5b-8c6d-7e8f9a0b1c2d" style="color:red">Link</p>'), "text/html");
    const block = out.querySelector("p")!;
    const frame = document.createElement("p");
    frame.setAttribute("style", BLOCK_STYLE);
    expect([block.getAttribute("data-qm-transfer"), block.style.cssText, block.textContent]).toEqual(["0b8a1c2d-3e4f-4a5b-8c6d-7e8f9a0b1c2d", frame.style.cssText, "Link"]);
  });

  it("stops indenting at 8 (16em)", () => {
    roundTrip("<p>x</p>");
    for (let i = 0; i < 9; i++) changeIndent(editor!, 1);
    expect(editor!.getHTML()).toBe('<p style="margin-left: 16em;">x</p>');
    for (let i = 0; i < 10; i++) changeIndent(editor!, -1);
    expect(editor!.getHTML()).toBe("<p>x</p>");
  });
});

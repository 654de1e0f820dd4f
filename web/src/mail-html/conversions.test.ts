import { describe, expect, it } from "vitest";
import {
  cachedSafeHtml,
  cachedSafeText,
  htmlToText,
  imageSources,
  inlineStyleRules,
  outgoingParagraphs,
  pasteCleanup,
  quoteAsText,
  sanitizeHtml,
  splitQuote,
  withImageSources,
} from "./html-conversions";
import { markFine } from "./check";
import { escapeHtml, outgoingDocument, quoteBlock, textToHtml } from "./text";

const deep = "<div>".repeat(401) + "x" + "</div>".repeat(401);

describe("text conversions", () => {
  it.each([
    [escapeHtml, `a&b<c>d"e'f`, "a&amp;b&lt;c&gt;d&quot;e&#39;f"],
    [textToHtml, "a\r\nb\rc\n<d>", "<p>a</p><p>b</p><p>c</p><p>&lt;d&gt;</p>"],
    [textToHtml, "", "<p></p>"],
    [
      outgoingDocument,
      "<p>x</p>",
      `<!DOCTYPE html><html><head><meta charset="utf-8"></head><body><div style="font-family:'Segoe UI',Arial,Helvetica,sans-serif;font-size:14px;line-height:1.5;color:#1b1f2e"><p>x</p></div></body></html>`,
    ],
  ])("%o(%j)", (convert, input, output) => {
    expect(convert(input)).toBe(output);
  });

  it("builds the quote block", () => {
    expect(quoteBlock("Am 1. März schrieb A:", "<blockquote>x</blockquote>")).toBe(
      '<div data-qm-quote="1" style="line-height:normal"><hr style="border:none;border-top:1px solid #d8dbe8;margin:16px 0 8px"><p style="margin:0 0 12px">Am 1. März schrieb A:</p><blockquote>x</blockquote></div>',
    );
  });
});

describe("sanitising", () => {
  it("a too complex body becomes its pre-wrapped scanner text", () => {
    expect(sanitizeHtml(deep)).toBe('<div style="white-space:pre-wrap">x</div>');
  });

  it.each([
    ['<p onclick="x()">a<script>b</script></p>', "<p>a</p>"],
    ["<style>p{}</style><p>a</p>", "<p>a</p>"],
    ["<select><option>1</option></select>", "1"],
    ['<a href="/window/compose/neu" target="_top">a</a>', "<a>a</a>"],
    ['<img src="x.png" srcset="y.png 2x">', '<img src="x.png">'],
    ["<html><body><p>a</p></body></html>", "<p>a</p>"],
  ])("%s", (html, clean) => {
    expect(sanitizeHtml(html)).toBe(clean);
  });
});

describe("HTML to text", () => {
  it.each([
    ["<p>a</p><p>b</p>", "a\nb"],
    ["a<br>b", "a\nb"],
    ["<ol><li>x</li><li>y</li></ol><ul><li>z</li></ul>", "1. x\n2. y\n- z"],
    ['<a href="https://x.example/">hier</a> <a href="https://y.example/">https://y.example/</a> <a href="mailto:a@x.example">a</a>', "hier <https://x.example/> https://y.example/ a"],
    ["<div>a</div>\n\n\n<div>b</div>", "a\n\nb"],
    ["<h1>T</h1><blockquote>q</blockquote>", "T\nq"],
  ])("%s", (html, text) => {
    expect(htmlToText(html)).toBe(text);
  });

  it("too complex HTML gives its scanner text", () => {
    expect(htmlToText(deep)).toBe("x");
  });
});

describe("cached conversions", () => {
  it("parse only HTML the check knows as fine", () => {
    const html = "<p>geprüft <b>fett</b></p>";
    expect(cachedSafeHtml(html)).toBe('<div style="white-space:pre-wrap">geprüft fett</div>');
    expect(cachedSafeText(html)).toBe("geprüft fett");
    markFine(html);
    expect(cachedSafeHtml(html)).toBe("<p>geprüft <b>fett</b></p>");
    expect(cachedSafeText(html)).toBe("geprüft fett");
  });
});

describe("outgoing HTML", () => {
  it("writes the spacing into paragraphs, lists and quotes", () => {
    expect(outgoingParagraphs('<p>a</p><p style="color:red">b</p><p></p><p><br></p><ul><li>x</li></ul><blockquote>q</blockquote>')).toBe(
      '<p style="margin:0">a</p><p style="margin:0;color:red">b</p><p style="margin:0"><br></p><p style="margin:0"><br></p>' +
        '<ul style="margin:0 0 0 1.5em;padding:0"><li>x</li></ul><blockquote style="margin:0 0 0 .8ex;border-left:2px solid #d8dbe8;padding-left:1ex">q</blockquote>',
    );
  });
});

describe("quotes", () => {
  const quote = quoteBlock("Am Montag schrieb A:", "<blockquote><p>Zeile 1</p><p>Zeile 2</p></blockquote>");

  it("splits a reply from its quote block", () => {
    expect(splitQuote(`<p>Antwort</p>${quote}`)).toEqual({ body: "<p>Antwort</p>", quote });
    expect(splitQuote("<p>nur</p>")).toEqual({ body: "<p>nur</p>", quote: null });
    expect(splitQuote(deep)).toEqual({ body: "<p>x</p>", quote: null });
  });

  it("turns a quote block into quoted text", () => {
    expect(quoteAsText(quote)).toBe("Am Montag schrieb A:\n> Zeile 1\n> Zeile 2");
    expect(quoteAsText("<p>kein Zitat</p>")).toBe("kein Zitat");
    expect(quoteAsText(deep)).toBe("> x");
  });
});

describe("paste clean-up", () => {
  it("drops colours and fonts, keeps the rest", () => {
    expect(
      pasteCleanup('<p style="color:red;font-size:20px;margin:4px">a</p><span style="background:yellow">b</span><font color="red" face="Arial" size="5">c</font><mark>d</mark>'),
    ).toBe('<p style="margin:4px">a</p><span>b</span><font>c</font>d');
  });
});

describe("inline style rules", () => {
  it("copies text styles of the sheet into elements that do not set them", () => {
    expect(inlineStyleRules('<style>p{color:#333;font-size:12px;background:red} .x{color:blue}</style><p class="x">a</p><p style="font-size:20px">b</p>')).toBe(
      '<p class="x" style="color:blue;font-size:12px">a</p><p style="font-size:20px;color:#333">b</p>',
    );
  });

  it("returns too complex HTML as it is", () => {
    expect(inlineStyleRules(deep)).toBe(deep);
  });
});

describe("image sources", () => {
  // Sources that are also text elsewhere in the HTML: a quote that would end
  // an attribute, an attribute's name, a tag, the text of a paragraph.
  it.each([
    ["a quote", '<p title="x onmouseover=alert(1) y">a</p><img src="&quot;">', '"', "cid:qmsig1.png", '<p title="x onmouseover=alert(1) y">a</p><img src="cid:qmsig1.png">'],
    ["an attribute name", '<p title="src">logo</p><img src="title">', "title", "cid:x", '<p title="src">logo</p><img src="cid:x">'],
    ["a tag", "<p>img</p><img src=\"img\">", "img", "cid:img", '<p>img</p><img src="cid:img">'],
    ["a text, the new one with markup", '<p>logo.png</p><img src="logo.png">', "logo.png", 'data:image/png"><script>alert(1)</script>', '<p>logo.png</p><img>'],
    ["a source nobody uses", '<p>logo.png</p>', "logo.png", "cid:x", "<p>logo.png</p>"],
  ])("are exchanged per attribute when the source is %s", (_name, html, from, to, expected) => {
    expect(withImageSources(html, (src) => (src === from ? to : undefined))).toBe(expected);
  });

  it("removes an element whose source has no replacement, and sanitises last", () => {
    expect(withImageSources('<p>a</p><img src="cid:qmimg-1"><img src="cid:other" onerror="x()">', (src) => (src === "cid:qmimg-1" ? null : undefined))).toBe('<p>a</p><img src="cid:other">');
  });

  it("lists each source once, as the attribute holds it", () => {
    expect(imageSources('<img src="&quot;"><p>x</p><img src="a.png"><img src="&quot;">')).toEqual(['"', "a.png"]);
  });
});

import { describe, expect, it } from "vitest";
import { buildDocument, FILE_LINK_TARGET, plainTextOf, plainViewHtml, type BuildOptions } from "./document";
import type { MailBody } from "./types";

const ORIGIN = "quelmar://localhost";
const options = (more: Partial<BuildOptions> = {}): BuildOptions => ({ showRemote: false, verdict: null, dark: false, origin: ORIGIN, ...more });
const build = (html: string, more: Partial<BuildOptions> = {}, body: Partial<MailBody> = {}) =>
  buildDocument({ html, text: "", ...body }, options(more));
/** The frame document parsed back, as the frame will see it. */
const parsed = (doc: string) => new DOMParser().parseFromString(doc, "text/html");

describe("the frame document", () => {
  it("has the fixed head in order: charset, policy, base target, styles", () => {
    const { doc } = build("<p>Hallo</p>");
    expect(doc.startsWith('<!DOCTYPE html><html><head><meta charset="utf-8"><meta http-equiv="Content-Security-Policy" content="')).toBe(true);
    const head = parsed(doc).head;
    expect(head.querySelector("meta[http-equiv]")!.getAttribute("content")).toBe(
      `default-src 'none'; img-src data: blob: ${ORIGIN}/api/blob/; style-src 'unsafe-inline'; font-src data:;`,
    );
    expect(Array.from(head.children, (e) => e.localName)).toEqual(["meta", "meta", "base", "style", "style", "style"]);
    expect(head.querySelector("base")!.outerHTML).toBe('<base target="_blank">');
    expect(head.querySelectorAll("style")[2].textContent).toBe(
      "html,body{height:auto!important;min-height:0!important;max-height:none!important;overflow:visible!important;visibility:visible!important;opacity:1!important}",
    );
  });

  it("allows remote images in the policy only when remote content is shown", () => {
    const content = parsed(build("<p>x</p>", { showRemote: true }).doc).querySelector("meta[http-equiv]")!.getAttribute("content");
    expect(content).toBe(`default-src 'none'; img-src data: blob: https: http: ${ORIGIN}/api/blob/; style-src 'unsafe-inline'; font-src data:;`);
  });

  it("names the page's own font in the policy and the sheet", () => {
    const doc = build("<p>x</p>", { font: { path: "/assets/inter.woff2", family: "Inter" } }).doc;
    expect(parsed(doc).querySelector("meta[http-equiv]")!.getAttribute("content")).toContain(`font-src data: ${ORIGIN}/assets/inter.woff2;`);
    expect(doc).toContain("@font-face{font-family:Inter;src:url(/assets/inter.woff2)");
  });

  it.each([
    ["script", '<p>a</p><script>alert(1)</script>', "script"],
    ["event handler", '<img src="data:image/png;base64,AA" onerror="alert(1)">', "[onerror]"],
    ["javascript link", '<a href="javascript:alert(1)">x</a>', "a[href]"],
    ["relative app link", '<a href="/window/compose/neu">x</a>', "a[href]"],
    ["protocol-relative link", '<a href="//evil.example/">x</a>', "a[href]"],
    ["meta refresh", '<meta http-equiv="refresh" content="0;url=https://evil.example/">', "meta[http-equiv=refresh]"],
    ["form", '<form action="https://evil.example/"><input name="p"><button>Go</button></form>', "form, input, button"],
    ["base href", '<base href="https://evil.example/">', "base[href]"],
    ["frames and plug-ins", '<iframe src="https://evil.example/"></iframe><object data="x"></object><embed src="x"><frame src="x">', "iframe, object, embed, frame"],
    ["select", "<select><option>a</option></select>", "select, option"],
    ["svg script", '<svg><script>alert(1)</script><a href="javascript:alert(1)"><text>x</text></a></svg>', "script, a[href]"],
    ["srcset", '<img src="data:image/png;base64,AA" srcset="https://evil.example/a.png 2x">', "[srcset]"],
    ["style element link", '<link rel="stylesheet" href="https://evil.example/s.css">', "link"],
  ])("no %s survives", (_name, html, selector) => {
    const body = parsed(build(html).doc).body;
    expect(body.querySelectorAll(selector)).toHaveLength(0);
  });

  it("keeps web and mail links, opening in a new window without opener and referrer", () => {
    const body = parsed(build('<a href="https://x.example/a">a</a><a href="mailto:b@x.example">b</a>').doc).body;
    expect(Array.from(body.querySelectorAll("a"), (a) => [a.getAttribute("href"), a.getAttribute("target"), a.getAttribute("rel")])).toEqual([
      ["https://x.example/a", "_blank", "noopener noreferrer"],
      ["mailto:b@x.example", "_blank", "noopener noreferrer"],
    ]);
  });

  it("aims every link of a mail from a file, in the full and the plain view, at the window the program asks about", () => {
    const full = parsed(build('<a href="https://x.example/a">a</a><a target="_self" href="https://y.example/">b</a>', { linkTarget: FILE_LINK_TARGET }).doc);
    expect(full.head.querySelector("base")!.getAttribute("target")).toBe("qm-file-link");
    expect(Array.from(full.body.querySelectorAll("a"), (a) => a.getAttribute("target"))).toEqual(["qm-file-link", "qm-file-link"]);
    const plain = parsed(build("<p>x</p>", { linkTarget: FILE_LINK_TARGET, verdict: "tags" }, { text: "Siehe https://x.example/a" }).doc);
    expect(Array.from(plain.body.querySelectorAll("a"), (a) => [a.getAttribute("href"), a.getAttribute("target")])).toEqual([["https://x.example/a", "qm-file-link"]]);
  });

  it("keeps SVG as the sanitiser allows it", () => {
    expect(parsed(build('<svg width="10" height="10"><rect width="10" height="10" fill="red"></rect></svg>').doc).body.querySelector("svg rect")).not.toBe(null);
  });

  it("holds back remote images, style addresses and backgrounds, and counts them", () => {
    const html =
      '<style>@import url(https://evil.example/a.css); .x{background:url("https://evil.example/b.png")}</style>' +
      '<img src="https://evil.example/c.png"><table background="https://evil.example/d.png"><tr><td style="background:url(data:image/png;base64,AA)">x</td></tr></table>';
    const built = build(html);
    const doc = parsed(built.doc);
    expect(built.blocked).toBe(3);
    expect(doc.querySelector("img")!.hasAttribute("src")).toBe(false);
    expect(doc.querySelector("img")!.getAttribute("data-blocked")).toBe("https://evil.example/c.png");
    expect(doc.querySelector("[background]")).toBe(null);
    expect(doc.querySelector("td")!.getAttribute("style")).toBe("background:url(data:image/png;base64,AA);background-image:none!important");
    expect(built.doc).not.toContain("@import");
  });

  it("lets remote images load when allowed", () => {
    const built = build('<img src="https://x.example/c.png">', { showRemote: true });
    expect(built.blocked).toBe(0);
    expect(parsed(built.doc).querySelector("img")!.getAttribute("src")).toBe("https://x.example/c.png");
  });

  it("points cid images at their blobs or data, and drops the rest", () => {
    const built = build(
      '<img src="cid:logo@x"><img src="cid:<pic@x>"><img src="cid:none@x"><img src="file:///etc/passwd"><img src="data:image/png;base64,AA">',
      {},
      {
        accountId: "a1",
        inline: [
          { cid: "<logo@x>", blobId: "B1", type: "image/png", name: "logo.png" },
          { cid: "pic@x", blobId: "B2", type: "image/gif", name: null, data: "data:image/gif;base64,R0lG" },
        ],
      },
    );
    expect(Array.from(parsed(built.doc).querySelectorAll("img"), (img) => img.getAttribute("src"))).toEqual([
      "/api/blob/B1?name=logo.png&type=image%2Fpng&inline=1&account=a1",
      "data:image/gif;base64,R0lG",
      null,
      null,
      "data:image/png;base64,AA",
    ]);
  });

  it("takes the body's colour from its bgcolor but no background picture", () => {
    const body = parsed(build('<body bgcolor="#f0f0f0" style="margin:0;background-image:url(https://x.example/a.png)"><p>x</p></body>').doc).body;
    expect(body.getAttribute("style")).toBe("margin:0;background-color:#f0f0f0");
  });

  it("answers colour-scheme queries in light mode too", () => {
    const doc = build("<style>@media (prefers-color-scheme: dark){p{color:#fff}}</style><p>x</p>").doc;
    expect(parsed(doc).querySelectorAll("style")[1].textContent).toBe("@media (max-width:0px) and (min-width:1px){p{color:#fff}}");
  });

  it("recolours in a dark page: a white cell becomes #0e121d", () => {
    const built = build('<table><tr><td style="background:#ffffff;color:#000">x</td></tr></table>', { dark: true });
    expect(built.dark).toBe(true);
    expect(parsed(built.doc).querySelector("td")!.getAttribute("style")).toBe("background:#0e121d;color:#e8ebf1");
    expect(built.doc).toContain(":root{color-scheme:dark}");
  });

  it("leaves a mail with its own dark styles to them, in dark frame colours", () => {
    const built = build('<style>@media (prefers-color-scheme: dark){body{background:#111}}</style><div style="background:#fff">x</div>', { dark: true });
    expect(built.dark).toBe(true);
    expect(built.doc).toContain("@media (min-width:0px){body{background:#111}}");
    expect(built.doc).toContain('style="background:#fff"');
  });

  // jsdom takes its time over a style attribute this long.
  it("shows a body past the recolouring's budget light", { timeout: 60_000 }, () => {
    const built = build(`<p style="color:#000;${"x:y;".repeat(100_001)}">x</p>`, { dark: true });
    expect(built.dark).toBe(false);
    expect(built.doc).toContain(":root{color-scheme:light}");
  });
});

describe("the plain view", () => {
  it("shows a verdict's body as text, simplified", () => {
    const built = buildDocument({ html: "<div>a</div><div>b</div>", text: "" }, options({ verdict: "deep" }));
    expect(built.simplified).toBe("deep");
    expect(parsed(built.doc).body.innerHTML).toBe('<div class="plain">a\n\nb</div>');
  });

  it.each([
    ["the text body when it differs and has no closing tags", { html: "<p>x</p>", text: "Text" }, "Text"],
    ["the scanner text when the text body has a closing div", { html: "<p>x</p>", text: "a</div>" }, "x"],
    ["the scanner text when the text body is the HTML", { html: "<p>x</p>", text: "<p>x</p>" }, "x"],
    ["the text body without HTML", { html: null, text: "Nur Text" }, "Nur Text"],
  ])("uses %s", (_name, body, text) => {
    expect(plainTextOf(body as MailBody)).toBe(text);
  });

  it("links web addresses, marks quoted lines, trims", () => {
    expect(plainViewHtml("\nSiehe https://x.example/a?b=1&c=2. Oder (http://y.example/).\n> zitiert <b>\nEnde   ")).toBe(
      '<div class="plain">Siehe <a href="https://x.example/a?b=1&amp;c=2" target="_blank" rel="noopener noreferrer">https://x.example/a?b=1&amp;c=2</a>. ' +
        'Oder (<a href="http://y.example/" target="_blank" rel="noopener noreferrer">http://y.example/</a>).\n<span class="q">&gt; zitiert &lt;b&gt;</span>\nEnde</div>',
    );
  });

  it("without HTML is not simplified", () => {
    expect(buildDocument({ html: null, text: "x" }, options()).simplified).toBe(null);
  });
});

import { describe, expect, it } from "vitest";
import { decodeEntities, normaliseHtml, scanHtml, scannerText, tooComplex } from "./scanner";

const nested = (n: number) => "<div>".repeat(n) + "x" + "</div>".repeat(n);

describe("scanner verdicts", () => {
  it.each([
    ["400 nested divs", nested(400), null],
    ["401 nested divs", nested(401), "deep"],
    ["50,000 sibling spans", "<span>a</span>".repeat(50_000), null],
    ["50,001 sibling spans", "<span>a</span>".repeat(50_001), "tags"],
    ["unclosed paragraphs close each other", "<p>a".repeat(1_000), null],
    ["list items close each other", "<ul>" + "<li>a".repeat(1_000) + "</ul>", null],
    ["cells and rows close each other", "<table>" + "<tr><td>a<td>b".repeat(600) + "</table>", null],
    ["void elements push nothing", "<br><img src=x>".repeat(1_000), null],
    ["self-closed tags in svg push nothing", "<svg>" + "<path d='M0'/>".repeat(1_000) + "</svg>", null],
    ["a script's tags are not counted", "<script>" + "<div>".repeat(600) + "</script>", null],
    ["a quoted > does not end a tag", nested(401).replace(/<div>/g, '<div title="a>b">'), "deep"],
    ["comments are skipped", "<!--" + "<div>".repeat(600) + "-->", null],
  ])("%s", (_name, html, verdict) => {
    expect(scanHtml(html)).toBe(verdict);
  });

  it("sums depth as work", () => {
    // 2,001 siblings at depth 1000 each would pass depth 400 only when nested; 60 levels × 40,000 work each trip work.
    const html = ("<div>".repeat(300) + "</div>".repeat(300)).repeat(50);
    expect(scanHtml(html, { depth: 400, tags: Number.POSITIVE_INFINITY, work: 2_000_000 })).toBe("deep");
    expect(tooComplex(nested(10))).toBe(false);
  });
});

describe("normalisation", () => {
  it.each([
    ["<select><option>a</option></select>", "<qm-select><qm-option>a</qm-option></qm-select>"],
    ["<SELECT name=x>", "<qm-SELECT name=x>"],
    ["<selection>", "<selection>"],
    [`<img src="data:image/png;base64,${"A".repeat(300)}">`, '<img src="data:image/png;base64,A">'],
    [`<img src="data:image/png;base64,${"A".repeat(255)}">`, `<img src="data:image/png;base64,${"A".repeat(255)}">`],
  ])("%s", (input, output) => {
    expect(normaliseHtml(input)).toBe(output);
  });
});

describe("scanner text", () => {
  it.each([
    ["<p>Hallo</p><p>Welt</p>", "Hallo\n\nWelt"],
    ["a<br>b", "a\nb"],
    ["<table><tr><td>a</td><td>b</td></tr><tr><td>c</td></tr></table>", "a b\n\nc"],
    ['<a href="https://x.example/a">hier</a>', "hier <https://x.example/a>"],
    ['<a href="https://x.example/">https://x.example/</a>', "https://x.example/"],
    ['<a href="mailto:a@b.example">schreiben</a>', "schreiben"],
    ["<pre>a\n  b</pre>", "a\nb"],
    ["x &amp; y &lt;3 &#65;&#x42; &bogus;", "x & y <3 AB &bogus;"],
    ["<style>p{}</style><script>x</script>Text", "Text"],
    ["a\n\n\nb", "a b"],
    ["<div>a</div><div></div><div></div><div>b</div>", "a\n\nb"],
  ])("%s", (html, text) => {
    expect(scannerText(html)).toBe(text);
  });

  it("stops after the maximum with an ellipsis", () => {
    expect(scannerText("<p>" + "x".repeat(50) + "</p><p>" + "y".repeat(50) + "</p>", 60)).toBe("x".repeat(50) + "\n\n" + "y".repeat(7) + "\n\n…");
  });

  it("decodes only valid references", () => {
    expect(decodeEntities("&#0;&#1114112;&#1114111;&nbsp;")).toBe("&#0;&#1114112;\u{10ffff}\u00a0");
  });
});

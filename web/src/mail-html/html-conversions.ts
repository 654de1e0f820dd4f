// Conversions of mail HTML that need a parsed copy: sanitising, HTML to
// text, the reply quote, paste clean-up and styles inlined for quoting. Every
// copy is parsed into an inert document; HTML the scanner finds too complex
// is never parsed, its scanner text stands in.

import { cachedResult } from "./check";
import { declarationsOf, topStyleRules } from "./dark";
import { cleanSheet } from "./document";
import { renameFormTags, scannerText, tooComplex } from "./scanner";
import { inertDocument, purifyToHtml } from "./sanitize";
import { preWrapHtml, textToHtml } from "./text";

/** Mail HTML made safe to put into the page's own editors and views. */
export function sanitizeHtml(html: string): string {
  if (tooComplex(html)) return preWrapHtml(scannerText(html));
  return purifyToHtml(renameFormTags(html));
}

const LINE_AFTER = new Set(["p", "div", "tr", "li", "h1", "h2", "h3", "blockquote"]);

function textOfBody(body: HTMLElement): string {
  const doc = body.ownerDocument;
  for (const hidden of Array.from(body.querySelectorAll("script, style, title, template"))) hidden.remove();
  for (const br of Array.from(body.querySelectorAll("br"))) br.replaceWith(doc.createTextNode("\n"));
  for (const list of Array.from(body.querySelectorAll("ol, ul"))) {
    const items = Array.from(list.children).filter((child) => child.localName === "li");
    items.forEach((item, index) => item.prepend(doc.createTextNode(list.localName === "ol" ? `${index + 1}. ` : "- ")));
  }
  for (const link of Array.from(body.querySelectorAll("a[href]"))) {
    const href = link.getAttribute("href")!;
    if (!href.toLowerCase().startsWith("mailto:") && href !== (link.textContent ?? "").trim()) link.append(doc.createTextNode(` <${href}>`));
  }
  for (const element of Array.from(body.querySelectorAll("*"))) if (LINE_AFTER.has(element.localName)) element.append(doc.createTextNode("\n"));
  return (body.textContent ?? "").replace(/\n{3,}/g, "\n\n").trim();
}

/** The plain text of mail HTML. */
export function htmlToText(html: string): string {
  if (tooComplex(html)) return scannerText(html);
  return textOfBody(inertDocument(renameFormTags(html)).body);
}

/** Sanitised HTML when the check knows it as fine, else its text in a pre-wrapped block. */
export function cachedSafeHtml(html: string): string {
  return cachedResult(html) === null ? sanitizeHtml(html) : preWrapHtml(scannerText(html));
}

/** The text of HTML the check knows as fine, else its scanner text. */
export function cachedSafeText(html: string): string {
  return cachedResult(html) === null ? htmlToText(html) : scannerText(html);
}

function prependStyle(element: Element, style: string): void {
  const own = element.getAttribute("style");
  element.setAttribute("style", own ? `${style};${own}` : style);
}

/** Outgoing HTML with paragraph and list spacing written into each element, for other mail programs. */
export function outgoingParagraphs(html: string): string {
  const body = inertDocument(html).body;
  for (const p of Array.from(body.querySelectorAll("p"))) {
    prependStyle(p, "margin:0");
    if (!p.querySelector("br, img") && (p.textContent ?? "") === "") p.innerHTML = "<br>";
  }
  for (const list of Array.from(body.querySelectorAll("ul, ol"))) prependStyle(list, "margin:0 0 0 1.5em;padding:0");
  for (const quote of Array.from(body.querySelectorAll("blockquote"))) prependStyle(quote, "margin:0 0 0 .8ex;border-left:2px solid #d8dbe8;padding-left:1ex");
  return body.innerHTML;
}

/** A reply's own text and its quote block apart. */
export function splitQuote(html: string): { body: string; quote: string | null } {
  if (tooComplex(html)) return { body: textToHtml(scannerText(html)), quote: null };
  const body = inertDocument(html).body;
  const quote = body.querySelector("[data-qm-quote]");
  if (!quote) return { body: body.innerHTML, quote: null };
  const outer = quote.outerHTML;
  quote.remove();
  return { body: body.innerHTML, quote: outer };
}

const quoted = (text: string) =>
  text
    .split("\n")
    .map((line) => `> ${line}`)
    .join("\n");

/** A quote block as plain text: its header line, then the quoted mail with "> " before every line. */
export function quoteAsText(html: string): string {
  if (tooComplex(html)) return quoted(scannerText(html));
  const body = inertDocument(renameFormTags(html)).body;
  const block = body.querySelector("[data-qm-quote]");
  const header = block ? Array.from(block.children).find((child) => child.localName === "p") : undefined;
  const quote = block?.querySelector("blockquote");
  if (!header || !quote) return textOfBody(body);
  const quoteBody = inertDocument("").body;
  quoteBody.innerHTML = quote.innerHTML;
  return `${(header.textContent ?? "").trim()}\n${quoted(textOfBody(quoteBody))}`;
}

/**
 * Sanitised HTML whose image sources are exchanged on the parsed copy: each
 * element with a `src` attribute gets what `exchange` gives for its value: a
 * new source, null to remove the element, undefined to leave it. The exchange
 * never touches the HTML as text, so a source cannot break out of its
 * attribute; the result passes the sanitiser last.
 */
export function withImageSources(
  html: string,
  exchange: (src: string) => string | null | undefined,
  options: { emptyAlt?: boolean } = {},
): string {
  const body = inertDocument(renameFormTags(html)).body;
  for (const element of Array.from(body.querySelectorAll("[src]"))) {
    const next = exchange(element.getAttribute("src")!);
    if (next === null) element.remove();
    else if (next !== undefined) element.setAttribute("src", next);
  }
  // A preview shows pictures without a text of their own as decoration.
  if (options.emptyAlt) for (const image of Array.from(body.querySelectorAll("img:not([alt])"))) image.setAttribute("alt", "");
  return purifyToHtml(body.innerHTML);
}

/** The `src` values of the elements of HTML, each once, in order. */
export function imageSources(html: string): string[] {
  const body = inertDocument(renameFormTags(html)).body;
  return [...new Set(Array.from(body.querySelectorAll("[src]"), (element) => element.getAttribute("src")!))];
}

const PASTE_DROPPED = ["color", "font", "font-family", "font-size", "background", "background-color"];

/** Pasted HTML without its colours and fonts, so it takes on the editor's. */
export function pasteCleanup(html: string): string {
  const body = inertDocument(html).body;
  for (const element of Array.from(body.querySelectorAll("[style]"))) {
    const kept = declarationsOf(element.getAttribute("style")!).filter((d) => !PASTE_DROPPED.includes(d.property));
    if (kept.length > 0) element.setAttribute("style", kept.map((d) => `${d.property}:${d.value}`).join(";"));
    else element.removeAttribute("style");
  }
  for (const font of Array.from(body.querySelectorAll("font"))) for (const name of ["color", "face", "size"]) font.removeAttribute(name);
  for (const mark of Array.from(body.querySelectorAll("mark"))) mark.replaceWith(...Array.from(mark.childNodes));
  return body.innerHTML;
}

const QUOTED_PROPERTIES = [
  "margin-top", "margin-right", "margin-bottom", "margin-left", "font-size", "font-family", "font-weight",
  "font-style", "color", "line-height", "text-align", "text-indent",
];

/**
 * Mail HTML with the text styles of its style sheet written into each
 * element's own style, so a quote keeps its look without the sheet.
 */
export function inlineStyleRules(html: string): string {
  try {
    if (tooComplex(html)) return html;
    const doc = inertDocument(renameFormTags(html));
    const css = cleanSheet(Array.from(doc.querySelectorAll("style"), (style) => style.textContent ?? "").join("\n"));
    const own = new Map<Element, Set<string>>();
    const added = new Map<Element, Map<string, string>>();
    for (const rule of topStyleRules(css)) {
      const copied = declarationsOf(rule.body).filter((d) => QUOTED_PROPERTIES.includes(d.property));
      if (copied.length === 0) continue;
      let matches: Element[];
      try {
        matches = Array.from(doc.body.querySelectorAll(rule.selector));
      } catch {
        continue;
      }
      for (const element of matches) {
        if (!own.has(element)) own.set(element, new Set(declarationsOf(element.getAttribute("style") ?? "").map((d) => d.property)));
        const set = own.get(element)!;
        const mine = added.get(element) ?? new Map<string, string>();
        added.set(element, mine);
        // A later rule replaces what an earlier one gave; the element's own style stays first.
        for (const d of copied) if (!set.has(d.property)) mine.set(d.property, d.value);
      }
    }
    for (const [element, mine] of added) {
      if (mine.size === 0) continue;
      const style = (element.getAttribute("style") ?? "").replace(/[\s;]*$/, "");
      const extra = Array.from(mine, ([property, value]) => `${property}:${value}`).join(";");
      element.setAttribute("style", style ? `${style};${extra}` : extra);
    }
    return doc.body.innerHTML;
  } catch {
    return html;
  }
}

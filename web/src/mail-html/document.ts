// Turns a mail body into the complete document of its frame: sanitised,
// remote content held back unless allowed, inline images pointed at their
// blobs, recoloured for the dark theme, under its own content security policy.

import { blobUrl } from "../lib/api";
import { darkenBody, hasOwnDarkScheme, rewriteSheet } from "./dark";
import { renameFormTags, scannerText } from "./scanner";
import { purifyToBody } from "./sanitize";
import { escapeHtml } from "./text";
import type { BuiltDocument, InlinePart, MailBody, Verdict } from "./types";

type FrameColours = { scheme: string; ground: string; text: string; link: string; rule: string; quote: string };

export const LIGHT_FRAME: FrameColours = { scheme: "light", ground: "#fff", text: "#1b1f2e", link: "#111c88", rule: "#d8dbe8", quote: "#5a6178" };
export const DARK_FRAME: FrameColours = { scheme: "dark", ground: "#0e121d", text: "#e8ebf1", link: "#6ba5fb", rule: "#242b3b", quote: "#8f95a2" };

const SHEET_LIMIT = 200_000;
const FONT_STACK = "Inter, ui-sans-serif, system-ui, -apple-system, 'Segoe UI', Roboto, Arial, sans-serif";
const UNHIDE = "html,body{height:auto!important;min-height:0!important;max-height:none!important;overflow:visible!important;visibility:visible!important;opacity:1!important}";

/** The page's own preloaded web font, offered to mail documents. */
export type PageFont = { path: string; family: string };

export type BuildOptions = {
  /** Remote images and style sheet addresses may load. */
  showRemote: boolean;
  /** The HTML check's verdict; anything but null shows the plain view. */
  verdict: Verdict;
  /** The page is dark and the light view is not forced. */
  dark: boolean;
  /** The page's origin, for the blob addresses in the policy (default: this page's). */
  origin?: string;
  font?: PageFont | null;
  /** The window name every link of the mail opens in (default "_blank"). */
  linkTarget?: string;
};

/**
 * The window name of the links of a mail that came from a file: the desktop
 * program hands such a link back to the page, which asks before opening it.
 */
export const FILE_LINK_TARGET = "qm-file-link";

/** The style element texts of a mail, cleaned of everything that could reach outside or run. */
export function cleanSheet(css: string): string {
  return css
    .replace(/<!--|-->/g, "")
    .replace(/@import[^;]*;?/gi, "")
    .replace(/expression\s*(?=\()/gi, "")
    .replace(/(?:-moz-binding|behavior)\s*:[^;}]*;?/gi, "")
    .replace(/</g, "")
    .slice(0, SHEET_LIMIT);
}

function bodyStyleOf(body: Element | null): string {
  if (!body) return "";
  let style = (body.getAttribute("style") ?? "").trim();
  const bgcolor = body.getAttribute("bgcolor")?.trim();
  if (bgcolor && !/(?:^|;)\s*background(?:-color)?\s*:/i.test(style) && /^(?:#[0-9a-f]{3,20}|[a-z]{3,20})$/i.test(bgcolor)) {
    style = style ? `${style.replace(/;\s*$/, "")};background-color:${bgcolor}` : `background-color:${bgcolor}`;
  }
  return style
    .split(";")
    .filter((declaration) => !/^\s*background-image\s*:/i.test(declaration) && !/url\(/i.test(declaration))
    .map((declaration) => declaration.trim())
    .filter(Boolean)
    .join(";");
}

function policyOf(showRemote: boolean, origin: string, font: PageFont | null | undefined): string {
  const images = ["img-src data: blob:", ...(showRemote ? ["https: http:"] : []), `${origin}/api/blob/`].join(" ");
  const fonts = font ? `font-src data: ${origin}${font.path}` : "font-src data:";
  return ["default-src 'none'", images, "style-src 'unsafe-inline'", fonts].join("; ") + ";";
}

function baseSheet(colours: FrameColours, font: PageFont | null | undefined): string {
  const face = font ? `@font-face{font-family:${font.family};src:url(${font.path});font-display:swap}` : "";
  return (
    face +
    `:root{color-scheme:${colours.scheme}}` +
    `html,body{margin:0;padding:0;background:${colours.ground};color:${colours.text};font:15px/1.65 ${FONT_STACK};overflow-wrap:anywhere;word-break:break-word}` +
    "body{padding:0 0 2px}p{margin:0 0 12px}img{max-width:100%;height:auto}" +
    `a{color:${colours.link}}table{max-width:100%}` +
    `blockquote{margin:8px 0;padding-left:12px;border-left:3px solid ${colours.rule};color:${colours.quote}}` +
    `.plain,pre{white-space:pre-wrap}.q{color:${colours.quote}}`
  );
}

function documentText(options: BuildOptions, colours: FrameColours, mailSheet: string, bodyStyle: string, body: string): string {
  const origin = options.origin ?? window.location.origin;
  const policy = policyOf(options.showRemote, origin, options.font);
  return (
    "<!DOCTYPE html><html><head>" +
    '<meta charset="utf-8">' +
    `<meta http-equiv="Content-Security-Policy" content="${escapeHtml(policy)}">` +
    `<base target="${escapeHtml(options.linkTarget ?? "_blank")}">` +
    `<style>${baseSheet(colours, options.font)}</style>` +
    `<style>${mailSheet}</style>` +
    `<style>${UNHIDE}</style>` +
    "</head>" +
    (bodyStyle ? `<body style="${escapeHtml(bodyStyle)}">` : "<body>") +
    body +
    "</body></html>"
  );
}

const CLOSING_TAG = /<\/(?:html|body|div|p|td|tr|table|span|a|b)\s*>/i;

/** The text the plain view shows for a body. */
export function plainTextOf(body: MailBody): string {
  if (body.html) {
    if (body.text && body.text !== body.html && !CLOSING_TAG.test(body.text)) return body.text;
    return scannerText(body.html);
  }
  return body.text;
}

/** Escaped text with web addresses as links and quoted lines marked. */
export function plainViewHtml(text: string, target = "_blank"): string {
  const escaped = escapeHtml(text.replace(/\r\n?/g, "\n").replace(/^[ \t]*\n/, "").trimEnd());
  const linked = escaped.replace(/https?:\/\/(?:(?!&lt;|&gt;|&quot;|&#39;)[^\s<])+/g, (found) => {
    const address = found.replace(/(?:[.,;:!?)\]]|&quot;|&#39;)+$/, "");
    const rest = found.slice(address.length);
    return `<a href="${address}" target="${escapeHtml(target)}" rel="noopener noreferrer">${address}</a>${rest}`;
  });
  const quoted = linked
    .split("\n")
    .map((line) => (line.startsWith("&gt;") ? `<span class="q">${line}</span>` : line))
    .join("\n");
  return `<div class="plain">${quoted}</div>`;
}

function partFor(cid: string, inline: readonly InlinePart[]): InlinePart | undefined {
  const wanted = cid.replace(/[<>]/g, "").trim();
  return inline.find((part) => part.cid.replace(/[<>]/g, "").trim() === wanted);
}

function fixImages(body: HTMLElement, input: MailBody, showRemote: boolean): number {
  let blocked = 0;
  for (const image of Array.from(body.querySelectorAll("img"))) {
    const src = (image.getAttribute("src") ?? "").trim();
    if (/^cid:/i.test(src)) {
      const part = partFor(src.slice(4), input.inline ?? []);
      if (!part) image.removeAttribute("src");
      else if (part.data) image.setAttribute("src", part.data);
      else image.setAttribute("src", blobUrl(part.blobId, part.name || "bild", part.type, true, input.accountId));
    } else if (/^https?:/i.test(src)) {
      if (!showRemote) {
        image.setAttribute("data-blocked", src);
        image.removeAttribute("src");
        blocked++;
      }
    } else if (!/^data:image\//i.test(src)) {
      image.removeAttribute("src");
    }
  }
  return blocked;
}

function holdBackStyles(body: HTMLElement, showRemote: boolean): number {
  let blocked = 0;
  for (const element of Array.from(body.querySelectorAll("[background]"))) element.removeAttribute("background");
  if (showRemote) return 0;
  for (const element of Array.from(body.querySelectorAll("[style]"))) {
    const style = element.getAttribute("style")!;
    if (!/url\(/i.test(style)) continue;
    element.setAttribute("style", `${style.replace(/[\s;]*$/, "")};background-image:none!important`);
    blocked++;
  }
  return blocked;
}

/** The frame's document for a mail body. */
export function buildDocument(input: MailBody, options: BuildOptions): BuiltDocument {
  if (options.verdict !== null || !input.html) {
    const colours = options.dark ? DARK_FRAME : LIGHT_FRAME;
    return {
      doc: documentText(options, colours, "", "", plainViewHtml(plainTextOf(input), options.linkTarget)),
      blocked: 0,
      simplified: input.html ? options.verdict : null,
      dark: false,
    };
  }
  const html = renameFormTags(input.html);
  const parsed = new DOMParser().parseFromString(html, "text/html");
  const css = cleanSheet(
    Array.from(parsed.querySelectorAll("style"), (style) => style.textContent ?? "").join("\n"),
  );
  let bodyStyle = bodyStyleOf(parsed.body);
  const recolour = options.dark && !hasOwnDarkScheme(css);
  const sheet = rewriteSheet(css, options.dark, recolour);
  let blocked = options.showRemote ? 0 : (css.match(/url\(\s*["']?\s*https?:/gi)?.length ?? 0);

  const body = purifyToBody(html);
  blocked += fixImages(body, input, options.showRemote);
  blocked += holdBackStyles(body, options.showRemote);
  for (const link of Array.from(body.querySelectorAll("a"))) {
    link.setAttribute("target", options.linkTarget ?? "_blank");
    link.setAttribute("rel", "noopener noreferrer");
  }
  let darkened = false;
  if (recolour) {
    const result = darkenBody(body, bodyStyle, sheet);
    if (result !== null) {
      bodyStyle = result;
      darkened = true;
    }
  }
  // A mail with its own dark styles is shown dark as it is; a recolouring that gave up shows it light.
  const dark = options.dark && (!recolour || darkened);
  return {
    doc: documentText(options, dark ? DARK_FRAME : LIGHT_FRAME, sheet.css, bodyStyle, body.innerHTML),
    blocked,
    simplified: null,
    dark,
  };
}

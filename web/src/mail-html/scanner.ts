// A linear scanner over mail HTML that measures nesting and element count
// without building a tree, and pulls plain text out of it. It runs on the
// page's main thread before any browser parser sees a mail, so everything here
// is one pass over the text with a stack of open element names.

import type { Limits, Verdict } from "./types";

export const DEFAULT_LIMITS: Limits = { depth: 400, tags: 50_000, work: 2_000_000 };
/** The quick look before the worker: only the first 256 KiB, generous bounds. */
export const PRECHECK_LIMITS: Limits = { depth: 512, tags: Number.POSITIVE_INFINITY, work: 4_000_000 };
export const PRECHECK_WINDOW = 262_144;
const NO_LIMITS: Limits = { depth: Number.POSITIVE_INFINITY, tags: Number.POSITIVE_INFINITY, work: Number.POSITIVE_INFINITY };

/** Form controls become plain elements (`qm-select` …) so no parser ever shows them as controls. */
export function renameFormTags(html: string): string {
  return html.replace(/<(\/?)(select|option|optgroup|selectedcontent|datalist)(?=[\s/>])/gi, "<$1qm-$2");
}

/**
 * The form-tag renaming, and long inline base64 runs shrunk to one letter so
 * two mails that differ only in an embedded picture share their check.
 */
export function normaliseHtml(html: string): string {
  return renameFormTags(html).replace(/;base64,[A-Za-z0-9+/=\s]{256,}/g, ";base64,A");
}

const VOID = new Set("area base basefont bgsound br col embed frame hr img input keygen link meta param source track wbr".split(" "));
const RAW_TEXT = new Set("script style textarea title xmp iframe noembed noframes".split(" "));
const BLOCK_START = new Set(
  "address article aside blockquote center div dl fieldset figure footer form h1 h2 h3 h4 h5 h6 header hr main nav ol p pre section table ul".split(" "),
);
const CELLS = ["td", "th"];
const SECTIONS = ["tbody", "thead", "tfoot", "tr", "td", "th"];
const IMPLIED_END: Record<string, readonly string[]> = {
  p: ["p"],
  li: ["li"],
  dt: ["dt", "dd"],
  dd: ["dt", "dd"],
  option: ["option"],
  optgroup: ["optgroup", "option"],
  td: CELLS,
  th: CELLS,
  tr: ["tr", ...CELLS],
  tbody: SECTIONS,
  thead: SECTIONS,
  tfoot: SECTIONS,
  rt: ["rt", "rp"],
  rp: ["rt", "rp"],
};

/** What a text extraction hears from the scanner. */
type ScanSink = {
  open(name: string, tag: string): void;
  close(name: string): void;
  text(from: number, to: number): void;
  /** True to stop the scan. */
  full(): boolean;
};

const isLetter = (code: number) => (code >= 65 && code <= 90) || (code >= 97 && code <= 122);
const isSpace = (code: number) => code === 32 || code === 9 || code === 10 || code === 12 || code === 13;

/** The position of the ">" that ends a tag, skipping quoted attribute values; -1 when missing. */
function tagEnd(html: string, from: number): number {
  let i = from;
  const n = html.length;
  while (i < n) {
    const c = html.charCodeAt(i);
    if (c === 62) return i;
    if (c === 61) {
      i++;
      while (i < n && isSpace(html.charCodeAt(i))) i++;
      const q = html.charCodeAt(i);
      if (q === 34 || q === 39) {
        const close = html.indexOf(q === 34 ? '"' : "'", i + 1);
        if (close < 0) return -1;
        i = close + 1;
      }
      continue;
    }
    i++;
  }
  return -1;
}

function nameEnd(html: string, from: number): number {
  let i = from;
  while (i < html.length) {
    const c = html.charCodeAt(i);
    if (isSpace(c) || c === 47 || c === 62) break;
    i++;
  }
  return i;
}

function scan(html: string, limits: Limits, sink?: ScanSink): Verdict {
  const stack: string[] = [];
  const open = new Map<string, number>();
  let foreign = 0;
  let depth = 0;
  let work = 0;
  let tags = 0;
  const n = html.length;

  const push = (name: string) => {
    stack.push(name);
    open.set(name, (open.get(name) ?? 0) + 1);
    if (name === "svg" || name === "math") foreign++;
  };
  const pop = () => {
    const name = stack.pop()!;
    open.set(name, open.get(name)! - 1);
    if (name === "svg" || name === "math") foreign--;
    sink?.close(name);
  };
  const verdict = (): Verdict => {
    if (depth > limits.depth || work > limits.work) return "deep";
    if (tags > limits.tags) return "tags";
    return null;
  };

  let i = 0;
  while (i < n) {
    if (sink?.full()) return null;
    const lt = html.indexOf("<", i);
    if (lt < 0) {
      sink?.text(i, n);
      break;
    }
    if (lt > i) sink?.text(i, lt);
    const next = html.charCodeAt(lt + 1);
    if (next === 33 && html.startsWith("<!--", lt)) {
      const a = html.indexOf("-->", lt + 4);
      const b = html.indexOf("--!>", lt + 4);
      if (a < 0 && b < 0) break;
      i = a >= 0 && (b < 0 || a < b) ? a + 3 : b + 4;
      continue;
    }
    if (next === 33 || next === 63) {
      const gt = html.indexOf(">", lt + 2);
      if (gt < 0) break;
      i = gt + 1;
      continue;
    }
    const closing = next === 47;
    const start = closing ? lt + 2 : lt + 1;
    if (!isLetter(html.charCodeAt(start))) {
      if (closing) {
        const gt = html.indexOf(">", start);
        if (gt < 0) break;
        i = gt + 1;
      } else {
        sink?.text(lt, lt + 1);
        i = lt + 1;
      }
      continue;
    }
    const end = nameEnd(html, start);
    const name = html.slice(start, end).toLowerCase();
    const gt = tagEnd(html, end);
    if (gt < 0) break;
    i = gt + 1;
    if (closing) {
      if ((open.get(name) ?? 0) > 0) {
        while (stack.length > 0 && stack[stack.length - 1] !== name) pop();
        pop();
      }
    } else {
      tags++;
      const tag = html.slice(lt, gt + 1);
      const selfClosed = html.charCodeAt(gt - 1) === 47;
      if (VOID.has(name) || (foreign > 0 && selfClosed)) {
        sink?.open(name, tag);
      } else {
        const implied = IMPLIED_END[name];
        if (implied) while (stack.length > 0 && implied.includes(stack[stack.length - 1])) pop();
        if (BLOCK_START.has(name) && stack[stack.length - 1] === "p") pop();
        push(name);
        sink?.open(name, tag);
        depth = Math.max(depth, stack.length);
        work += stack.length;
        if (RAW_TEXT.has(name) && foreign === 0) {
          const closer = new RegExp(`</${name}(?=[\\s/>])`, "gi");
          closer.lastIndex = i;
          const found = closer.exec(html);
          if (!found) return verdict();
          const after = html.indexOf(">", found.index);
          if (after < 0) return verdict();
          i = after + 1;
          pop();
        }
      }
    }
    const result = verdict();
    if (result !== null) return result;
  }
  return verdict();
}

/** The scanner's verdict under the given bounds. */
export function scanHtml(html: string, limits: Limits = DEFAULT_LIMITS): Verdict {
  return scan(html, limits);
}

/** Whether the scanner finds the HTML too complex for the browser's parser. */
export function tooComplex(html: string): boolean {
  return scan(html, DEFAULT_LIMITS) !== null;
}

const NAMED: Record<string, string> = { amp: "&", lt: "<", gt: ">", quot: '"', apos: "'", nbsp: "\u00a0" };

/** Decodes the character references mail text uses most. */
export function decodeEntities(text: string): string {
  return text.replace(/&(#[0-9]+|#[xX][0-9a-fA-F]+|amp|lt|gt|quot|apos|nbsp);/g, (whole, ref: string) => {
    if (ref[0] !== "#") return NAMED[ref];
    const code = ref[1] === "x" || ref[1] === "X" ? parseInt(ref.slice(2), 16) : parseInt(ref.slice(1), 10);
    return code >= 1 && code <= 0x10ffff ? String.fromCodePoint(code) : whole;
  });
}

const TEXT_BLOCKS = new Set(
  "br p div tr li h1 h2 h3 h4 h5 h6 blockquote table ul ol section article header footer hr pre dd dt".split(" "),
);
const LINE = "\ue000";

function hrefOf(tag: string): string | null {
  const found = /\shref\s*=\s*(?:"([^"]*)"|'([^']*)'|([^\s>]+))/i.exec(tag);
  return found ? decodeEntities(found[1] ?? found[2] ?? found[3]).trim() : null;
}

/**
 * The plain text of an HTML, without building a tree: blocks become lines,
 * cells blanks, link addresses follow their text. Stops after `max` characters.
 */
export function scannerText(html: string, max = 200_000): string {
  const out: string[] = [];
  let length = 0;
  let cut = false;
  let pre = 0;
  let rows = 0;
  const links: { href: string | null; from: number }[] = [];
  const emit = (piece: string) => {
    out.push(piece);
    length += piece.length;
    if (length > max) cut = true;
  };
  const block = (name: string) => emit(rows > 0 && name !== "tr" && name !== "table" && name !== "br" ? " " : LINE);
  scan(html.replace(/\ue000/g, " "), NO_LIMITS, {
    open(name, tag) {
      if (name === "pre") pre++;
      if (TEXT_BLOCKS.has(name)) block(name);
      if (name === "tr") rows++;
      if (name === "td" || name === "th") emit(" ");
      if (name === "a") links.push({ href: hrefOf(tag), from: out.length });
    },
    close(name) {
      if (name === "tr") rows--;
      if (name === "pre") pre--;
      if (TEXT_BLOCKS.has(name) && name !== "br") block(name);
      if (name === "a") {
        const link = links.pop();
        if (link?.href && !link.href.toLowerCase().startsWith("mailto:")) {
          const shown = out.slice(link.from).join("").replace(/[\s\ue000]+/g, " ").trim();
          if (shown !== link.href) emit(` <${link.href}>`);
        }
      }
    },
    text(from, to) {
      let piece = decodeEntities(html.slice(from, to));
      if (pre > 0) piece = piece.replace(/\r\n?|\n/g, LINE);
      emit(piece);
    },
    full: () => cut,
  });
  let text = out.join("");
  if (cut) text = text.slice(0, max) + LINE + LINE + "…";
  return text
    .replace(/\s+/g, " ")
    .replace(/ ?\ue000 ?/g, "\n")
    .replace(/\n{3,}/g, "\n\n")
    .trim();
}

// Dark rendering of mail HTML. The mail's style sheet follows the page's
// colour scheme; light grounds, borders and dark text in the sheet and in the
// sanitised body are recoloured, while grounds that keep their colour (strong
// banners, pictures) keep the author's text colours. Hostile mails are
// bounded by hard budgets; past them the mail stays light.

import {
  contrast,
  DARK_TEXT,
  darkGround,
  formatColour,
  LIGHT_LINK,
  LIGHT_TEXT,
  luminance,
  mapGround,
  mapRule,
  mapText,
  parseColour,
  type Colour,
} from "./colours";

/** What is in effect for an element's text: inherited down the tree. */
export type Paint = { ground: Colour | null; changed: boolean; textOrig: string; textNow: string };

export const INITIAL_PAINT: Paint = { ground: darkGround(), changed: true, textOrig: LIGHT_TEXT, textNow: DARK_TEXT };

const TEXT_LIMIT = 80;
const STYLE_BUDGET = 400_000;
const ELEMENT_BUDGET = 100_000;
const SELECTOR_BUDGET = 100_000;
const SHEET_CACHE = 2_000;
const STYLE_CACHE = 5_000;
const MAP_CACHE = 5_000;
const MAP_COUNT = 200;

type Kind = "text" | "ground" | "rule" | null;

function kindOf(property: string): Kind {
  if (property === "color") return "text";
  if (property === "background" || property === "background-color" || property === "background-image") return "ground";
  if (/^(?:border|outline)(?:-(?:top|right|bottom|left|block|inline))?(?:-(?:start|end))?(?:-color)?$/.test(property)) return "rule";
  return null;
}

const isImage = (value: string) => /url\(|gradient\(|image-set\(|image\(/i.test(value);
const isKept = (value: string) => /var\(|env\(|attr\(|calc\(|-mix\(|light-dark\(/i.test(value);

/** Splits at `separator` outside quotes and parentheses. */
function splitOutside(text: string, separator: string): string[] {
  const parts: string[] = [];
  let depth = 0;
  let quote = "";
  let start = 0;
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (quote) {
      if (c === "\\") i++;
      else if (c === quote) quote = "";
    } else if (c === '"' || c === "'") quote = c;
    else if (c === "(") depth++;
    else if (c === ")") depth = Math.max(0, depth - 1);
    else if (c === separator && depth === 0) {
      parts.push(text.slice(start, i));
      start = i + 1;
    }
  }
  parts.push(text.slice(start));
  return parts;
}

/** The declarations of a style text as property (lower-cased) and value. */
export function declarationsOf(style: string): { property: string; value: string }[] {
  return splitOutside(style, ";").flatMap((text) => {
    const colon = text.indexOf(":");
    if (colon < 0) return [];
    const property = text.slice(0, colon).trim().toLowerCase();
    return property ? [{ property, value: text.slice(colon + 1).trim() }] : [];
  });
}

// Colour maps, cached per map and ground.
const maps = new Map<string, Map<string, string | null>>();

function cachedMap(name: string, token: string, compute: () => string | null): string | null {
  let map = maps.get(name);
  if (!map) {
    if (maps.size >= MAP_COUNT) maps.clear();
    map = new Map();
    maps.set(name, map);
  }
  if (map.has(token)) return map.get(token)!;
  if (map.size >= MAP_CACHE) map.clear();
  const result = compute();
  map.set(token, result);
  return result;
}

const TOKEN = /#[0-9a-fA-F]+\b|\b(?:rgba?|hsla?)\([^()]*\)|\b[0-9a-fA-F]{6}\b|\b[a-zA-Z]+\b/g;

/**
 * Every colour in a declaration value put through `map`. The first colour
 * found is returned too (as it was and as it became).
 */
function mapValue(value: string, name: string, map: (c: Colour) => Colour): { value: string; first: Colour | null; firstChanged: boolean } {
  let first: Colour | null = null;
  let firstChanged = false;
  const mapped = value.replace(TOKEN, (token) => {
    const colour = parseColour(token);
    if (!colour) return token;
    const out = cachedMap(name, token.toLowerCase(), () => {
      const result = map(colour);
      return result === colour ? null : formatColour(result);
    });
    if (first === null) {
      first = out === null ? colour : parseColour(out);
      firstChanged = out !== null;
    }
    return out ?? token;
  });
  return { value: mapped, first, firstChanged };
}

/** Options of one style's recolouring. */
export type StyleOptions = {
  /** A ground the style sheet keeps for this element (its colour text). */
  keptGround?: string | null;
  /** A text colour of the style sheet for this element: the author's, and whether the sheet changed it. */
  ruleText?: { orig: string; changed: boolean } | null;
  onImage?: boolean;
  link?: boolean;
};

export type StyleResult = {
  /** The new declaration list, or null when nothing changed. */
  style: string | null;
  paint: Paint;
  touched: boolean;
  grounded: boolean;
  texted: boolean;
};

/** Recolours one declaration list under the inherited paint. */
export function recolourStyle(style: string, inherited: Paint, options: StyleOptions = {}): StyleResult {
  const declarations = splitOutside(style, ";").map((text) => {
    const colon = text.indexOf(":");
    return colon < 0 ? { text, property: "", value: "" } : { text, property: text.slice(0, colon).trim().toLowerCase(), value: text.slice(colon + 1).trim() };
  });
  let ground = inherited.ground;
  let changed = inherited.changed;
  if (options.keptGround) {
    ground = parseColour(options.keptGround);
    changed = false;
  }
  let undetermined = false;
  let grounded = false;
  let texted = false;
  let touched = false;
  const out = declarations.map((d) => d.text.trim());

  declarations.forEach((d, i) => {
    if (kindOf(d.property) !== "ground") return;
    grounded = true;
    if (isImage(d.value) || isKept(d.value)) {
      undetermined = true;
      return;
    }
    const { value, first, firstChanged } = mapValue(d.value, "ground", mapGround);
    if (first && first.a > 0) {
      ground = first;
      changed = firstChanged;
    }
    if (value !== d.value) {
      out[i] = `${d.property}:${value}`;
      touched = true;
    }
  });
  if (undetermined) {
    ground = null;
    changed = false;
  }
  declarations.forEach((d, i) => {
    if (kindOf(d.property) !== "rule" || isImage(d.value) || isKept(d.value)) return;
    const { value } = mapValue(d.value, "rule", mapRule);
    if (value !== d.value) {
      out[i] = `${d.property}:${value}`;
      touched = true;
    }
  });
  let textOrig = inherited.textOrig;
  let textNow = inherited.textNow;
  declarations.forEach((d, i) => {
    if (kindOf(d.property) !== "text") return;
    texted = true;
    textOrig = d.value.slice(0, TEXT_LIMIT);
    textNow = d.value;
    if (!changed || !ground || d.value.length > TEXT_LIMIT || isKept(d.value)) return;
    const on = ground;
    const { value } = mapValue(d.value, `text:${formatColour(on)}`, (c) => mapText(c, on));
    if (value !== d.value) {
      out[i] = `${d.property}:${value}`;
      textNow = value;
      touched = true;
    }
  });
  const light = ground !== null && !changed && luminance(ground) > 0.4;
  if (!texted) {
    if (options.ruleText) {
      if (!changed && (light || ground === null) && options.ruleText.changed) {
        out.push(`color:${options.ruleText.orig}`);
        textOrig = textNow = options.ruleText.orig;
        touched = true;
      }
    } else if (options.link && light) {
      out.push(`color:${LIGHT_LINK}`);
      touched = true;
    } else if (grounded && inherited.textNow !== inherited.textOrig && (light || (ground === null && options.onImage))) {
      out.push(`color:${inherited.textOrig}`);
      textNow = inherited.textOrig;
      touched = true;
    }
  }
  return {
    style: touched ? out.filter(Boolean).join(";") : null,
    paint: { ground, changed, textOrig, textNow },
    touched,
    grounded,
    texted,
  };
}

// ---- The style sheet -------------------------------------------------------

type SheetNode = { kind: "rule"; selector: string; body: string } | { kind: "at"; prelude: string; children: SheetNode[] | null; body: string };

function skipComment(css: string, i: number): number {
  const end = css.indexOf("*/", i + 2);
  return end < 0 ? css.length : end + 2;
}

function skipString(css: string, i: number): number {
  const quote = css[i];
  for (let j = i + 1; j < css.length; j++) {
    if (css[j] === "\\") j++;
    else if (css[j] === quote) return j + 1;
  }
  return css.length;
}

/** The end of the block opened at `open` (the position after its "}"). */
function blockEnd(css: string, open: number): number {
  let depth = 0;
  for (let i = open; i < css.length; ) {
    const c = css[i];
    if (c === "/" && css[i + 1] === "*") i = skipComment(css, i);
    else if (c === '"' || c === "'") i = skipString(css, i);
    else {
      if (c === "{") depth++;
      else if (c === "}" && --depth === 0) return i + 1;
      i++;
    }
  }
  return css.length;
}

function parseSheet(css: string, nested = 0): SheetNode[] {
  const nodes: SheetNode[] = [];
  let i = 0;
  let start = 0;
  while (i < css.length) {
    const c = css[i];
    if (c === "/" && css[i + 1] === "*") {
      const end = skipComment(css, i);
      if (start === i) start = end;
      i = end;
    } else if (c === '"' || c === "'") i = skipString(css, i);
    else if (c === ";") {
      i++;
      start = i;
    } else if (c === "}") {
      i++;
      start = i;
    } else if (c === "{") {
      const prelude = css.slice(start, i).replace(/\/\*[\s\S]*?\*\//g, "").trim();
      const end = blockEnd(css, i);
      const body = css.slice(i + 1, Math.max(i + 1, end - 1));
      if (prelude.startsWith("@")) {
        const plain = /^@(?:font-face|page)\b/i.test(prelude) || nested > 20;
        nodes.push({ kind: "at", prelude, children: plain ? null : parseSheet(body, nested + 1), body });
      } else {
        nodes.push({ kind: "rule", selector: prelude, body });
      }
      i = end;
      start = i;
    } else i++;
  }
  return nodes;
}

/** The style rules at the top of a sheet, in order (at-rules left out). */
export function topStyleRules(css: string): { selector: string; body: string }[] {
  return parseSheet(css).flatMap((node) => (node.kind === "rule" ? [{ selector: node.selector, body: node.body }] : []));
}

const SCHEME_QUERY = /\(\s*prefers-color-scheme\s*:\s*(dark|light)\s*\)/gi;

function rewritePrelude(prelude: string, pageDark: boolean): string {
  if (!/^@media\b/i.test(prelude)) return prelude;
  const shown = pageDark ? "dark" : "light";
  return prelude.replace(SCHEME_QUERY, (_whole, scheme: string) => (scheme.toLowerCase() === shown ? "(min-width:0px)" : "(max-width:0px) and (min-width:1px)"));
}

const SETS_COLOUR = /(?:^|[;{\s])(?:color|background|background-color)\s*:/i;

function darkBlockSetsColour(nodes: SheetNode[], inDark: boolean): boolean {
  return nodes.some((node) => {
    if (node.kind === "rule") return inDark && SETS_COLOUR.test(node.body);
    const dark = inDark || (/^@media\b/i.test(node.prelude) && /prefers-color-scheme\s*:\s*dark/i.test(node.prelude));
    return node.children ? darkBlockSetsColour(node.children, dark) : false;
  });
}

/** Whether the mail's CSS brings dark colours of its own. */
export function hasOwnDarkScheme(css: string): boolean {
  return /prefers-color-scheme/i.test(css) && darkBlockSetsColour(parseSheet(css), false);
}

/** A rule of the sheet that element marks or classes bring to an element. */
type SheetRule = { order: number; value: string; changed: boolean };

export type Sheet = {
  /** The rewritten CSS. */
  css: string;
  /** Kept grounds and text colours by class name. */
  keptByClass: Map<string, SheetRule>;
  textByClass: Map<string, SheetRule>;
  /** Simple selectors whose elements are marked. */
  keptSelectors: { selector: string; rule: SheetRule }[];
  textSelectors: { selector: string; rule: SheetRule }[];
  /** The text colour the sheet gives body, html or :root. */
  pageText: SheetRule | null;
};

const SIMPLE_SELECTOR = /^[a-zA-Z0-9_#.\-\s>]+$/;
const SELECTOR_RULES = 50;

function lastCompound(selector: string): string {
  const parts = selector.trim().split(/\s*[\s>+~]\s*/);
  return parts[parts.length - 1] ?? "";
}

const sheetCache = new Map<string, StyleResult>();

function recolourRuleBody(body: string): StyleResult {
  const hit = sheetCache.get(body);
  if (hit) return hit;
  if (sheetCache.size >= SHEET_CACHE) sheetCache.clear();
  const result = recolourStyle(body, INITIAL_PAINT);
  sheetCache.set(body, result);
  return result;
}

/** The mail's CSS with its colour-scheme queries answered for the page and, with `recolour`, its colours darkened. */
export function rewriteSheet(css: string, pageDark: boolean, recolour: boolean): Sheet {
  const sheet: Sheet = { css: "", keptByClass: new Map(), textByClass: new Map(), keptSelectors: [], textSelectors: [], pageText: null };
  let order = 0;
  const record = (selectors: string, kept: SheetRule | null, text: SheetRule | null) => {
    for (const selector of splitOutside(selectors, ",").map((s) => s.trim()).filter(Boolean)) {
      const last = lastCompound(selector);
      const classes = [...last.matchAll(/\.([a-zA-Z0-9_-]+)/g)].map((m) => m[1]);
      for (const name of classes) {
        if (kept) sheet.keptByClass.set(name, kept);
        if (text) sheet.textByClass.set(name, text);
      }
      if (text && /^(?:body|html|:root)$/i.test(selector)) sheet.pageText = text;
      if (classes.length === 0 && selector.length < 300 && SIMPLE_SELECTOR.test(selector)) {
        if (kept && sheet.keptSelectors.length < SELECTOR_RULES) sheet.keptSelectors.push({ selector, rule: kept });
        if (text && sheet.textSelectors.length < SELECTOR_RULES) sheet.textSelectors.push({ selector, rule: text });
      }
    }
  };
  const render = (nodes: SheetNode[]): string =>
    nodes
      .map((node) => {
        if (node.kind === "at") {
          return node.children === null ? `${node.prelude}{${node.body}}` : `${rewritePrelude(node.prelude, pageDark)}{${render(node.children)}}`;
        }
        if (!recolour) return `${node.selector}{${node.body}}`;
        const result = recolourRuleBody(node.body);
        order++;
        // A ground the sheet leaves as it is (a strong colour, a picture) keeps the author's text colours on it.
        const kept = result.grounded && !result.paint.changed ? { order, value: result.paint.ground ? formatColour(result.paint.ground) : "none", changed: false } : null;
        const text = result.texted ? { order, value: result.paint.textOrig, changed: result.paint.textNow !== result.paint.textOrig } : null;
        if (kept || text) record(node.selector, kept, text);
        return `${node.selector}{${result.style ?? node.body}}`;
      })
      .join("");
  sheet.css = render(parseSheet(css));
  return sheet;
}

// ---- The body ---------------------------------------------------------------

const SKIPPED = new Set(["img", "picture", "svg", "video", "audio", "canvas", "math"]);
const BGCOLOR_TAGS = new Set(["table", "tbody", "thead", "tfoot", "tr", "td", "th", "body"]);
const KEPT_MARK = "data-qm-dark-kept";
const TEXT_MARK = "data-qm-dark-text";

class GiveUp {}

function later(a: SheetRule | null | undefined, b: SheetRule | null | undefined): SheetRule | null {
  if (!a) return b ?? null;
  if (!b) return a;
  return b.order > a.order ? b : a;
}

function paintKey(paint: Paint): string {
  return `${paint.ground ? formatColour(paint.ground) : "-"}|${paint.changed ? 1 : 0}|${paint.textOrig}|${paint.textNow}`;
}

/**
 * Recolours the sanitised body in place for the dark theme and gives the
 * body's own new style; null when it gave up (the body is then as before,
 * without marks).
 */
export function darkenBody(body: HTMLElement, bodyStyle: string, sheet: Sheet): string | null {
  const count = body.getElementsByTagName("*").length;
  const selectorRules = sheet.keptSelectors.length + sheet.textSelectors.length;
  if (count > ELEMENT_BUDGET || count * selectorRules > SELECTOR_BUDGET) return null;
  let styleText = bodyStyle.length;
  for (const element of Array.from(body.querySelectorAll("[style]"))) styleText += element.getAttribute("style")!.length;
  if (styleText > STYLE_BUDGET) return null;

  const removeMarks = () => {
    for (const element of Array.from(body.querySelectorAll(`[${KEPT_MARK}],[${TEXT_MARK}]`))) {
      element.removeAttribute(KEPT_MARK);
      element.removeAttribute(TEXT_MARK);
    }
  };
  const markRules = (rules: { selector: string; rule: SheetRule }[], mark: string) =>
    rules.forEach(({ selector }, index) => {
      let matches: Element[];
      try {
        matches = Array.from(body.querySelectorAll(selector));
      } catch {
        return;
      }
      for (const element of matches) element.setAttribute(mark, String(index));
    });
  markRules(sheet.keptSelectors, KEPT_MARK);
  markRules(sheet.textSelectors, TEXT_MARK);

  const changes: { element: Element; style: string; folded: string | null }[] = [];
  const cache = new Map<string, StyleResult>();
  let spent = 0;
  try {
    let bodyPaint = INITIAL_PAINT;
    if (sheet.pageText) {
      const now = recolourStyle(`color:${sheet.pageText.value}`, INITIAL_PAINT).paint.textNow;
      bodyPaint = { ...INITIAL_PAINT, textOrig: sheet.pageText.value, textNow: now };
    }
    const own = recolourStyle(bodyStyle, bodyPaint);
    const walk = (parent: Element, paint: Paint) => {
      for (let child = parent.firstElementChild; child; child = child.nextElementSibling) {
        const tag = child.localName;
        if (SKIPPED.has(tag)) continue;
        let folded: string | null = null;
        let prefix = "";
        const bgcolor = BGCOLOR_TAGS.has(tag) ? child.getAttribute("bgcolor") : null;
        if (bgcolor) {
          folded = "bgcolor";
          prefix = `background-color:${bgcolor};`;
        } else if (tag === "font" && child.getAttribute("color")) {
          folded = "color";
          prefix = `color:${child.getAttribute("color")};`;
        }
        let kept: SheetRule | null = null;
        let text: SheetRule | null = null;
        const keptMark = child.getAttribute(KEPT_MARK);
        const textMark = child.getAttribute(TEXT_MARK);
        if (keptMark !== null) kept = sheet.keptSelectors[Number(keptMark)]?.rule ?? null;
        if (textMark !== null) text = sheet.textSelectors[Number(textMark)]?.rule ?? null;
        for (const name of Array.from(child.classList)) {
          kept = later(kept, sheet.keptByClass.get(name));
          text = later(text, sheet.textByClass.get(name));
        }
        const styleAttribute = child.getAttribute("style") ?? "";
        const link = tag === "a";
        if (!folded && !styleAttribute && !kept && !text && !link) {
          walk(child, paint);
          continue;
        }
        const input = prefix + styleAttribute;
        spent += input.length + 32;
        if (spent > STYLE_BUDGET) throw new GiveUp();
        const key = `${paintKey(paint)}|${kept?.value ?? ""}|${text ? `${text.value}|${text.changed}` : ""}|${link ? 1 : 0}|${input}`;
        let result = cache.get(key);
        if (!result) {
          if (cache.size >= STYLE_CACHE) cache.clear();
          result = recolourStyle(input, paint, {
            keptGround: kept?.value ?? null,
            ruleText: text ? { orig: text.value, changed: text.changed } : null,
            onImage: paint.ground === null,
            link,
          });
          cache.set(key, result);
        }
        if (result.style !== null) changes.push({ element: child, style: result.style, folded });
        walk(child, result.paint);
      }
    };
    walk(body, own.paint);
    removeMarks();
    for (const { element, style, folded } of changes) {
      element.setAttribute("style", style);
      if (folded) element.removeAttribute(folded);
    }
    return own.style ?? bodyStyle;
  } catch (error) {
    removeMarks();
    if (error instanceof GiveUp || error instanceof RangeError) return null;
    throw error;
  }
}

/** Whether text of `text` reads on `ground` (for tests and checks). */
export function readable(text: string, ground: string): boolean {
  const t = parseColour(text);
  const g = parseColour(ground);
  return !!t && !!g && contrast(t, g) >= 4.5;
}

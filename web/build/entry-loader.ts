import type { Plugin } from "vite";

const ENTRY_SCRIPT = /<script type="module" crossorigin src="([^"]+)"><\/script>\s*/g;
const STYLE_SHEET = /<link rel="stylesheet" crossorigin href="([^"]+)">\s*/g;

/**
 * The page document with its style sheet and entry script loaded once the
 * document has: the document's load, which shows the main window, waits only
 * for the document with its start animation, and the frame's fetches, parsing
 * and first run follow one task after the load event, behind the animation,
 * which stays up for at least a second anyway. Started before the load event,
 * they held the window back by the time the main script takes to parse and run.
 * The sheet comes first and the script once the sheet is in (or failed), so
 * the frame never draws unstyled where there is no start animation in front of
 * it. Throws when the document has not exactly one entry script and at most
 * one sheet: the build then fails instead of shipping a page of another shape.
 */
export function loadEntryAfterDocument(html: string): string {
  const scripts = [...html.matchAll(ENTRY_SCRIPT)];
  const sheets = [...html.matchAll(STYLE_SHEET)];
  if (scripts.length !== 1) throw new Error(`the page has ${scripts.length} entry scripts, expected 1`);
  if (sheets.length > 1) throw new Error(`the page has ${sheets.length} style sheets, expected at most 1`);
  const script = JSON.stringify(scripts[0][1]);
  const start =
    sheets.length === 0
      ? `import(${script});`
      : `const sheet = document.createElement("link");` +
        `sheet.rel = "stylesheet"; sheet.crossOrigin = ""; sheet.href = ${JSON.stringify(sheets[0][1])};` +
        `sheet.onload = sheet.onerror = () => import(${script});` +
        `document.head.appendChild(sheet);`;
  const loader = `addEventListener("load", () => setTimeout(() => { ${start} }), { once: true });`;
  const without = html.replace(STYLE_SHEET, "");
  // A function, so that a "$" in a file name is not read as a replacement pattern.
  return without.replace(ENTRY_SCRIPT, () => `<script type="module">${loader}</script>\n`);
}

/** The build's page document in the form of `loadEntryAfterDocument`. */
export function entryLoader(): Plugin {
  return {
    name: "quelmar-entry-loader",
    apply: "build",
    // After Vite has put the built script and sheet into the document.
    transformIndexHtml: { order: "post", handler: (html) => loadEntryAfterDocument(html) },
  };
}

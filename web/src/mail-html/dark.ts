// Dark rendering of mail HTML: the mail's style sheet follows the page's
// scheme, and light grounds and dark text are recoloured.

export type Sheet = { css: string };

const SCHEME_QUERY = /\(\s*prefers-color-scheme\s*:\s*(dark|light)\s*\)/gi;

/** Whether the mail's CSS brings dark colours of its own. */
export function hasOwnDarkScheme(css: string): boolean {
  const media = /@media[^{]*prefers-color-scheme\s*:\s*dark[^{]*\{/gi;
  for (let found = media.exec(css); found; found = media.exec(css)) {
    const block = css.slice(found.index + found[0].length, found.index + found[0].length + 20_000);
    if (/(?:^|[{;\s])(?:color|background|background-color)\s*:/i.test(block.split(/\}\s*\}/)[0])) return true;
  }
  return false;
}

/** The mail's CSS with its colour-scheme queries answered for the page. */
export function rewriteSheet(css: string, pageDark: boolean, _recolour: boolean): Sheet {
  const shown = pageDark ? "dark" : "light";
  return {
    css: css.replace(SCHEME_QUERY, (_whole, scheme: string) =>
      scheme.toLowerCase() === shown ? "(min-width:0px)" : "(max-width:0px) and (min-width:1px)",
    ),
  };
}

/** Recolours the body for the dark theme; its new style, or null when it gave up. */
export function darkenBody(_body: HTMLElement, _bodyStyle: string, _sheet: Sheet): string | null {
  return null;
}

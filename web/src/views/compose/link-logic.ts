// Link targets typed or pasted into the editor.

const REFUSED_SCHEME = /^(?:javascript|data|vbscript|file):/i;

/**
 * True when a link target must never become a link. Browsers drop ASCII tab,
 * CR and LF inside a URL, so "java\tscript:" runs as script: they are removed
 * before the scheme is read.
 */
export function isRefusedLink(href: string): boolean {
  const text = href.replace(/[\t\r\n]/g, "");
  let start = 0;
  while (start < text.length && (text.charCodeAt(start) <= 0x20 || /\s/.test(text[start]))) start++;
  return REFUSED_SCHEME.test(text.slice(start));
}

/**
 * The target the link dialog sets: empty removes the link (null); an e-mail
 * address gets "mailto:"; http, https and mailto stay; anything else gets
 * "https://". A refused scheme gives null too.
 */
export function normaliseLink(input: string): string | null {
  const value = input.trim();
  if (value === "") return null;
  if (/^[^\s/@]+@[^\s@]*\.[^\s@]+$/.test(value) && !/^mailto:/i.test(value)) return `mailto:${value}`;
  if (/^(?:https?|mailto):/i.test(value)) return value;
  if (isRefusedLink(value)) return null;
  return `https://${value}`;
}

// The one HTML sanitiser of the page. Mail HTML is parsed by it into an inert
// document (never the page's own, where an <img> would load at once); nothing
// runnable, no form, no frame, no refresh and no link other than a web or
// mail address survives.

import createDOMPurify, { type Config } from "dompurify";

const FORBID_TAGS = ["script", "style", "iframe", "object", "embed", "form", "input", "button", "textarea", "select", "meta", "link", "base"];

let instance: ReturnType<typeof createDOMPurify> | undefined;

/** Only absolute web addresses and mail addresses may stay as link targets. */
export function isAllowedHref(href: string): boolean {
  return /^(?:https?:\/\/[^\s]|mailto:)/i.test(href.trim());
}

function purifier(): ReturnType<typeof createDOMPurify> {
  if (instance) return instance;
  const purify = createDOMPurify(window);
  purify.addHook("afterSanitizeAttributes", (node) => {
    for (const name of ["href", "xlink:href"]) {
      const value = node.getAttribute(name);
      if (value !== null && !isAllowedHref(value)) node.removeAttribute(name);
    }
  });
  instance = purify;
  return purify;
}

function config(keepTarget: boolean): Config {
  return {
    WHOLE_DOCUMENT: false,
    FORBID_TAGS,
    FORBID_ATTR: ["srcset", "action", "formaction", "ping"],
    ALLOW_UNKNOWN_PROTOCOLS: false,
    ...(keepTarget ? { ADD_ATTR: ["target"] } : {}),
  };
}

/** The sanitised HTML as text. The input must have passed the form-tag renaming. */
export function purifyToHtml(html: string): string {
  return purifier().sanitize(html, config(false));
}

/** The sanitised HTML as the body element of an inert document, `target` kept. */
export function purifyToBody(html: string): HTMLElement {
  return purifier().sanitize(html, { ...config(true), RETURN_DOM: true }) as HTMLElement;
}

/** An inert document for a parsed copy of HTML; nothing in it loads or runs. */
export function inertDocument(html: string): Document {
  return new DOMParser().parseFromString(html, "text/html");
}

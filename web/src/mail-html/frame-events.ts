// What the mail frame does inside its document: find the link a click meant,
// pass the page's shortcut keys on, and grow the frame to its content.

import { isAllowedHref } from "./sanitize";

/**
 * The address a click inside the frame would follow: undefined when it hit no
 * link, null for a link to anything but a web or mail address.
 */
export function frameLinkTarget(target: EventTarget | null): string | null | undefined {
  const start = target as { closest?: (selector: string) => Element | null; parentElement?: Element | null } | null;
  const element = typeof start?.closest === "function" ? start : (start?.parentElement ?? null);
  const link = element?.closest?.("a, area") ?? null;
  if (!link) return undefined;
  const href = (link.getAttribute("href") ?? link.getAttribute("xlink:href") ?? "").trim();
  return href && isAllowedHref(href) ? href : null;
}

/**
 * Key presses in the frame reach the page's shortcuts: each one (except
 * select-all and copy) is sent again on the frame element; when the page
 * cancels it, it is cancelled inside the frame too.
 */
export function forwardFrameKeys(inner: Document, element: HTMLElement): void {
  inner.addEventListener("keydown", (event) => {
    const key = event.key.toLowerCase();
    if ((event.ctrlKey || event.metaKey) && (key === "a" || key === "c")) return;
    const copy = new KeyboardEvent("keydown", {
      key: event.key,
      code: event.code,
      ctrlKey: event.ctrlKey,
      metaKey: event.metaKey,
      altKey: event.altKey,
      shiftKey: event.shiftKey,
      repeat: event.repeat,
      bubbles: true,
      cancelable: true,
    });
    if (!element.dispatchEvent(copy)) event.preventDefault();
  });
}

/** The zoom that fits a document of `documentWidth` into `frameWidth`, or 1. */
export function fitZoom(frameWidth: number, documentWidth: number): number {
  if (documentWidth <= frameWidth + 1 || frameWidth <= 0) return 1;
  return Math.max(0.4, Math.floor((frameWidth / documentWidth) * 1000) / 1000);
}

/**
 * Keeps the frame as tall as its content: after load, on every resize of its
 * body and every 500 ms during the first 5 s. Returns the stop.
 */
export function sizeFrame(element: HTMLIFrameElement): () => void {
  const view = element.contentWindow;
  const doc = element.contentDocument;
  if (!view || !doc) return () => undefined;
  const measure = () => {
    const body = doc.body;
    const root = doc.documentElement;
    if (!body || !root) return;
    for (const node of [root, body]) if (view.getComputedStyle(node).display === "none") node.style.setProperty("display", "block", "important");
    const frameWidth = element.clientWidth;
    body.style.removeProperty("zoom");
    const documentWidth = root.scrollWidth;
    const zoom = fitZoom(frameWidth, documentWidth);
    if (zoom < 1) body.style.setProperty("zoom", String(zoom));
    const rect = body.getBoundingClientRect();
    const margin = parseFloat(view.getComputedStyle(body).marginBottom) || 0;
    const scale = zoom < 1 && documentWidth > frameWidth * 1.05 ? zoom : 1;
    const content = Math.max((rect.bottom + margin) * scale, (rect.top + body.scrollHeight) * scale);
    const scrollBar = root.scrollWidth > root.clientWidth ? view.innerHeight - root.clientHeight : 0;
    element.style.height = `${Math.max(60, Math.ceil(content) + 8 + Math.max(0, scrollBar))}px`;
  };
  measure();
  const observerType = (view as unknown as { ResizeObserver?: typeof ResizeObserver }).ResizeObserver;
  const observer = observerType && doc.body ? new observerType(measure) : null;
  if (observer && doc.body) observer.observe(doc.body);
  const started = Date.now();
  const timer = view.setInterval(() => {
    if (Date.now() - started > 5_000) view.clearInterval(timer);
    else measure();
  }, 500);
  return () => {
    observer?.disconnect();
    view.clearInterval(timer);
  };
}

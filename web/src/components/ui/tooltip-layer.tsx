import { useEffect } from "react";

export const TOOLTIP_DELAY_MS = 350;
const GAP = 8;

/** A tooltip text split into its label and a trailing key hint in parentheses. */
export function splitKeyHint(text: string): { label: string; hint?: string } {
  const found = /^(.*?)\s*\(([^()]{1,14})\)$/s.exec(text);
  if (!found || found[1].trim() === "") return { label: text };
  return { label: found[1].trim(), hint: found[2] };
}

/** Where a tooltip of `tip` size goes for an element at `rect` in a window of `view` size. */
export function placeTooltip(
  rect: { left: number; top: number; width: number; height: number },
  tip: { width: number; height: number },
  view: { width: number; height: number },
): { left: number; top: number } {
  let top = rect.top + rect.height + GAP;
  if (top + tip.height > view.height - GAP) top = rect.top - GAP - tip.height;
  top = Math.max(GAP, Math.min(top, view.height - GAP - tip.height));
  let left = rect.left + rect.width / 2 - tip.width / 2;
  left = Math.max(GAP, Math.min(left, view.width - GAP - tip.width));
  return { left, top };
}

/** Moves an element's title into data-tt so that the browser's own tooltip never shows. */
function adopt(element: HTMLElement): string | null {
  const title = element.getAttribute("title");
  if (title !== null && title !== "") {
    element.dataset.tt = title;
    element.removeAttribute("title");
    if (!element.hasAttribute("aria-label")) element.setAttribute("aria-label", title);
  }
  return element.dataset.tt ?? null;
}

function tipHolder(target: EventTarget | null): HTMLElement | null {
  if (!(target instanceof Element)) return null;
  return target.closest<HTMLElement>("[title]:not([title='']), [data-tt]");
}

let users = 0;
let teardown: (() => void) | null = null;

function install(): () => void {
  const layer = document.createElement("div");
  layer.className = "qm-tooltip";
  layer.setAttribute("role", "tooltip");
  layer.hidden = true;
  document.body.append(layer);
  let timer: ReturnType<typeof setTimeout> | undefined;

  const hide = () => {
    clearTimeout(timer);
    layer.hidden = true;
  };

  const show = (element: HTMLElement) => {
    const text = element.dataset.tt ?? "";
    if (!element.isConnected || text === "" || element.textContent?.trim() === text) return;
    const { label, hint } = splitKeyHint(text);
    layer.replaceChildren(label);
    if (hint) {
      const kbd = document.createElement("kbd");
      kbd.textContent = hint;
      layer.append(" ", kbd);
    }
    layer.classList.toggle("long", text.length > 60);
    layer.hidden = false;
    const spot = placeTooltip(
      element.getBoundingClientRect(),
      { width: layer.offsetWidth, height: layer.offsetHeight },
      { width: window.innerWidth, height: window.innerHeight },
    );
    layer.style.left = `${spot.left}px`;
    layer.style.top = `${spot.top}px`;
  };

  const over = (event: PointerEvent) => {
    if (event.pointerType === "touch") return;
    const element = tipHolder(event.target);
    if (!element) return;
    adopt(element);
    hide();
    timer = setTimeout(() => show(element), TOOLTIP_DELAY_MS);
  };
  const out = (event: PointerEvent) => {
    const element = tipHolder(event.target);
    if (element && !(event.relatedTarget instanceof Node && element.contains(event.relatedTarget))) hide();
  };
  const focus = (event: FocusEvent) => {
    const element = tipHolder(event.target);
    if (!element) return;
    adopt(element);
    let visible: boolean;
    try {
      visible = element.matches(":focus-visible");
    } catch {
      visible = false;
    }
    if (visible) {
      hide();
      show(element);
    }
  };

  const opts = { capture: true } as const;
  const listeners: [string, (event: Event) => void][] = [
    ["pointerover", over as (event: Event) => void],
    ["pointerout", out as (event: Event) => void],
    ["focusin", focus as (event: Event) => void],
    ["focusout", hide],
    ["pointerdown", hide],
    ["keydown", hide],
    ["scroll", hide],
  ];
  for (const [type, listener] of listeners) document.addEventListener(type, listener, opts);
  window.addEventListener("blur", hide);
  return () => {
    hide();
    for (const [type, listener] of listeners) document.removeEventListener(type, listener, opts);
    window.removeEventListener("blur", hide);
    layer.remove();
  };
}

/** The one tooltip element of the page; rendered by the shell and the window frame. */
export function TooltipLayer() {
  useEffect(() => {
    users++;
    if (users === 1) teardown = install();
    return () => {
      users--;
      if (users === 0) {
        teardown?.();
        teardown = null;
      }
    };
  }, []);
  return null;
}

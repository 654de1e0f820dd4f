// The page's own router: history entries and the window event "qm:route".

import { useEffect, useState, type AnchorHTMLAttributes, type MouseEvent } from "react";
import { emit, listen } from "./events";


/**
 * Full navigations of the window go through here: they leave the page (the
 * desktop decides where "/login" leads), so tests watch this one door.
 */
export const windowNavigation = {
  assign(url: string): void {
    window.location.assign(url);
  },
  reload(): void {
    window.location.reload();
  },
};

/** Goes to `url`: inside the page by history, to another origin by a full navigation. */
export function goToPath(url: string, replace = false): void {
  const here = new URL(window.location.href);
  const target = new URL(url, here);
  if (target.protocol !== here.protocol || target.host !== here.host) {
    windowNavigation.assign(target.href);
    return;
  }
  const path = target.pathname + target.search + target.hash;
  if (replace) window.history.replaceState(window.history.state, "", path);
  else window.history.pushState(null, "", path);
  emit("qm:route");
}

/** The current path, updated on "qm:route" and on the browser's back and forward. */
export function usePathname(): string {
  const [path, setPath] = useState(() => window.location.pathname);
  useEffect(() => {
    const update = () => setPath(window.location.pathname);
    const stopRoute = listen("qm:route", update);
    window.addEventListener("popstate", update);
    update();
    return () => {
      stopRoute();
      window.removeEventListener("popstate", update);
    };
  }, []);
  return path;
}

/** The first segment of a path: "mail" for "/mail/inbox". */
export function topSegment(path: string): string {
  return path.split("/").filter((s) => s !== "")[0] ?? "";
}

/** Two paths show the same view when their first segments are equal. */
export function sameView(a: string, b: string): boolean {
  return topSegment(a) === topSegment(b);
}

/** An anchor whose plain left click stays inside the page. */
export function Link({ href, onClick, target, ...rest }: AnchorHTMLAttributes<HTMLAnchorElement> & { href: string }) {
  const click = (event: MouseEvent<HTMLAnchorElement>) => {
    onClick?.(event);
    if (
      event.defaultPrevented ||
      event.button !== 0 ||
      event.metaKey ||
      event.ctrlKey ||
      event.shiftKey ||
      event.altKey ||
      target
    ) {
      return;
    }
    const here = new URL(window.location.href);
    const to = new URL(href, here);
    if (to.protocol !== here.protocol || to.host !== here.host) return;
    event.preventDefault();
    goToPath(to.href);
  };
  return <a href={href} target={target} onClick={click} {...rest} />;
}

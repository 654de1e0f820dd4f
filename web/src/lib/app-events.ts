import { listen } from "./events";

/**
 * Counts `qm:app-events` signals on the root element's `data-qm-app-events`
 * attribute, starting at 0. Returns the function that stops counting.
 */
export function countAppEvents(win: Window = window): () => void {
  const root = win.document.documentElement;
  let count = 0;
  root.setAttribute("data-qm-app-events", "0");
  const onSignal = () => {
    count += 1;
    root.setAttribute("data-qm-app-events", String(count));
  };
  return listen("qm:app-events", onSignal, win);
}

/** Window event the native side raises when app events wait in its queue. */
export const APP_EVENTS = "qm:app-events";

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
  win.addEventListener(APP_EVENTS, onSignal);
  return () => win.removeEventListener(APP_EVENTS, onSignal);
}

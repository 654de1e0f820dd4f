declare global {
  interface Window {
    /** Set by the start script of index.html; ends the start splash. */
    __qmStartFertig?: () => void;
  }
}

/** Ends the start splash; does nothing where the page runs without one. */
export function endSplash(): void {
  window.__qmStartFertig?.();
}

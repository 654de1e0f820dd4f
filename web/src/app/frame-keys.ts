import { useEffect } from "react";
import { openShortcuts } from "../lib/events";
import { frameKeyAction } from "./shell-logic";

/** True for a key press inside a field, an editable area, a dialog, a menu or a list box. */
function insideField(target: EventTarget | null): boolean {
  if (!(target instanceof Element)) return false;
  if (target.closest("input, textarea, select, [contenteditable=''], [contenteditable='true']")) return true;
  return target.closest("[role='dialog'], [role='alertdialog'], [role='menu'], [role='listbox']") !== null;
}

/** The frame's keys on the window: the shortcut overview, and the search when the frame has one. */
export function useFrameKeys(focusSearch?: () => void): void {
  useEffect(() => {
    const key = (event: KeyboardEvent) => {
      const action = frameKeyAction({ key: event.key, ctrlKey: event.ctrlKey, metaKey: event.metaKey, altKey: event.altKey, inField: insideField(event.target) });
      if (action === "shortcuts") {
        event.preventDefault();
        openShortcuts();
      } else if (action === "search" && focusSearch) {
        event.preventDefault();
        focusSearch();
      }
    };
    window.addEventListener("keydown", key);
    return () => window.removeEventListener("keydown", key);
  }, [focusSearch]);
}

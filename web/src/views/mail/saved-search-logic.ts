// The saved searches of the folder pane: a search is saved under its own
// words, once; removing one leaves the others in their order.

import type { SavedSearch } from "../../lib/prefs";

/** Whether the search is among the saved ones (compared without outer blanks). */
export function isSaved(saved: readonly SavedSearch[], query: string): boolean {
  const q = query.trim();
  return q !== "" && saved.some((s) => s.q.trim() === q);
}

/** The saved searches with this one added at the end (named by its words), unchanged when it is there or empty. */
export function withSearch(saved: readonly SavedSearch[], query: string): SavedSearch[] {
  const q = query.trim();
  return q === "" || isSaved(saved, q) ? [...saved] : [...saved, { name: q, q }];
}

/** The saved searches without the entry at `index`. */
export function withoutSearch(saved: readonly SavedSearch[], index: number): SavedSearch[] {
  return saved.filter((_, i) => i !== index);
}

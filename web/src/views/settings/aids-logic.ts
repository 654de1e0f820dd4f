// The mail aids kept in the preferences, apart from the page: snippets and
// quick actions as the settings tabs edit them.

import { isQuickStep, type QuickAction, type Snippet } from "../../lib/prefs";
import type { CategoryColour } from "../../lib/prefs";
import { settingsTexts } from "./texts";

export function newSnippet(id: string, name: string = settingsTexts().snippets.newName): Snippet {
  return { id, name, text: "" };
}

export function newQuickAction(id: string, name: string = settingsTexts().quick.newName): QuickAction {
  return { id, name, steps: ["read", "archive"] };
}

/** A quick action's new steps, or null when the change would leave none (it is not stored then). */
function kept(action: QuickAction, steps: string[]): QuickAction | null {
  return steps.length === 0 ? null : { ...action, steps };
}

/** One of the switched steps (read, flag, archive) turned on or off. */
export function withStep(action: QuickAction, step: "read" | "flag" | "archive", on: boolean): QuickAction | null {
  const rest = action.steps.filter((s) => s !== step);
  return kept(action, on ? [...rest, step] : rest);
}

/** The category step replaced by another category, or taken out for "Keine" (null). */
export function withCategory(action: QuickAction, colour: CategoryColour | null): QuickAction | null {
  const rest = action.steps.filter((s) => !s.startsWith("category:"));
  return kept(action, colour === null ? rest : [...rest, `category:${colour}`]);
}

/**
 * The forward step after the address field lost focus: the earlier forward
 * step is replaced when the new one is valid, otherwise only taken out.
 */
export function withForward(action: QuickAction, address: string): QuickAction | null {
  const rest = action.steps.filter((s) => !s.startsWith("forward:"));
  const step = `forward:${address.trim()}`;
  return kept(action, isQuickStep(step) ? [...rest, step] : rest);
}

/** The forward address a quick action carries ("" without one). */
export function forwardOf(action: QuickAction): string {
  return action.steps.find((s) => s.startsWith("forward:"))?.slice("forward:".length) ?? "";
}

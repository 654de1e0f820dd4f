// How a settings panel with unsaved state of its own takes part in the
// dialog's save, discard and the question before leaving.

import { createContext, useContext, useEffect } from "react";

export type PanelHook = {
  /** Whether the panel has unsaved changes. */
  dirty: () => boolean;
  /** Saves; resolves to success. */
  save: () => Promise<boolean>;
  /** Drops the changes; resolves to false when the panel refuses. */
  discard: () => Promise<boolean>;
  /** Text for the footer (a problem or the last error). */
  note?: string;
  /** The panel has save buttons of its own. */
  ownActions?: boolean;
  /** Time of the panel's last save (ms). */
  savedAt?: number;
  /** False while a problem of the panel keeps "Speichern" disabled. */
  canSave?: boolean;
};

export const PanelHookContext = createContext<(hook: PanelHook | null) => void>(() => undefined);

/** Registers the panel's hook while it is shown; pass a new object whenever its state changes. */
export function usePanelHook(hook: PanelHook | null): void {
  const register = useContext(PanelHookContext);
  useEffect(() => register(hook), [register, hook]);
  useEffect(() => () => register(null), [register]);
}

import { useCallback, useEffect, useState, type RefObject } from "react";
import type { VirtualListHandle } from "../../components/list/VirtualList";
import type { MailEntry } from "./list-engine";
import { keptSelection, NO_SELECTION, type Selection } from "./selection-logic";

/** The open mail and the selected ones; the selection keeps only listed ids. */
export function useSelection(entries: readonly MailEntry[], listRef: RefObject<VirtualListHandle | null>) {
  const [openId, setOpenId] = useState<string | null>(null);
  const [selection, setSelection] = useState<Selection>(NO_SELECTION);

  // The selection keeps only listed ids.
  useEffect(() => {
    setSelection((s) => keptSelection(s, entries.map((e) => e.id)));
  }, [entries]);

  const open = useCallback((id: string) => {
    setOpenId(id);
    setSelection({ ids: new Set(), anchor: id });
    listRef.current?.reveal(id);
  }, [listRef]);

  return { openId, setOpenId, selection, setSelection, open };
}

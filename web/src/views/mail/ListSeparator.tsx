// The separator between the message list and the reading pane: dragged or
// moved with the arrow keys it sets the list's width, which is kept in local
// storage; a double click goes back to the default width.

import { useState, type RefObject } from "react";
import { LOCAL, readLocal, writeLocal } from "../../lib/storage-keys";
import { clampListWidth, defaultListWidth, LIST_WIDTH_STEP, storedListWidth } from "./list-width-logic";
import { useMailTexts } from "./texts";

/** The list column's width: the stored one, else the default for the window. */
export function useListWidth(): [number, (width: number | null) => void] {
  const [stored, setStored] = useState(() => storedListWidth(readLocal(LOCAL.listWidth)));
  const set = (width: number | null) => {
    writeLocal(LOCAL.listWidth, width === null ? null : String(width));
    setStored(width);
  };
  return [stored ?? defaultListWidth(window.innerWidth), set];
}

export function ListSeparator({ column, width, onWidth }: { column: RefObject<HTMLElement | null>; width: number; onWidth: (width: number | null) => void }) {
  const t = useMailTexts();
  const clamp = (wanted: number) => clampListWidth(wanted, window.innerWidth, column.current?.getBoundingClientRect().left ?? 0);
  return (
    <div
      role="separator"
      aria-label={t.view.listWidth}
      aria-orientation="vertical"
      aria-valuenow={width}
      tabIndex={0}
      data-qm-list-separator=""
      onPointerDown={(e) => {
        if (e.button !== 0) return;
        e.preventDefault();
        const target = e.currentTarget;
        target.setPointerCapture(e.pointerId);
        const left = column.current?.getBoundingClientRect().left ?? 0;
        const move = (m: PointerEvent) => onWidth(clamp(m.clientX - left));
        const end = () => {
          target.removeEventListener("pointermove", move);
          target.removeEventListener("pointerup", end);
          target.removeEventListener("pointercancel", end);
        };
        target.addEventListener("pointermove", move);
        target.addEventListener("pointerup", end);
        target.addEventListener("pointercancel", end);
      }}
      onKeyDown={(e) => {
        if (e.key !== "ArrowLeft" && e.key !== "ArrowRight") return;
        e.preventDefault();
        onWidth(clamp(width + (e.key === "ArrowRight" ? LIST_WIDTH_STEP : -LIST_WIDTH_STEP)));
      }}
      onDoubleClick={() => onWidth(null)}
      className="relative z-10 -mx-[3px] w-[7px] shrink-0 cursor-col-resize outline-none before:absolute before:inset-y-0 before:left-[3px] before:w-px before:bg-slate-200 hover:before:w-[3px] hover:before:left-[2px] hover:before:bg-blue-400 focus-visible:before:w-[3px] focus-visible:before:left-[2px] focus-visible:before:bg-blue-600 dark:before:bg-slate-800"
    />
  );
}

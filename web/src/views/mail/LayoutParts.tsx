// The parts of the mail view that depend on the window's width: the
// new-mail split button above the folder pane of wide windows, and the
// floating new-mail button of phones, which steps aside while the list
// scrolls.

import * as Dropdown from "@radix-ui/react-dropdown-menu";
import { ChevronDown, PenLine } from "lucide-react";
import { useEffect, useState, type RefObject } from "react";
import { goToPath } from "../../lib/router";
import { useMailTexts } from "./texts";

/** From this width the folder pane is always shown. */
export const FOLDERS_SHOWN_QUERY = "(min-width: 1200px)";
/** How long after the list's last scroll the floating button comes back. */
export const FLOAT_BACK_MS = 600;

/** What else the split button creates, each in its own view. */
export const NEW_ELSEWHERE = [
  { key: "event", label: "newEvent", path: "/calendar?neu=1" },
  { key: "contact", label: "newContact", path: "/contacts?neu=1" },
  { key: "task", label: "newTask", path: "/tasks?neu=1" },
] as const;

const ITEM = "flex cursor-default items-center gap-2 rounded px-3 py-1.5 outline-none data-[highlighted]:bg-slate-100 dark:data-[highlighted]:bg-slate-800";

export function NewMailSplit({ onNew }: { onNew: () => void }) {
  const t = useMailTexts();
  return (
    <div data-qm-new-split="" className="mb-3 flex px-1">
      <button type="button" data-qm-new-mail="" onClick={onNew} className="flex flex-1 items-center gap-2 rounded-l-md bg-blue-700 px-3 py-1.5 text-sm font-medium text-white hover:bg-blue-800">
        <PenLine size={15} aria-hidden />
        {t.view.newMail}
      </button>
      <Dropdown.Root>
        <Dropdown.Trigger data-qm-new-menu="" aria-label={t.view.moreNew} title={t.view.moreNew} className="inline-flex items-center rounded-r-md border-l border-blue-500 bg-blue-700 px-1.5 text-white hover:bg-blue-800">
          <ChevronDown size={15} aria-hidden />
        </Dropdown.Trigger>
        <Dropdown.Portal>
          <Dropdown.Content align="start" sideOffset={4} className="z-50 min-w-48 rounded-lg border border-slate-200 bg-white p-1 text-sm shadow-lg dark:border-slate-700 dark:bg-slate-900 dark:text-slate-100">
            <Dropdown.Item data-qm-new-item="mail" onSelect={onNew} className={ITEM}>
              {t.view.newMail}
            </Dropdown.Item>
            {NEW_ELSEWHERE.map((item) => (
              <Dropdown.Item key={item.key} data-qm-new-item={item.key} onSelect={() => goToPath(item.path)} className={ITEM}>
                {t.view[item.label]}
              </Dropdown.Item>
            ))}
          </Dropdown.Content>
        </Dropdown.Portal>
      </Dropdown.Root>
    </div>
  );
}

/** The phone's "Neue Mail" over the list; hidden while anything in `list` scrolls. */
export function FloatingNewMail({ onNew, list }: { onNew: () => void; list: RefObject<HTMLElement | null> }) {
  const t = useMailTexts();
  const [scrolling, setScrolling] = useState(false);
  useEffect(() => {
    const box = list.current;
    if (!box) return;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const scrolled = () => {
      setScrolling(true);
      clearTimeout(timer);
      timer = setTimeout(() => setScrolling(false), FLOAT_BACK_MS);
    };
    // Scroll events do not bubble; the list's scroller is found while they are captured.
    box.addEventListener("scroll", scrolled, true);
    return () => {
      box.removeEventListener("scroll", scrolled, true);
      clearTimeout(timer);
    };
  }, [list]);
  return (
    <button
      type="button"
      data-qm-new-mail=""
      data-qm-new-float={scrolling ? "hidden" : "shown"}
      aria-hidden={scrolling ? true : undefined}
      tabIndex={scrolling ? -1 : undefined}
      onClick={onNew}
      className={
        "fixed right-4 bottom-20 z-20 flex items-center gap-2 rounded-full bg-blue-700 px-4 py-3 text-sm font-medium text-white shadow-lg transition-all duration-200 hover:bg-blue-800 motion-reduce:transition-none " +
        (scrolling ? "pointer-events-none translate-y-4 opacity-0" : "opacity-100")
      }
    >
      <PenLine size={16} aria-hidden />
      {t.view.newMail}
    </button>
  );
}

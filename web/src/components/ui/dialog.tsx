import * as RadixDialog from "@radix-ui/react-dialog";
import { X } from "lucide-react";
import { useRef, type ReactNode } from "react";
import { useTexts } from "../../lib/texts/provider";

type DialogProps = {
  open: boolean;
  onClose: () => void;
  title: string;
  description?: string;
  children?: ReactNode;
  footer?: ReactNode;
  /** Wider dialogs: true up to 42rem, "xl" up to 920 px and 680 px high. */
  wide?: boolean | "xl";
  /** Content that scrolls itself (no scrolling body). */
  bare?: boolean;
  /** Marks the dialog element for lookup (a "data-qm-…" attribute name). */
  mark?: string;
  /** A drawer along the window's left edge instead of a centred box. */
  drawer?: boolean;
  /** Covering the whole window, this high (px; the full height when not known). */
  cover?: { height: number | null };
  /** Shown in the head before the title (a back button). */
  lead?: ReactNode;
};

/** A press outside within this time of opening is the rest of the opening double click. */
export const OUTSIDE_GRACE_MS = 500;

const FIELD_SELECTOR =
  'input:not([disabled]):not([type="hidden"]), textarea:not([disabled]), [contenteditable="true"], [contenteditable=""]';

function coarsePointer(): boolean {
  return typeof window.matchMedia === "function" && window.matchMedia("(pointer: coarse)").matches;
}

function placeClass(wide: DialogProps["wide"], drawer: boolean | undefined): string {
  if (drawer) return "inset-y-0 left-0 h-full w-[min(20rem,85vw)] ";
  return "top-1/2 left-1/2 -translate-x-1/2 -translate-y-1/2 rounded-lg " + widthClass(wide);
}

function widthClass(wide: DialogProps["wide"]): string {
  if (wide === "xl") return "w-[min(920px,calc(100vw-2rem))] h-[min(680px,88dvh)]";
  if (wide) return "w-[min(42rem,calc(100vw-2rem))] max-h-[88dvh]";
  return "w-[min(32rem,calc(100vw-2rem))] max-h-[88dvh]";
}

/** A modal dialog: a head with title and close button, scrolling content and a footer row. */
export function Dialog({ open, onClose, title, description, children, footer, wide, bare, mark, drawer, cover, lead }: DialogProps) {
  const { m } = useTexts();
  const openedAt = useRef(0);
  const content = useRef<HTMLDivElement>(null);
  const marked = mark ? { [mark]: "" } : {};
  return (
    <RadixDialog.Root open={open} onOpenChange={(next) => !next && onClose()}>
      <RadixDialog.Portal>
        <RadixDialog.Overlay className="fixed inset-0 z-40 bg-black/40" />
        <RadixDialog.Content
          {...marked}
          ref={content}
          tabIndex={-1}
          onOpenAutoFocus={(event) => {
            openedAt.current = Date.now();
            const root = content.current;
            if (!root) return;
            event.preventDefault();
            const field = coarsePointer() ? null : root.querySelector<HTMLElement>(FIELD_SELECTOR);
            (field ?? root).focus();
          }}
          onPointerDownOutside={(event) => {
            if (Date.now() - openedAt.current < OUTSIDE_GRACE_MS) event.preventDefault();
          }}
          className={
            "fixed z-50 flex flex-col bg-white text-slate-900 shadow-xl outline-none dark:bg-slate-900 dark:text-slate-100 " +
            (cover ? "inset-x-0 top-0 h-dvh w-full" : placeClass(wide, drawer))
          }
          style={cover?.height ? { height: cover.height } : undefined}
        >
          <div className="flex items-start justify-between gap-4 border-b border-slate-200 px-6 pt-5 pb-3 dark:border-slate-700">
            {lead}
            <div className="min-w-0 flex-1">
              <RadixDialog.Title className="text-lg font-semibold">{title}</RadixDialog.Title>
              {description ? (
                <RadixDialog.Description className="mt-1 text-sm text-slate-600 dark:text-slate-300">{description}</RadixDialog.Description>
              ) : (
                <RadixDialog.Description className="sr-only">{title}</RadixDialog.Description>
              )}
            </div>
            <RadixDialog.Close
              aria-label={m.common.close}
              className="rounded p-1 text-slate-500 hover:bg-slate-100 focus-visible:outline-2 focus-visible:outline-blue-500 dark:hover:bg-slate-800"
            >
              <X aria-hidden className="size-5" />
            </RadixDialog.Close>
          </div>
          {bare ? children : <div className="min-h-0 flex-1 overflow-auto px-6 py-4">{children}</div>}
          {footer ? <div className="flex flex-wrap justify-end gap-2 px-6 pt-2 pb-5">{footer}</div> : null}
        </RadixDialog.Content>
      </RadixDialog.Portal>
    </RadixDialog.Root>
  );
}

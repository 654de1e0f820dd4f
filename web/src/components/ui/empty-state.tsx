import * as Popover from "@radix-ui/react-popover";
import { Info } from "lucide-react";
import type { ReactNode } from "react";
import { useTexts } from "../../lib/texts/provider";

/** The block a view shows when it has nothing to list. */
export function EmptyState({ icon, title, text, action }: { icon?: ReactNode; title: string; text?: string; action?: ReactNode }) {
  return (
    <div data-qm-empty="" className="flex flex-col items-center justify-center gap-2 p-8 text-center">
      {icon ? <div className="text-slate-400 [&_svg]:size-10">{icon}</div> : null}
      <p className="text-base font-semibold">{title}</p>
      {text ? <p className="max-w-sm text-sm text-slate-600 dark:text-slate-300">{text}</p> : null}
      {action ? <div className="mt-2">{action}</div> : null}
    </div>
  );
}

/** A small "i" button that opens a text. */
export function InfoPopover({ text }: { text: string }) {
  const { m } = useTexts();
  return (
    <Popover.Root>
      <Popover.Trigger
        aria-label={m.common.moreInfo}
        className="inline-flex rounded-full p-0.5 text-slate-500 hover:text-slate-800 focus-visible:outline-2 focus-visible:outline-blue-500 dark:hover:text-slate-200"
      >
        <Info aria-hidden className="size-4" />
      </Popover.Trigger>
      <Popover.Portal>
        <Popover.Content
          sideOffset={6}
          collisionPadding={8}
          className="z-50 max-w-xs rounded-md bg-white p-3 text-sm text-slate-700 shadow-lg ring-1 ring-slate-200 dark:bg-slate-800 dark:text-slate-200 dark:ring-slate-700"
        >
          {text}
          <Popover.Arrow className="fill-white dark:fill-slate-800" />
        </Popover.Content>
      </Popover.Portal>
    </Popover.Root>
  );
}

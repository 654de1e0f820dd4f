import * as RadixToast from "@radix-ui/react-toast";
import { X } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import { emit, listen } from "../../lib/events";
import { useTexts } from "../../lib/texts/provider";


export const TOAST_MS = 4_000;
export const TOAST_ACTION_MS = 8_000;

export type ToastProps = {
  message: string;
  tone?: "info" | "error";
  action?: { label: string; run: () => void };
  onClose?: () => void;
  /** Makes the toast stay until this close button is pressed. */
  stayLabel?: string;
};

let lastToast = 0;

/** Shows a refusal the shell collects into one sticky error toast. */
export function refuse(message: string): void {
  emit("qm:refused", message);
}

/**
 * A short message at the bottom of the window. Only the newest non-sticky
 * toast stays; it closes after 4 s (8 s with an action). A sticky toast
 * stays until its close button is pressed.
 */
export function Toast({ message, tone = "info", action, onClose, stayLabel }: ToastProps) {
  const { m } = useTexts();
  const sticky = stayLabel !== undefined;
  const [open, setOpen] = useState(true);
  const closeRef = useRef(onClose);
  closeRef.current = onClose;

  const close = useCallback(() => {
    setOpen(false);
    closeRef.current?.();
  }, []);

  useEffect(() => {
    setOpen(true);
    if (sticky) return;
    const mine = ++lastToast;
    emit("qm:toast", mine);
    return listen("qm:toast", (other) => {
      if (other !== mine) close();
    });
  }, [message, sticky, close]);

  const duration = sticky ? Infinity : action ? TOAST_ACTION_MS : TOAST_MS;
  return (
    <RadixToast.Provider label={m.common.notifications} swipeDirection="down">
      <RadixToast.Root
        key={message}
        open={open}
        onOpenChange={(next) => !next && close()}
        duration={duration}
        type={sticky || tone === "error" ? "foreground" : "background"}
        role={sticky ? "alert" : "status"}
        data-qm-toast={tone}
        className={
          "pointer-events-auto flex max-w-[min(32rem,calc(100vw-2rem))] items-start gap-3 rounded-md px-4 py-3 text-sm shadow-lg " +
          (tone === "error"
            ? "bg-red-700 text-white"
            : "bg-slate-900 text-white dark:bg-slate-100 dark:text-slate-900")
        }
      >
        <RadixToast.Description className={sticky ? "min-w-0 flex-1 whitespace-pre-line" : "min-w-0 flex-1"}>
          {message}
        </RadixToast.Description>
        {action ? (
          <RadixToast.Action
            altText={action.label}
            className="shrink-0 font-semibold underline underline-offset-2"
            onClick={(event) => {
              event.preventDefault();
              close();
              action.run();
            }}
          >
            {action.label}
          </RadixToast.Action>
        ) : null}
        {sticky ? (
          <RadixToast.Close className="shrink-0 rounded px-2 font-semibold underline underline-offset-2">{stayLabel}</RadixToast.Close>
        ) : (
          <RadixToast.Close aria-label={m.common.close} className="shrink-0 rounded opacity-70 hover:opacity-100">
            <X aria-hidden className="size-4" />
          </RadixToast.Close>
        )}
      </RadixToast.Root>
      <RadixToast.Viewport className="pointer-events-none fixed bottom-4 left-1/2 z-[60] m-0 flex -translate-x-1/2 list-none flex-col gap-2 p-0 outline-none" />
    </RadixToast.Provider>
  );
}

/** Collects refusals (`refuse`) and shows them as one sticky error toast. */
export function RefusalToasts() {
  const { m } = useTexts();
  const [messages, setMessages] = useState<string[]>([]);
  useEffect(() => {
    return listen("qm:refused", (detail: unknown) => {
      if (typeof detail === "string" && detail.trim() !== "") setMessages((list) => [...list, detail]);
    });
  }, []);
  if (messages.length === 0) return null;
  return <Toast message={messages.join("\n")} tone="error" stayLabel={m.common.close} onClose={() => setMessages([])} />;
}

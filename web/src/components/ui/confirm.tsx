import * as AlertDialog from "@radix-ui/react-alert-dialog";
import { useCallback, useRef, useState, type ReactNode } from "react";
import { useTexts } from "../../lib/texts/provider";
import { Button } from "./button";

/** A question that needs a yes or no before something happens. */
export type ConfirmQuestion = {
  title: string;
  text: string;
  /** Label of the confirming (destructive) button. */
  action: string;
  /** A third, primary way out: answers false, then runs. */
  second?: { label: string; run: () => void };
  /** Label of the staying button (default: cancel). */
  stay?: string;
};

type Pending = { question: ConfirmQuestion; resolve: (yes: boolean) => void };

/**
 * A confirmation question: `ask` shows it and gives true for the confirming
 * button and false for every other way it ends. Render the element once.
 */
export function useConfirm(): [(question: ConfirmQuestion) => Promise<boolean>, ReactNode] {
  const [pending, setPending] = useState<Pending | null>(null);
  const current = useRef<Pending | null>(null);

  const finish = useCallback((yes: boolean, then?: () => void) => {
    const p = current.current;
    current.current = null;
    setPending(null);
    p?.resolve(yes);
    then?.();
  }, []);

  const ask = useCallback(
    (question: ConfirmQuestion) =>
      new Promise<boolean>((resolve) => {
        current.current?.resolve(false);
        const p = { question, resolve };
        current.current = p;
        setPending(p);
      }),
    [],
  );

  return [ask, <ConfirmDialog key="confirm" pending={pending} finish={finish} />];
}

function ConfirmDialog({ pending, finish }: { pending: Pending | null; finish: (yes: boolean, then?: () => void) => void }) {
  const { m } = useTexts();
  const q = pending?.question;
  const three = q?.second !== undefined;
  return (
    <AlertDialog.Root open={pending !== null} onOpenChange={(open) => !open && finish(false)}>
      <AlertDialog.Portal>
        <AlertDialog.Overlay className="fixed inset-0 z-40 bg-black/40" />
        {q ? (
          <AlertDialog.Content
            data-qm-confirm=""
            {...(three ? { "data-qm-confirm-three": "" } : {})}
            className="fixed top-1/2 left-1/2 z-50 flex w-[min(28rem,calc(100vw-2rem))] -translate-x-1/2 -translate-y-1/2 flex-col gap-3 rounded-lg bg-white p-6 text-slate-900 shadow-xl dark:bg-slate-900 dark:text-slate-100"
          >
            <AlertDialog.Title className="text-lg font-semibold">{q.title}</AlertDialog.Title>
            <AlertDialog.Description className="text-sm whitespace-pre-line text-slate-600 dark:text-slate-300">
              {q.text}
            </AlertDialog.Description>
            <div className="mt-2 flex flex-wrap justify-end gap-2">
              <AlertDialog.Cancel asChild>
                <Button variant="secondary" {...(three ? { "data-qm-confirm-stay": "" } : {})} onClick={() => finish(false)}>
                  {q.stay ?? m.common.cancel}
                </Button>
              </AlertDialog.Cancel>
              <AlertDialog.Action asChild>
                <Button variant="destructive" onClick={() => finish(true)}>
                  {q.action}
                </Button>
              </AlertDialog.Action>
              {q.second ? (
                <Button onClick={() => finish(false, q.second?.run)}>{q.second.label}</Button>
              ) : null}
            </div>
          </AlertDialog.Content>
        ) : null}
      </AlertDialog.Portal>
    </AlertDialog.Root>
  );
}

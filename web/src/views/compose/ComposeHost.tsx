// A composer with its held send: while a send waits for its "Rückgängig"
// time the composer hides and the countdown shows; at zero the send commits
// (a failure shows the composer again with its error), "Rückgängig" brings
// the composer back.

import { useEffect, useImperativeHandle, useRef, useState, type Ref } from "react";
import { Composer, type ComposerApi, type ComposerProps, type HeldSend } from "./Composer";
import { fillPlaceholders } from "../../lib/texts/texts";
import { SendHold } from "./hold-logic";
import { useComposeTexts } from "./texts";

export type ComposeHostApi = ComposerApi & {
  /** Commits a running hold at once; true when one ran. */
  commitHold(): Promise<boolean>;
  holding(): boolean;
};

export type ComposeHostProps = Omit<ComposerProps, "onHold" | "apiRef" | "onClose" | "onSent"> & {
  hostRef?: Ref<ComposeHostApi>;
  /** The composer is gone; a text is the notice of how it ended. */
  onDone(text?: string, tone?: "info" | "error"): void;
  /** A notice that leaves the composer as it is (refusals found after a send). */
  onNotice(text: string, tone: "info" | "error"): void;
};

export function ComposeHost({ hostRef, onDone, onNotice, ...props }: ComposeHostProps) {
  const c = useComposeTexts().composer;
  const composer = useRef<ComposerApi>(null);
  const [hidden, setHidden] = useState(false);
  const [left, setLeft] = useState(0);
  const hold = useRef<{ held: HeldSend; run: SendHold } | null>(null);
  const sent = useRef(false);

  // While the page holds a send, leaving the page asks first.
  useEffect(() => {
    const stay = (event: BeforeUnloadEvent) => {
      if (hold.current && !hold.current.held.server && hold.current.run.running) event.preventDefault();
    };
    window.addEventListener("beforeunload", stay);
    return () => window.removeEventListener("beforeunload", stay);
  }, []);

  const onHold = (held: HeldSend) => {
    setHidden(true);
    const run = new SendHold(held.seconds, held.commit, {
      tick: setLeft,
      committed: () => {
        hold.current = null;
      },
      failed: () => {
        hold.current = null;
        setHidden(false);
      },
    });
    hold.current = { held, run };
  };

  const undo = async () => {
    const current = hold.current;
    if (!current || !current.run.undo()) return;
    hold.current = null;
    const result = await current.held.undo();
    if (result.show) setHidden(false);
    else onDone(result.text, "error");
  };

  useImperativeHandle(hostRef, () => ({
    saveIfDirty: () => composer.current?.saveIfDirty() ?? Promise.resolve("clean"),
    draftId: () => composer.current?.draftId() ?? null,
    holding: () => hold.current !== null,
    async commitHold() {
      const current = hold.current;
      if (!current) return false;
      await current.run.commit();
      return true;
    },
  }));

  return (
    <>
      <div hidden={hidden} className="h-full">
        <Composer
          {...props}
          apiRef={composer}
          onHold={onHold}
          onClose={() => onDone()}
          onSent={(text, tone = "info") => {
            // A server hold's commit reports "Mail gesendet" itself and later refusals come as notices.
            if (sent.current) onNotice(text, tone);
            else {
              sent.current = true;
              onDone(text, tone);
            }
          }}
        />
      </div>
      {hidden && hold.current && (
        <div role="status" data-qm-send-hold="" className="flex items-center gap-3 rounded-lg bg-slate-900 px-4 py-2 text-sm text-white shadow-lg dark:bg-slate-100 dark:text-slate-900">
          <span>{fillPlaceholders(c.sendingIn, { n: left })}</span>
          <button type="button" className="font-semibold underline" onClick={() => void undo()}>
            {c.undo}
          </button>
        </div>
      )}
    </>
  );
}

// The pull-to-refresh gesture around a list on phones.

import { RefreshCw } from "lucide-react";
import { useEffect, useRef, useState, type ReactNode } from "react";
import { useTexts } from "../../lib/texts/provider";
import { AT_TOP_PX, PULL_BUSY_AT, PULL_MIN_BUSY_MS, PULL_READY, pullDistance } from "./virtual-math";

type Phase = "idle" | "pulling" | "ready" | "busy";

const EASE = "transform 240ms cubic-bezier(0.32, 0.72, 0, 1), opacity 240ms ease-out";

/**
 * Wraps a list; pulling it down from its top runs `onRefresh`. While not
 * enabled it only holds the list, so switching it keeps the list mounted.
 */
export function PullToRefresh({ enabled = true, onRefresh, children }: { enabled?: boolean; onRefresh: () => Promise<unknown> | void; children: ReactNode }) {
  const { m } = useTexts();
  const wrapper = useRef<HTMLDivElement>(null);
  const [distance, setDistance] = useState(0);
  const [phase, setPhase] = useState<Phase>("idle");
  const refresh = useRef(onRefresh);
  refresh.current = onRefresh;

  useEffect(() => {
    const root = wrapper.current;
    if (!root || !enabled) return;
    const scrollTop = () => {
      const list = root.querySelector<HTMLElement>("[data-qm-virtual-scroller]") ?? root;
      return list.scrollTop;
    };
    let start: { x: number; y: number } | null = null;
    let pulling = false;
    let busy = false;
    let last = 0;

    const begin = (event: TouchEvent) => {
      if (busy || event.touches.length !== 1 || scrollTop() > 0) {
        start = null;
        return;
      }
      start = { x: event.touches[0].clientX, y: event.touches[0].clientY };
      pulling = false;
    };
    const move = (event: TouchEvent) => {
      if (!start || event.touches.length !== 1) return;
      const dx = event.touches[0].clientX - start.x;
      const dy = event.touches[0].clientY - start.y;
      if (!pulling) {
        if (dy < -AT_TOP_PX || (Math.abs(dx) >= Math.abs(dy) && Math.abs(dx) > AT_TOP_PX)) {
          start = null;
          return;
        }
        if (dy > AT_TOP_PX && scrollTop() <= 0) pulling = true;
        else return;
      }
      if (event.cancelable) event.preventDefault();
      last = pullDistance(dy);
      setDistance(last);
      setPhase(last >= PULL_READY ? "ready" : "pulling");
    };
    const end = () => {
      if (!start) return;
      start = null;
      if (!pulling) return;
      pulling = false;
      if (last < PULL_READY) {
        last = 0;
        setDistance(0);
        setPhase("idle");
        return;
      }
      busy = true;
      const released = performance.now();
      setDistance(PULL_BUSY_AT);
      setPhase("busy");
      void Promise.resolve()
        .then(() => refresh.current())
        .catch(() => undefined)
        .then(() => new Promise((resolve) => setTimeout(resolve, Math.max(0, PULL_MIN_BUSY_MS - (performance.now() - released)))))
        .then(() => {
          busy = false;
          last = 0;
          setDistance(0);
          setPhase("idle");
        });
    };

    root.addEventListener("touchstart", begin, { passive: true });
    root.addEventListener("touchmove", move, { passive: false });
    root.addEventListener("touchend", end);
    root.addEventListener("touchcancel", end);
    return () => {
      root.removeEventListener("touchstart", begin);
      root.removeEventListener("touchmove", move);
      root.removeEventListener("touchend", end);
      root.removeEventListener("touchcancel", end);
    };
  }, [enabled]);

  const moving = phase === "pulling" || phase === "ready";
  const transition = moving ? "none" : EASE;
  return (
    <div ref={wrapper} className="relative h-full overflow-hidden" data-qm-pull="">
      {enabled || phase !== "idle" ? (
        <div
          data-qm-pull-indicator={phase}
          role="status"
          aria-label={phase === "ready" ? m.mail.pullRelease : m.mail.pullHint}
          className="pointer-events-none absolute top-0 left-1/2 z-10 -ml-4 flex size-8 items-center justify-center rounded-full bg-white shadow dark:bg-slate-800"
          style={{ transform: `translateY(${distance - 40}px)`, opacity: Math.min(1, distance / PULL_READY), transition }}
        >
          <RefreshCw
            aria-hidden
            className={"size-4 " + (phase === "busy" ? "animate-spin motion-reduce:animate-none" : "")}
            style={phase === "busy" ? undefined : { transform: `rotate(${distance * 3.2}deg)` }}
          />
        </div>
      ) : null}
      <div className="h-full" style={{ transform: distance ? `translateY(${distance}px)` : undefined, transition }}>
        {children}
      </div>
    </div>
  );
}

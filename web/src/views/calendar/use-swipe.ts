// Touch handlers that turn a swipe along one axis into a step back or on.

import { useRef, type TouchEvent } from "react";
import { swipeKind, swipeStep, type SwipeRule } from "./phone-logic";

type Track = { x: number; y: number; kind: "swipe" | "other" | null };

/** Handlers for an element: `onStep` gets -1 or 1 once a recognised swipe ends far enough. */
export function useSwipe(rule: SwipeRule, onStep: (step: -1 | 1) => void) {
  const track = useRef<Track | null>(null);
  const moved = (event: TouchEvent, current: Track) => {
    const touch = event.changedTouches[0];
    return touch ? { dx: touch.clientX - current.x, dy: touch.clientY - current.y } : null;
  };
  return {
    onTouchStart: (event: TouchEvent) => {
      const touch = event.touches[0];
      // A second finger is a pinch, not a swipe.
      track.current = touch && event.touches.length === 1 ? { x: touch.clientX, y: touch.clientY, kind: null } : null;
    },
    onTouchMove: (event: TouchEvent) => {
      const current = track.current;
      const by = current && current.kind === null ? moved(event, current) : null;
      if (current && by) current.kind = swipeKind(rule, by.dx, by.dy);
    },
    onTouchEnd: (event: TouchEvent) => {
      const current = track.current;
      track.current = null;
      const by = current ? moved(event, current) : null;
      if (!current || !by) return;
      const kind = current.kind ?? swipeKind(rule, by.dx, by.dy);
      const step = kind === "swipe" ? swipeStep(rule, by.dx, by.dy) : 0;
      if (step !== 0) onStep(step);
    },
    onTouchCancel: () => {
      track.current = null;
    },
  };
}

// A scrolling list that draws only the items near the viewport, measures
// their real heights, and keeps the reader's place when the list changes.

import { forwardRef, useCallback, useEffect, useImperativeHandle, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from "react";
import {
  AT_TOP_PX,
  computeOffsets,
  DEFAULT_ESTIMATES,
  drawWindow,
  HEIGHT_EPSILON,
  indexAt,
  NEAR_END_PX,
  nextEstimate,
  planListChange,
  revealTop,
  type Estimates,
  type VirtualItem,
} from "./virtual-math";

export type { VirtualItem } from "./virtual-math";

export type VirtualListProps<T extends VirtualItem> = {
  items: readonly T[];
  render: (item: T, index: number) => ReactNode;
  onNearEnd?: () => void;
  loadedMore?: number;
  className?: string;
  footer?: ReactNode;
  resetKey?: string;
  newLabel?: (count: number) => string;
};

export type VirtualListHandle = { reveal: (key: string) => void };

const SLIDE_MS = 180;
const FRESH_MS = 400;
const SLIDE_EASING = "cubic-bezier(0.2, 0.8, 0.2, 1)";
const MAX_PASSES_PER_FRAME = 8;

function reducedMotion(): boolean {
  return typeof window.matchMedia === "function" && window.matchMedia("(prefers-reduced-motion: reduce)").matches;
}

function VirtualListInner<T extends VirtualItem>(
  { items, render, onNearEnd, loadedMore = 0, className = "", footer, resetKey = "", newLabel }: VirtualListProps<T>,
  ref: React.Ref<VirtualListHandle>,
) {
  const scroller = useRef<HTMLDivElement>(null);
  const block = useRef<HTMLDivElement>(null);
  const heights = useRef(new Map<string, number>());
  const estimates = useRef<Estimates>({ ...DEFAULT_ESTIMATES });
  const width = useRef<number | null>(null);
  const [version, setVersion] = useState(0);
  const [viewport, setViewport] = useState({ top: 0, height: 900 });
  const [newAbove, setNewAbove] = useState<string[]>([]);
  const [fresh, setFresh] = useState<ReadonlySet<string>>(new Set());

  // The measured heights live in a ref; `version` counts their changes.
  // eslint-disable-next-line react-hooks/exhaustive-deps
  const offsets = useMemo(() => computeOffsets(items, heights.current, estimates.current), [items, version]);
  const offsetsRef = useRef(offsets);
  const itemsRef = useRef(items);
  const { first, last } = drawWindow(offsets, viewport.top, viewport.height);

  // Measuring, at most once per frame, at most 8 passes per frame.
  const frame = useRef(0);
  const passes = useRef({ frame: -1, count: 0 });
  const measure = useCallback(() => {
    frame.current = 0;
    const el = scroller.current;
    const box = block.current;
    if (!el || !box) return;
    const now = Math.floor(performance.now() / 16);
    if (passes.current.frame !== now) passes.current = { frame: now, count: 0 };
    if (passes.current.count >= MAX_PASSES_PER_FRAME) {
      frame.current = requestAnimationFrame(measure);
      return;
    }
    passes.current.count++;

    const list = itemsRef.current;
    const oldOffsets = offsetsRef.current;
    const stored = heights.current;
    let changed = false;
    if (width.current !== null && width.current !== el.clientWidth) {
      stored.clear();
      changed = true;
    }
    width.current = el.clientWidth;

    const drawn: { key: string; kind: VirtualItem["kind"]; h: number }[] = [];
    for (const child of Array.from(box.children) as HTMLElement[]) {
      const key = child.dataset.key;
      const kind = child.dataset.virtual as VirtualItem["kind"] | undefined;
      if (key === undefined || !kind) continue;
      drawn.push({ key, kind, h: child.getBoundingClientRect().height });
    }
    const compared = drawn.filter((d) => stored.has(d.key));
    if (compared.length >= 5 && compared.every((d) => Math.abs(stored.get(d.key)! - d.h) >= HEIGHT_EPSILON)) {
      stored.clear();
      changed = true;
    }
    for (const d of drawn) {
      const before = stored.get(d.key);
      if (d.h > 0 && (before === undefined || Math.abs(before - d.h) >= HEIGHT_EPSILON)) {
        stored.set(d.key, d.h);
        changed = true;
      }
    }
    for (const kind of ["row", "head"] as const) {
      const next = nextEstimate(
        estimates.current[kind],
        drawn.filter((d) => d.kind === kind).map((d) => d.h).filter((h) => h > 0),
      );
      if (next !== estimates.current[kind]) {
        estimates.current = { ...estimates.current, [kind]: next };
        changed = true;
      }
    }
    if (!changed) return;

    const top = el.scrollTop;
    const anchor = indexAt(oldOffsets, top);
    const into = top - oldOffsets[anchor];
    const newOffsets = computeOffsets(list, stored, estimates.current);
    offsetsRef.current = newOffsets;
    if (list.length > 0 && top > 0) {
      const height = newOffsets[anchor + 1] - newOffsets[anchor];
      const target = newOffsets[anchor] + Math.min(into, height);
      if (Math.abs(target - top) >= 0.5) el.scrollTop = target;
    }
    setVersion((v) => v + 1);
  }, []);

  const scheduleMeasure = useCallback(() => {
    if (frame.current === 0) frame.current = requestAnimationFrame(measure);
  }, [measure]);

  useLayoutEffect(() => {
    scheduleMeasure();
  });

  useEffect(() => () => cancelAnimationFrame(frame.current), []);

  useEffect(() => {
    const el = scroller.current;
    if (!el || typeof ResizeObserver !== "function") return;
    const observer = new ResizeObserver(() => {
      setViewport((v) => (v.height === el.clientHeight ? v : { top: el.scrollTop, height: el.clientHeight }));
      scheduleMeasure();
    });
    observer.observe(el);
    return () => observer.disconnect();
  }, [scheduleMeasure]);

  const checkNearEnd = useCallback(() => {
    const el = scroller.current;
    if (el && onNearEnd && el.scrollHeight - el.scrollTop - el.clientHeight < NEAR_END_PX) onNearEnd();
  }, [onNearEnd]);

  // A new item list: slide, hold or nothing.
  const lastReset = useRef(resetKey);
  useLayoutEffect(() => {
    const before = itemsRef.current;
    const beforeOffsets = offsetsRef.current;
    itemsRef.current = items;
    offsetsRef.current = offsets;
    if (before === items) return;
    const el = scroller.current;
    if (lastReset.current !== resetKey) {
      lastReset.current = resetKey;
      setNewAbove([]);
      return;
    }
    if (!el) return;
    const view = { top: el.scrollTop, height: el.clientHeight || viewport.height };
    const plan = planListChange(before, beforeOffsets, items, offsets, view);
    if (plan.kind === "hold") {
      if (Math.abs(plan.scrollTop - el.scrollTop) >= 0.5) el.scrollTop = plan.scrollTop;
      setViewport({ top: el.scrollTop, height: view.height });
      if (plan.newAbove.length > 0) setNewAbove((keys) => [...plan.newAbove, ...keys.filter((k) => !plan.newAbove.includes(k))]);
    } else if (plan.kind === "slide") {
      if (plan.fresh.length > 0) {
        setFresh(new Set(plan.fresh));
        setTimeout(() => setFresh(new Set()), FRESH_MS);
      }
      if (!reducedMotion() && block.current) {
        const moved: HTMLElement[] = [];
        for (const child of Array.from(block.current.children) as HTMLElement[]) {
          const delta = plan.moved.get(child.dataset.key ?? "");
          if (delta === undefined) continue;
          child.style.transition = "none";
          child.style.transform = `translateY(${delta}px)`;
          moved.push(child);
        }
        requestAnimationFrame(() => {
          for (const child of moved) {
            child.style.transition = `transform ${SLIDE_MS}ms ${SLIDE_EASING}`;
            child.style.transform = "";
          }
        });
      }
      checkNearEnd();
    }
  }, [items, offsets, resetKey, viewport.height, checkNearEnd]);

  useEffect(() => {
    checkNearEnd();
  }, [items.length, loadedMore, viewport.height, checkNearEnd]);

  // New rows above: only those still listed count; reaching them clears the list.
  const listedAbove = useMemo(() => {
    const keys = new Set(items.map((i) => i.key));
    return newAbove.filter((k) => keys.has(k));
  }, [items, newAbove]);
  const topmostAbove = useMemo(() => {
    if (listedAbove.length === 0) return -1;
    const wanted = new Set(listedAbove);
    return items.findIndex((i) => wanted.has(i.key));
  }, [items, listedAbove]);

  const onScroll = () => {
    const el = scroller.current;
    if (!el) return;
    setViewport({ top: el.scrollTop, height: el.clientHeight });
    if (listedAbove.length > 0 && (el.scrollTop <= AT_TOP_PX || (topmostAbove >= 0 && el.scrollTop <= offsetsRef.current[topmostAbove]))) setNewAbove([]);
    checkNearEnd();
  };

  const jumpToNew = () => {
    const el = scroller.current;
    if (!el || topmostAbove < 0) return;
    const target = topmostAbove > 0 && items[topmostAbove - 1].kind === "head" ? topmostAbove - 1 : topmostAbove;
    el.scrollTo({ top: offsetsRef.current[target], behavior: reducedMotion() ? "auto" : "smooth" });
    setNewAbove([]);
  };

  useImperativeHandle(
    ref,
    () => ({
      reveal(key: string) {
        const el = scroller.current;
        const i = itemsRef.current.findIndex((item) => item.key === key);
        if (!el || i < 0) return;
        const o = offsetsRef.current;
        const top = revealTop(el.scrollTop, el.clientHeight, o[i], o[i + 1]);
        if (top !== el.scrollTop) el.scrollTop = top;
      },
    }),
    [],
  );

  const drawn: ReactNode[] = [];
  for (let i = first; i < last; i++) {
    const item = items[i];
    drawn.push(
      <div key={item.key} data-key={item.key} data-virtual={item.kind} {...(fresh.has(item.key) ? { "data-fresh": "" } : {})}>
        {render(item, i)}
      </div>,
    );
  }

  return (
    <div className={className} style={{ position: "relative", minHeight: 0 }} data-qm-virtual-list="">
      {listedAbove.length > 0 && newLabel ? (
        <button
          type="button"
          data-qm-new-above=""
          onClick={jumpToNew}
          className="absolute top-2 left-1/2 z-10 -translate-x-1/2 rounded-full bg-blue-600 px-3 py-1 text-sm font-medium text-white shadow-md"
        >
          {newLabel(listedAbove.length)}
        </button>
      ) : null}
      <div ref={scroller} data-qm-virtual-scroller="" onScroll={onScroll} style={{ height: "100%", overflowY: "auto", overflowAnchor: "none" }}>
        <div style={{ position: "relative", height: offsets[items.length] }}>
          <div ref={block} style={{ position: "absolute", top: offsets[first] ?? 0, left: 0, right: 0 }}>
            {drawn}
          </div>
        </div>
        {footer}
      </div>
    </div>
  );
}

export const VirtualList = forwardRef(VirtualListInner) as <T extends VirtualItem>(
  props: VirtualListProps<T> & { ref?: React.Ref<VirtualListHandle> },
) => ReturnType<typeof VirtualListInner>;

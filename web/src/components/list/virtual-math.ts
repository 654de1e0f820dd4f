// Arithmetic of the virtual list: offsets from heights, the drawn window,
// height estimates, and how a changed list keeps the reader's place.

export type VirtualKind = "row" | "head";
export type VirtualItem = { key: string; kind: VirtualKind };
export type Estimates = Record<VirtualKind, number>;

export const DEFAULT_ESTIMATES: Estimates = { row: 82, head: 37 };
export const OVERSCAN = 8;
export const HEIGHT_EPSILON = 0.25;
export const SLIDE_LIMIT = 20;
export const AT_TOP_PX = 4;
export const NEAR_END_PX = 1_200;

/** Prefix sums: offsets[i] is the top of item i, offsets[n] the total height. */
export function computeOffsets(items: readonly VirtualItem[], heights: ReadonlyMap<string, number>, estimates: Estimates): Float64Array {
  const offsets = new Float64Array(items.length + 1);
  for (let i = 0; i < items.length; i++) {
    const item = items[i];
    offsets[i + 1] = offsets[i] + (heights.get(item.key) ?? estimates[item.kind]);
  }
  return offsets;
}

/** The index of the item at pixel `y` (bisection), clamped to the list. */
export function indexAt(offsets: Float64Array, y: number): number {
  const n = offsets.length - 1;
  if (n <= 0) return 0;
  let lo = 0;
  let hi = n - 1;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (offsets[mid] <= y) lo = mid;
    else hi = mid - 1;
  }
  return lo;
}

/** The drawn range [first, last) for a viewport, with 8 items around it. */
export function drawWindow(offsets: Float64Array, top: number, height: number): { first: number; last: number } {
  const n = offsets.length - 1;
  if (n <= 0) return { first: 0, last: 0 };
  const first = Math.max(0, indexAt(offsets, top) - OVERSCAN);
  const last = Math.min(n, indexAt(offsets, top + height) + 1 + OVERSCAN);
  return { first, last };
}

/** Keeps an estimate when a quarter of the measured heights lie at it, else their median. */
export function nextEstimate(current: number, measured: readonly number[]): number {
  if (measured.length === 0) return current;
  const near = measured.filter((h) => Math.abs(h - current) < HEIGHT_EPSILON).length;
  if (near * 4 >= measured.length) return current;
  const sorted = [...measured].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

export type ListChange =
  | { kind: "none" }
  | { kind: "slide"; moved: Map<string, number>; fresh: string[] }
  | { kind: "hold"; scrollTop: number; newAbove: string[] };

/**
 * How the view answers a new item list: nothing, a slide of the visible rows
 * (at the top, small change), or a hold of the visible content (scrolled down).
 */
export function planListChange(
  before: readonly VirtualItem[],
  beforeOffsets: Float64Array,
  after: readonly VirtualItem[],
  afterOffsets: Float64Array,
  viewport: { top: number; height: number },
): ListChange {
  if (before.length === 0 || after.length === 0) return { kind: "none" };
  const oldIndex = new Map(before.map((item, i) => [item.key, i]));
  const newIndex = new Map(after.map((item, i) => [item.key, i]));
  let common = false;
  for (const key of newIndex.keys()) {
    if (oldIndex.has(key)) {
      common = true;
      break;
    }
  }
  if (!common) return { kind: "none" };
  const added = after.filter((item) => !oldIndex.has(item.key));
  const removed = before.filter((item) => !newIndex.has(item.key));
  const bottom = viewport.top + viewport.height;
  const inView = (offsets: Float64Array, i: number) => offsets[i + 1] > viewport.top && offsets[i] < bottom;

  if (viewport.top <= AT_TOP_PX) {
    if (added.length > SLIDE_LIMIT || removed.length > SLIDE_LIMIT) return { kind: "none" };
    const addedVisible = added.filter((item) => inView(afterOffsets, newIndex.get(item.key)!));
    const removedVisible = removed.some((item) => inView(beforeOffsets, oldIndex.get(item.key)!));
    if (addedVisible.length === 0 && !removedVisible) return { kind: "none" };
    const moved = new Map<string, number>();
    for (const [key, i] of newIndex) {
      const o = oldIndex.get(key);
      if (o === undefined || !inView(afterOffsets, i)) continue;
      const delta = beforeOffsets[o] - afterOffsets[i];
      if (delta !== 0) moved.set(key, delta);
    }
    return { kind: "slide", moved, fresh: addedVisible.filter((item) => item.kind === "row").map((item) => item.key) };
  }

  const start = indexAt(beforeOffsets, viewport.top);
  for (let o = start; o < before.length; o++) {
    const i = newIndex.get(before[o].key);
    if (i === undefined) continue;
    const shift = afterOffsets[i] - beforeOffsets[o];
    const newAbove = after
      .slice(0, i)
      .filter((item) => item.kind === "row" && !oldIndex.has(item.key))
      .map((item) => item.key);
    return { kind: "hold", scrollTop: viewport.top + shift, newAbove };
  }
  return { kind: "none" };
}

/** The scroll top that shows item [top, bottom) fully with the least movement. */
export function revealTop(scrollTop: number, clientHeight: number, top: number, bottom: number): number {
  if (top < scrollTop) return top;
  if (bottom > scrollTop + clientHeight) return Math.min(top, bottom - clientHeight);
  return scrollTop;
}

/** Pull distance for a finger moved `dy` px down. */
export const pullDistance = (dy: number) => Math.min(96, Math.max(0, (dy - 4) * 0.5));
export const PULL_READY = 64;
export const PULL_BUSY_AT = 44;
export const PULL_MIN_BUSY_MS = 450;

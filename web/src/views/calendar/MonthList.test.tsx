import { act, useState } from "react";
import { afterEach, expect, it, vi } from "vitest";
import { mount, type Mounted } from "../../test/dom";
import { MonthGrid } from "./MonthList";
import { MONTH_SLIDE_MS } from "./phone-logic";
import { addDays } from "./time-logic";

let shown: Mounted | undefined;
afterEach(() => {
  shown?.unmount();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

/** A phone month that moves on by four weeks whenever it is swiped. */
function SwipedMonth() {
  const [from, setFrom] = useState(new Date(2025, 5, 30));
  return (
    <MonthGrid
      from={from}
      cursor={from}
      month={from.getMonth()}
      holidays={new Map()}
      wide={false}
      byDay={new Map()}
      colourOf={() => "#000"}
      onOpen={() => {}}
      onDay={() => {}}
      onCreate={() => {}}
      onMore={() => {}}
      phone
      onSwipe={(step) => setFrom((day) => addDays(day, step * 28))}
    />
  );
}

function touch(target: Element, type: string, y: number) {
  const event = new Event(type, { bubbles: true });
  const point = [{ clientX: 100, clientY: y }];
  Object.defineProperty(event, "touches", { value: type === "touchend" ? [] : point });
  Object.defineProperty(event, "changedTouches", { value: point });
  act(() => void target.dispatchEvent(event));
}

it.each([
  { reduced: false, slides: 1 },
  { reduced: true, slides: 0 },
])("a swiped month slides in unless reduced motion is asked for (reduced: $reduced)", ({ reduced, slides }) => {
  vi.stubGlobal("matchMedia", (query: string) => ({ matches: reduced && query === "(prefers-reduced-motion: reduce)", media: query, addEventListener() {}, removeEventListener() {} }));
  const animate = vi.fn();
  Object.defineProperty(HTMLElement.prototype, "animate", { value: animate, configurable: true });
  shown = mount(<SwipedMonth />);
  const grid = shown.container.querySelector("[data-qm-cal-month]")!;
  const first = grid.querySelector("[data-qm-cal-cell]")!.getAttribute("data-qm-cal-cell");
  touch(grid, "touchstart", 400);
  touch(grid, "touchmove", 380);
  touch(grid, "touchend", 300);
  expect(grid.querySelector("[data-qm-cal-cell]")!.getAttribute("data-qm-cal-cell")).not.toBe(first);
  expect(animate).toHaveBeenCalledTimes(slides);
  if (slides) expect(animate.mock.calls[0][1]).toMatchObject({ duration: MONTH_SLIDE_MS });
  delete (HTMLElement.prototype as { animate?: unknown }).animate;
});

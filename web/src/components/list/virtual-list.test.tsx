import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useEffect } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { TextsProvider } from "../../lib/texts/provider";
import { PullToRefresh } from "./PullToRefresh";
import { VirtualList } from "./VirtualList";
import {
  computeOffsets,
  DEFAULT_ESTIMATES,
  drawWindow,
  indexAt,
  nextEstimate,
  planListChange,
  pullDistance,
  revealTop,
  type VirtualItem,
} from "./virtual-math";
import { allowBusyMachine } from "../../test/local-api";

allowBusyMachine();

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const rows = (n: number, prefix = "r") => Array.from({ length: n }, (_, i): VirtualItem => ({ key: `${prefix}${i}`, kind: "row" }));
const offsetsOf = (items: VirtualItem[]) => computeOffsets(items, new Map(), DEFAULT_ESTIMATES);

describe("offsets and the drawn window", () => {
  const items: VirtualItem[] = [{ key: "h", kind: "head" }, ...rows(100)];
  const offsets = computeOffsets(items, new Map([["r0", 100]]), DEFAULT_ESTIMATES);

  it("sums measured heights and estimates", () => {
    expect([offsets[0], offsets[1], offsets[2], offsets[3]]).toEqual([0, 37, 137, 219]);
    expect(offsets[101]).toBe(37 + 100 + 99 * 82);
  });

  it.each([
    [0, 0],
    [36.9, 0],
    [37, 1],
    [218, 2],
    [1e9, 100],
    [-5, 0],
  ])("the item at %d px is %i", (y, i) => expect(indexAt(offsets, y)).toBe(i));

  it.each([
    [0, 900, { first: 0, last: 20 }],
    [5000, 900, { first: 53, last: 81 }],
    [1e9, 900, { first: 92, last: 101 }],
  ])("top %d, height %d draws %j", (top, height, range) => expect(drawWindow(offsets, top, height)).toEqual(range));

  it("draws about thirty of 10,000 rows", () => {
    const big = offsetsOf(rows(10_000));
    const { first, last } = drawWindow(big, 400_000, 900);
    expect(last - first).toBeLessThanOrEqual(30);
  });
});

describe("height estimates", () => {
  it.each([
    ["nothing measured", 82, [], 82],
    ["a quarter at the estimate", 82, [82, 90, 91, 95], 82],
    ["fewer than a quarter", 82, [60, 61, 62, 63, 82.1, 70, 71, 72, 73], 70],
    ["the median of an even count", 37, [40, 44, 41, 43], 43],
  ])("%s", (_, current, measured, next) => expect(nextEstimate(current, measured)).toBe(next));
});

describe("list changes", () => {
  const view = (top: number) => ({ top, height: 900 });

  it("removing the first 3 rows while in the middle of 500 keeps the visible rows in place", () => {
    const before = rows(500);
    const after = before.slice(3);
    const plan = planListChange(before, offsetsOf(before), after, offsetsOf(after), view(20_000));
    expect(plan).toEqual({ kind: "hold", scrollTop: 20_000 - 3 * 82, newAbove: [] });
  });

  it("two new mails while scrolled down hold the place and count as new above", () => {
    const before = rows(100);
    const after = [...rows(2, "n"), ...before];
    const plan = planListChange(before, offsetsOf(before), after, offsetsOf(after), view(3_000));
    expect(plan).toEqual({ kind: "hold", scrollTop: 3_000 + 2 * 82, newAbove: ["n0", "n1"] });
  });

  it("a small change at the top slides the visible rows and marks the new ones", () => {
    const before = rows(100);
    const after = [{ key: "n0", kind: "row" as const }, ...before];
    const plan = planListChange(before, offsetsOf(before), after, offsetsOf(after), view(0));
    expect(plan.kind).toBe("slide");
    if (plan.kind !== "slide") return;
    expect(plan.fresh).toEqual(["n0"]);
    expect(plan.moved.get("r0")).toBe(-82);
  });

  it.each([
    ["25 rows added at the top", [...rows(25, "n"), ...rows(100)]],
    ["no common key", rows(10, "x")],
    ["an empty list", []],
    ["a change below the viewport", [...rows(100), { key: "n", kind: "row" as const }]],
  ])("%s at the top does nothing", (_, after) => {
    const before = rows(100);
    expect(planListChange(before, offsetsOf(before), after, offsetsOf(after), view(0))).toEqual({ kind: "none" });
  });

  it.each([
    ["above", 1000, 500, 600, 500],
    ["below", 1000, 1950, 2050, 1150],
    ["visible", 1000, 1200, 1300, 1000],
    ["taller than the view", 1000, 2000, 3500, 2000],
  ])("reveals an item %s", (_, top, a, b, expected) => expect(revealTop(top, 900, a, b)).toBe(expected));
});

describe("virtual list", () => {
  it("draws only the rows near the viewport and marks them", () => {
    const items = rows(10_000);
    render(<VirtualList items={items} render={(item) => <p>{item.key}</p>} />);
    const drawn = document.querySelectorAll("[data-virtual='row']");
    expect(drawn.length).toBe(19);
    expect(drawn[0].getAttribute("data-key")).toBe("r0");
    const spacer = document.querySelector("[data-qm-virtual-scroller] > div") as HTMLElement;
    expect(spacer.style.height).toBe(`${10_000 * 82}px`);
  });

  it("announces new mails above, jumps to the upper one and forgets them", () => {
    const before = rows(200);
    const { rerender } = render(
      <VirtualList items={before} render={(item) => <p>{item.key}</p>} newLabel={(n) => `${n} neue Mails`} />,
    );
    const scroller = document.querySelector("[data-qm-virtual-scroller]") as HTMLElement;
    scroller.scrollTop = 5_000;
    fireEvent.scroll(scroller);
    const scrollTo = vi.fn();
    scroller.scrollTo = scrollTo as unknown as typeof scroller.scrollTo;
    rerender(
      <VirtualList items={[{ key: "h", kind: "head" }, ...rows(2, "n"), ...before]} render={(item) => <p>{item.key}</p>} newLabel={(n) => `${n} neue Mails`} />,
    );
    expect(scroller.scrollTop).toBe(5_000 + 37 + 2 * 82);
    fireEvent.click(screen.getByText("2 neue Mails"));
    expect(scrollTo).toHaveBeenCalledWith({ top: 0, behavior: "smooth" });
    expect(screen.queryByText("2 neue Mails")).toBeNull();
  });

  it("asks for more near the end", () => {
    const onNearEnd = vi.fn();
    render(<VirtualList items={rows(5)} render={(item) => <p>{item.key}</p>} onNearEnd={onNearEnd} />);
    expect(onNearEnd).toHaveBeenCalled();
  });
});

describe("pull to refresh", () => {
  it.each([[0, 0], [4, 0], [104, 50], [500, 96]])("a finger moved %d px pulls %d px", (dy, d) => expect(pullDistance(dy)).toBe(d));

  function pull(dy: number) {
    const root = document.querySelector("[data-qm-pull]") as HTMLElement;
    fireEvent.touchStart(root, { touches: [{ clientX: 10, clientY: 100 }] });
    fireEvent.touchMove(root, { touches: [{ clientX: 10, clientY: 110 }] });
    fireEvent.touchMove(root, { touches: [{ clientX: 10, clientY: 100 + dy }] });
  }
  const indicator = () => document.querySelector("[data-qm-pull-indicator]") as HTMLElement;
  const showPull = (onRefresh: () => Promise<unknown> | void) =>
    render(
      <TextsProvider locale="de">
        <PullToRefresh onRefresh={onRefresh}>
          <p>Liste</p>
        </PullToRefresh>
      </TextsProvider>,
    );

  it("a pull of 60 px springs back without refreshing", () => {
    const onRefresh = vi.fn();
    showPull(onRefresh);
    pull(124);
    expect(indicator().getAttribute("data-qm-pull-indicator")).toBe("pulling");
    expect(indicator().getAttribute("aria-label")).toBe("Zum Aktualisieren ziehen");
    fireEvent.touchEnd(document.querySelector("[data-qm-pull]")!);
    expect(indicator().getAttribute("data-qm-pull-indicator")).toBe("idle");
    expect(onRefresh).not.toHaveBeenCalled();
  });

  it("a pull of 70 px refreshes and stays busy at least 450 ms", async () => {
    vi.useFakeTimers();
    const onRefresh = vi.fn(() => Promise.resolve());
    showPull(onRefresh);
    pull(144);
    expect(indicator().getAttribute("data-qm-pull-indicator")).toBe("ready");
    expect(indicator().getAttribute("aria-label")).toBe("Loslassen zum Aktualisieren");
    fireEvent.touchEnd(document.querySelector("[data-qm-pull]")!);
    expect(indicator().getAttribute("data-qm-pull-indicator")).toBe("busy");
    await act(async () => void (await vi.advanceTimersByTimeAsync(400)));
    expect(onRefresh).toHaveBeenCalledOnce();
    expect(indicator().getAttribute("data-qm-pull-indicator")).toBe("busy");
    await act(async () => void (await vi.advanceTimersByTimeAsync(100)));
    expect(indicator().getAttribute("data-qm-pull-indicator")).toBe("idle");
  });

  it("switched off it shows no indicator, ignores pulls and keeps the list mounted", () => {
    const onRefresh = vi.fn();
    let mounts = 0;
    function Counted() {
      useEffect(() => void (mounts += 1), []);
      return <p>Liste</p>;
    }
    const at = (enabled: boolean) => (
      <TextsProvider locale="de">
        <PullToRefresh enabled={enabled} onRefresh={onRefresh}>
          <Counted />
        </PullToRefresh>
      </TextsProvider>
    );
    const view = render(at(true));
    view.rerender(at(false));
    expect(indicator()).toBeNull();
    pull(144);
    fireEvent.touchEnd(document.querySelector("[data-qm-pull]")!);
    expect(onRefresh).not.toHaveBeenCalled();
    view.rerender(at(true));
    expect(indicator().getAttribute("data-qm-pull-indicator")).toBe("idle");
    expect(mounts).toBe(1);
  });

  it("a sideways or upward move cancels", () => {
    const onRefresh = vi.fn();
    showPull(onRefresh);
    const root = document.querySelector("[data-qm-pull]") as HTMLElement;
    fireEvent.touchStart(root, { touches: [{ clientX: 10, clientY: 100 }] });
    fireEvent.touchMove(root, { touches: [{ clientX: 40, clientY: 110 }] });
    fireEvent.touchMove(root, { touches: [{ clientX: 40, clientY: 300 }] });
    expect(indicator().getAttribute("data-qm-pull-indicator")).toBe("idle");
  });
});

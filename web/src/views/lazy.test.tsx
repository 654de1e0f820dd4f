import { act } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { ErrorBoundary } from "../app/notices";
import { TextsProvider } from "../lib/texts/provider";
import { mount, type Mounted } from "../test/dom";
import { emit } from "../lib/events";
import { armWarmUp, lazyView, resetWarmUp } from "./lazy";

// A view module that arrives when the test lets it.
function deferredModule() {
  const loads: Array<{ resolve: () => void; reject: (e: Error) => void }> = [];
  const Greeting = ({ name }: { name: string }) => <p data-qm-view="gruss">Hallo {name}</p>;
  const load = vi.fn(
    () =>
      new Promise<typeof Greeting>((resolve, reject) => {
        loads.push({ resolve: () => resolve(Greeting), reject });
      }),
  );
  return { load, loads };
}

let page: Mounted | undefined;
afterEach(() => {
  page?.unmount();
  page = undefined;
  vi.spyOn(console, "error").mockRestore();
});

const shown = () => document.querySelector("[data-qm-view='gruss']")?.textContent ?? null;
const waiting = () => document.querySelector("[data-qm-view-loading] [role='status']") !== null;

describe("lazyView", () => {
  it("shows a spinner until the module is there, then the view with its props", async () => {
    const { load, loads } = deferredModule();
    const { View } = lazyView(load);
    page = mount(
      <TextsProvider locale="de">
        <View name="Anna" />
      </TextsProvider>,
    );
    expect(waiting()).toBe(true);
    await act(async () => loads[0].resolve());
    expect(shown()).toBe("Hallo Anna");
    expect(load).toHaveBeenCalledTimes(1);
  });

  it("renders a preloaded view at once, without the spinner", async () => {
    const { load, loads } = deferredModule();
    const { View, preload } = lazyView(load);
    const loaded = preload();
    loads[0].resolve();
    await loaded;
    page = mount(
      <TextsProvider locale="de">
        <View name="Bea" />
      </TextsProvider>,
    );
    expect(shown()).toBe("Hallo Bea");
    expect(load).toHaveBeenCalledTimes(1);
  });

  it("hands a failed load to the error screen and fetches the module again on the next try", async () => {
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const { load, loads } = deferredModule();
    const { View, preload } = lazyView(load);
    page = mount(
      <TextsProvider locale="de">
        <ErrorBoundary>
          <View name="Carl" />
        </ErrorBoundary>
      </TextsProvider>,
    );
    await act(async () => loads[0].reject(new TypeError("Importing a module script failed.")));
    expect(shown()).toBeNull();
    expect(document.body.textContent).toContain("Diese Seite lässt sich gerade nicht anzeigen");

    const again = preload();
    expect(load).toHaveBeenCalledTimes(2);
    loads[1].resolve();
    await expect(again).resolves.toBeDefined();
  });
});

describe("armWarmUp", () => {
  afterEach(() => {
    vi.useRealTimers();
    vi.unstubAllGlobals();
    resetWarmUp();
  });

  // Idle callbacks run when the test says; their timeouts are kept.
  function idleQueue() {
    const queued: Array<{ work: () => void; timeout?: number }> = [];
    vi.stubGlobal("requestIdleCallback", (work: () => void, options?: { timeout?: number }) => {
      queued.push({ work, timeout: options?.timeout });
      return queued.length;
    });
    return queued;
  }

  it.each([
    // [case, phone, stopped before the view loaded, runs]
    ["a phone after the first load", true, false, 1],
    ["not a phone", false, false, 0],
    ["the frame gone before any load", true, true, 0],
  ])("%s", (_, phone, stoppedEarly, runs) => {
    vi.useFakeTimers();
    const idle = idleQueue();
    const warm = vi.fn(() => Promise.resolve());
    const stop = armWarmUp(warm, () => phone);
    if (stoppedEarly) stop();
    emit("qm:view-loaded");
    vi.advanceTimersByTime(1_199);
    expect(idle).toHaveLength(0);
    vi.advanceTimersByTime(1);
    expect(idle.map((entry) => entry.timeout)).toEqual(runs ? [2_000] : []);
    idle.forEach((entry) => entry.work());
    expect(warm).toHaveBeenCalledTimes(runs);
    stop();
  });

  it("runs once per page, whatever loads and frames follow, and a failure stays quiet", async () => {
    vi.useFakeTimers();
    const idle = idleQueue();
    const warm = vi.fn(() => Promise.reject(new Error("offline")));
    const stop = armWarmUp(warm, () => true);
    emit("qm:view-loaded");
    emit("qm:view-loaded");
    vi.advanceTimersByTime(1_200);
    idle.splice(0).forEach((entry) => entry.work());
    await Promise.resolve();
    stop();
    // A new frame (the user signed in again) does not warm up a second time.
    const again = armWarmUp(warm, () => true);
    emit("qm:view-loaded");
    vi.advanceTimersByTime(5_000);
    expect(idle).toHaveLength(0);
    expect(warm).toHaveBeenCalledTimes(1);
    again();
  });
});

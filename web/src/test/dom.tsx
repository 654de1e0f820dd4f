// Rendering and user input for page tests: React roots in jsdom, typing that
// React notices, and lookups by text.

import { act, type ReactElement } from "react";
import { createRoot, type Root } from "react-dom/client";
import { beforeEach, vi } from "vitest";
import { windowNavigation } from "../lib/router";

export type Mounted = { container: HTMLElement; unmount(): void };

export function mount(element: ReactElement): Mounted {
  const container = document.createElement("div");
  document.body.append(container);
  let root: Root | undefined;
  act(() => {
    root = createRoot(container);
    root.render(element);
  });
  return {
    container,
    unmount() {
      act(() => root?.unmount());
      container.remove();
    },
  };
}

/** Sets an input's value the way typing does, so React's change handler runs. */
export function typeInto(input: Element | null, value: string): void {
  if (!(input instanceof HTMLInputElement)) throw new Error("no input to type into");
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
  act(() => {
    setter.call(input, value);
    input.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

export function click(element: Element | null | undefined): void {
  if (!(element instanceof HTMLElement)) throw new Error("nothing to click");
  act(() => element.click());
}

/** Submits a form as pressing Enter in it would. */
export function submit(element: Element | null): void {
  const form = element instanceof HTMLFormElement ? element : element?.closest("form");
  if (!form) throw new Error("no form to submit");
  act(() => void form.dispatchEvent(new Event("submit", { bubbles: true, cancelable: true })));
}

/** The button (anywhere in the document, dialogs included) whose text is exactly `text`. */
export function buttonWithText(text: string): HTMLButtonElement | undefined {
  return [...document.querySelectorAll("button")].find((b) => b.textContent === text);
}

export const $ = (selector: string) => document.querySelector(selector);

/**
 * The addresses the page sends the window to, recorded instead of loaded.
 * Call it at the top level of a test file; the list is emptied before each test.
 */
export function recordAssigned(): string[] {
  const assigned: string[] = [];
  beforeEach(() => {
    assigned.length = 0;
    vi.spyOn(windowNavigation, "assign").mockImplementation((url) => void assigned.push(url));
  });
  return assigned;
}

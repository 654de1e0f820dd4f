import { act } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { movePage } from "../test/local-api";
import { recordAssigned } from "../test/dom";
import { goToPath, Link, sameView, topSegment, usePathname } from "./router";
import { allowBusyMachine } from "../test/local-api";

allowBusyMachine();

const assigned = recordAssigned();
beforeEach(() => {
  movePage("http://127.0.0.1:9/mail");
});
afterEach(() => vi.restoreAllMocks());

it("pushes or replaces history entries and announces the route", () => {
  const routes = vi.fn();
  window.addEventListener("qm:route", routes);
  const before = history.length;
  goToPath("/calendar?tag=1#heute");
  expect(location.pathname + location.search + location.hash).toBe("/calendar?tag=1#heute");
  expect(history.length).toBe(before + 1);
  goToPath("contacts", true);
  expect(location.pathname).toBe("/contacts");
  expect(history.length).toBe(before + 1);
  expect(routes).toHaveBeenCalledTimes(2);
  window.removeEventListener("qm:route", routes);
  expect(assigned).toEqual([]);
});

it("leaves the page for another origin", () => {
  goToPath("https://portal.example/bye");
  expect(assigned).toEqual(["https://portal.example/bye"]);
  expect(location.pathname).toBe("/mail");
});

it.each([
  ["/mail/inbox/42", "mail"],
  ["/", ""],
  ["/window/datei", "window"],
])("topSegment(%s) is %j", (path, segment) => {
  expect(topSegment(path)).toBe(segment);
});

it("compares views by their first segment", () => {
  expect(sameView("/mail", "/mail/inbox")).toBe(true);
  expect(sameView("/mail", "/calendar")).toBe(false);
});

it("turns plain clicks on page links into routes and leaves the rest to the browser", () => {
  const container = document.createElement("div");
  document.body.append(container);
  const root = createRoot(container);
  function Probe() {
    return <span data-path={usePathname()} />;
  }
  act(() =>
    root.render(
      <>
        <Probe />
        <Link href="/tasks">Aufgaben</Link>
        <Link href="https://example.org/">Außen</Link>
      </>,
    ),
  );
  const [inner, outer] = container.querySelectorAll("a");
  const click = (a: Element, init: MouseEventInit = {}) => {
    const event = new MouseEvent("click", { bubbles: true, cancelable: true, button: 0, ...init });
    act(() => void a.dispatchEvent(event));
    return event.defaultPrevented;
  };
  expect(click(inner, { ctrlKey: true })).toBe(false);
  expect(location.pathname).toBe("/mail");
  expect(click(inner)).toBe(true);
  expect(container.querySelector("span")!.getAttribute("data-path")).toBe("/tasks");
  expect(click(outer)).toBe(false);
  act(() => root.unmount());
  container.remove();
});

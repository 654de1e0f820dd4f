import { expect, it } from "vitest";
import { countAppEvents } from "./app-events";

it("counts qm:app-events signals on the root element until stopped", () => {
  const root = document.documentElement;
  const stop = countAppEvents();
  expect(root.getAttribute("data-qm-app-events")).toBe("0");

  for (let i = 0; i < 3; i++) window.dispatchEvent(new Event("qm:app-events"));
  window.dispatchEvent(new Event("qm:route")); // other page events do not count
  expect(root.getAttribute("data-qm-app-events")).toBe("3");

  stop();
  window.dispatchEvent(new Event("qm:app-events"));
  expect(root.getAttribute("data-qm-app-events")).toBe("3");
});

// The inline start scripts of index.html, run as the page runs them: in order,
// against the document's own markup and styles.
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const page = new DOMParser().parseFromString(
  readFileSync(join(dirname(fileURLToPath(import.meta.url)), "..", "index.html"), "utf8"),
  "text/html",
);
const scripts = [...page.querySelectorAll("script:not([src])")].map((s) => s.textContent ?? "");

type Start = {
  path?: string;
  session?: Record<string, string>;
  prefs?: string;
  reducedMotion?: boolean;
};

function loadPage({ path = "/mail", session = {}, prefs, reducedMotion = false }: Start): void {
  (globalThis as unknown as { jsdom: { reconfigure(o: { url: string }): void } }).jsdom.reconfigure({
    url: `http://localhost${path}`,
  });
  sessionStorage.clear();
  localStorage.clear();
  for (const [k, v] of Object.entries(session)) sessionStorage.setItem(k, v);
  if (prefs !== undefined) localStorage.setItem("qm:mail-prefs", prefs);
  const root = document.documentElement;
  root.className = "";
  root.removeAttribute("data-theme");
  document.head.innerHTML = page.head.innerHTML;
  document.body.innerHTML = page.body.innerHTML; // markup only: scripts set this way do not run
  window.matchMedia = ((query: string) => ({
    matches: reducedMotion && query.includes("prefers-reduced-motion"),
  })) as unknown as typeof window.matchMedia;
  for (const code of scripts) (0, eval)(code);
}

const splash = () => document.getElementById("qm-start");
const classes = () => [...document.documentElement.classList];

beforeEach(() => {
  vi.useFakeTimers();
  delete window.__qmStartFertig;
});
afterEach(() => vi.useRealTimers());

it("has the three start scripts and the splash", () => {
  expect(scripts).toHaveLength(3);
  expect(page.getElementById("qm-start")).not.toBeNull();
  expect(page.getElementById("root")).not.toBeNull();
});

describe("splash choice", () => {
  it.each([
    ["first load of a tab", "/mail", {}, ["qm-grund"], "1"],
    ["reload in the same tab", "/mail", { "qm:start": "1" }, ["qm-ohne-start"], "1"],
    ["message window", "/window/M123", {}, ["qm-ohne-start"], null],
  ])("%s", (_, path, session, expected, stored) => {
    loadPage({ path, session });
    expect(classes()).toEqual(expected);
    expect(sessionStorage.getItem("qm:start")).toBe(stored);
  });
});

describe("early theme", () => {
  it.each([
    [undefined, "system"],
    ['{"theme":"dark"}', "dark"],
    ['{"theme":"light"}', null],
    ['{"theme":"sepia"}', "system"],
    ["{}", "system"],
    ["null", "system"],
    ["{broken", "system"],
  ])("qm:mail-prefs %s → data-theme %s", (prefs, theme) => {
    loadPage({ prefs });
    expect(document.documentElement.getAttribute("data-theme")).toBe(theme);
  });
});

describe("splash end", () => {
  it("waits until the splash has shown for a second, fades, then removes it", () => {
    loadPage({});
    vi.advanceTimersByTime(200);
    window.__qmStartFertig!();
    vi.advanceTimersByTime(799);
    expect(splash()!.classList.contains("weg")).toBe(false);
    expect(classes()).toContain("qm-grund");

    vi.advanceTimersByTime(1);
    expect(splash()!.classList.contains("weg")).toBe(true);
    expect(classes()).not.toContain("qm-grund");
    vi.advanceTimersByTime(319);
    expect(splash()).not.toBeNull();
    vi.advanceTimersByTime(1);
    expect(splash()).toBeNull();
  });

  it.each([
    ["after the first second", {}, 1500],
    ["with reduced motion", { reducedMotion: true }, 0],
    ["when the splash is not displayed", { session: { "qm:start": "1" } }, 0],
  ])("hides at once when called %s", (_, start: Start, after) => {
    loadPage(start);
    vi.advanceTimersByTime(after);
    window.__qmStartFertig!();
    expect(splash()!.classList.contains("weg")).toBe(true);
    vi.advanceTimersByTime(320);
    expect(splash()).toBeNull();
  });

  it("hides after ten seconds when nothing ends it", () => {
    loadPage({});
    vi.advanceTimersByTime(9999);
    expect(splash()!.classList.contains("weg")).toBe(false);
    vi.advanceTimersByTime(1);
    expect(splash()!.classList.contains("weg")).toBe(true);
    expect(classes()).not.toContain("qm-grund");
  });
});

import { act, cleanup, render, waitFor } from "@testing-library/react";
import { afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { movePage, setUpLocalApi } from "../../test/local-api";
import { LOCAL } from "../../lib/storage-keys";
import { emit } from "../../lib/events";
import { ActivityBell, MobileActivityPanel, readActivityCache, resetActivity, setActivity, shownActivity } from "./activity";

const api = setUpLocalApi();
beforeAll(() => movePage(`${api.origin}/mail`));
beforeEach(() => {
  localStorage.clear();
  resetActivity();
  window.__qmNoPortal = undefined;
});
afterEach(cleanup);

const bell = () => document.querySelector("[data-qm-bell]");

describe("activity cache", () => {
  it.each([
    ["the user's entry", { user: "Anna@Example.org", held: 2, scheduled: 1.7, waiting: 3 }, { held: 2, scheduled: 1, waiting: 3 }],
    ["another user's entry", { user: "bob@example.org", held: 2, scheduled: 1, waiting: 3 }, { held: 0, scheduled: 0, waiting: 0 }],
    ["bad numbers", { user: "anna@example.org", held: -4, scheduled: "7", waiting: Infinity }, { held: 0, scheduled: 0, waiting: 0 }],
  ])("reads %s", (_, entry, counts) => {
    localStorage.setItem(LOCAL.activity, JSON.stringify(entry));
    expect(readActivityCache("anna@example.org")).toEqual(counts);
  });

  it("shows the store's kinds once known and the cache for the others", () => {
    const cache = { held: 5, scheduled: 6, waiting: 7 };
    const s = { held: 1, scheduled: 0, waiting: 0, total: 1, heldKnown: true, reported: false };
    expect(shownActivity(s, cache)).toEqual({ held: 1, scheduled: 6, waiting: 7, total: 14 });
  });
});

describe("activity bell", () => {
  it("ignores another user's cache, then counts held mails and the mail view's report", async () => {
    localStorage.setItem(LOCAL.activity, JSON.stringify({ user: "bob@example.org", held: 9, scheduled: 9, waiting: 9 }));
    let release: () => void = () => undefined;
    api.on("POST /api/workspace", () => new Promise((resolve) => (release = () => resolve({ json: { items: [{}, {}] } }))));
    render(<ActivityBell user="anna@example.org" />);
    expect(bell()?.getAttribute("aria-label")).toBe("Aktivität");
    await waitFor(() => expect(api.calls("POST /api/workspace")).toHaveLength(1));
    expect(JSON.parse(api.calls("POST /api/workspace")[0].body)).toEqual({ op: "quarantine", data: { op: "list" } });
    act(() => release());
    await waitFor(() => expect(bell()?.getAttribute("aria-label")).toBe("Aktivität, 2 neu"));
    act(() => emit("qm:mail-activity", { scheduled: 1, waiting: 120 }));
    expect(bell()?.textContent).toBe("99+");
    expect(JSON.parse(localStorage.getItem(LOCAL.activity)!)).toEqual({ user: "anna@example.org", held: 2, scheduled: 1, waiting: 120 });
  });

  it("is absent when empty if asked to hide, and appears with the first count", () => {
    api.on("POST /api/workspace", { status: 503, json: { error: "offline" } });
    render(<ActivityBell user="anna@example.org" hideWhenEmpty onOpen={() => undefined} />);
    expect(bell()).toBeNull();
    act(() => setActivity({ scheduled: 1, waiting: 0 }));
    expect(bell()?.getAttribute("aria-label")).toBe("Aktivität, 1 neu");
  });
});


describe("phone activity panel", () => {
  it("is a modal dialog that takes the focus and closes on Escape", async () => {
    act(() => setActivity({ held: 2 }));
    let closed = 0;
    render(<MobileActivityPanel open user="anna@example.org" onClose={() => (closed += 1)} />);
    const panel = document.querySelector("[data-qm-mobile-activity]")!;
    expect(panel.getAttribute("role")).toBe("dialog");
    expect(panel.querySelector("[data-qm-bell-entry='held']")).not.toBeNull();
    await waitFor(() => expect(panel.contains(document.activeElement)).toBe(true));
    act(() => void document.activeElement!.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true })));
    expect(closed).toBe(1);
  });
});

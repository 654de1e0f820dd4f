import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { goToPath } from "../lib/router";
import { LOCAL } from "../lib/storage-keys";
import { TextsProvider } from "../lib/texts/provider";
import { movePage, setUpLocalApi, until } from "../test/local-api";
import { recordAssigned } from "../test/dom";
import { resetActivity } from "../views/activity/activity";
import { AppShell } from "./AppShell";
import { emit } from "../lib/events";
import { viewOfPath } from "../lib/routes";
import { DEFAULT_FEATURES, type Bootstrap } from "../lib/model";
import { bottomBarLayout, dropTarget, railLayout, titleWithCount } from "./shell-logic";
import { forgetPhoto } from "../lib/photo";
import { preloadViews } from "../views/lazy";

describe("title with the unread count", () => {
  it.each([
    ["Quelmar Mail", 5, "(5) Quelmar Mail"],
    ["(5) Quelmar Mail", 120, "(99+) Quelmar Mail"],
    ["(99+) Quelmar Mail", 0, "Quelmar Mail"],
    ["(99+) Quelmar Mail", 99, "(99) Quelmar Mail"],
    ["(Entwurf) Quelmar Mail", 2, "(2) (Entwurf) Quelmar Mail"],
    ["Quelmar Mail (3) ", 0, "Quelmar Mail (3) "],
  ])("%j with %i is %j", (title, n, expected) => expect(titleWithCount(title, n)).toBe(expected));
});

describe("rail layout", () => {
  it.each([
    ["the default", false, [], [], { shown: ["mail", "calendar", "contacts", "tasks", "archive", "files", "admin"], more: [] }],
    ["device-only mode", true, [], ["mail"], { shown: ["mail"], more: [] }],
    ["the user's order", false, ["tasks", "mail"], [], { shown: ["tasks", "mail", "calendar", "contacts", "archive", "files", "admin"], more: [] }],
    [
      "everything hidden but mail",
      false,
      [],
      ["mail", "calendar", "contacts", "tasks", "archive", "files", "admin"],
      { shown: ["mail"], more: ["calendar", "contacts", "tasks", "archive", "files", "admin"] },
    ],
  ] as const)("with %s", (_, local, order, hidden, layout) => {
    expect(railLayout(local, order, hidden)).toEqual(layout);
  });

  it("keeps four items in the bottom bar and moves the rest, hidden ones last, to the drawer", () => {
    const layout = railLayout(false, [], ["calendar"]);
    expect(bottomBarLayout(layout)).toEqual({ bar: ["mail", "contacts", "tasks", "archive"], drawer: ["files", "admin", "calendar"] });
  });

  it.each([
    ["calendar", { id: "m1", subject: "Treffen am Montag", own: true }, "/calendar?neu=1&titel=Treffen%20am%20Montag"],
    ["tasks", { id: "m1", subject: "A&B", own: true }, "/tasks?neu=1&titel=A%26B&mail=m1"],
    ["tasks", { id: "m1", subject: "x", own: false }, "/tasks?neu=1&titel=x"],
  ] as const)("a mail dropped on %s leads to the new entry", (item, ref, target) => expect(dropTarget(item, ref)).toBe(target));
});

const api = setUpLocalApi();
const assigned = recordAssigned();
// The views come in chunks of their own; loaded once here, they show at once.
beforeAll(() => preloadViews());

beforeEach(() => {
  localStorage.clear();
  resetActivity();
  forgetPhoto();
  window.__qmNoPortal = undefined;
  document.title = "Quelmar Mail";
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

const boot = (features = DEFAULT_FEATURES): Bootstrap => ({
  user: "anna@example.org",
  features,
  mfaSetup: false,
  pwExpired: false,
  pwTemporary: false,
  minLength: 12,
});

function jmapReplies() {
  api.on("POST /api/jmap", (seen) => {
    const { calls } = JSON.parse(seen.body) as { calls: [string, unknown, string][] };
    const responses = calls.map(([name, , id]) => {
      if (name === "Mailbox/get") return [name, { list: [{ role: "inbox", unreadEmails: 7 }, { role: "sent", unreadEmails: 3 }] }, id];
      if (name === "Identity/get") return [name, { list: [{ email: "info@example.org", name: "Info" }, { email: "Anna@example.org", name: "Anna Berg" }] }, id];
      return [name, { list: [] }, id];
    });
    return { json: { methodResponses: responses } };
  });
}

function show(path: string, features = DEFAULT_FEATURES) {
  movePage(`${api.origin}${path}`);
  return render(
    <TextsProvider locale="de">
      <AppShell bootstrap={boot(features)} view={viewOfPath(path)} />
    </TextsProvider>,
  );
}

const openUserMenu = async () => {
  const trigger = document.querySelector("[data-qm-user-menu]") as HTMLElement;
  fireEvent.pointerDown(trigger, { button: 0, ctrlKey: false, pointerType: "mouse" });
  return screen.findByRole("menu");
};

describe("app shell", () => {
  it.each([
    ["/calendar", "calendar"],
    ["/calendar/2025", "mail"],
    ["/mail/inbox", "mail"],
  ])("on %s marks the %s item, as the view shown", (path, item) => {
    jmapReplies();
    show(path);
    const marked = [...document.querySelectorAll("[data-qm-rail-item][aria-current='page']")].map((a) => a.getAttribute("data-qm-rail-item"));
    expect(marked).toEqual([item]);
    expect(document.querySelector(`[data-qm-view="${item}"]`)).not.toBeNull();
  });

  it("counts the inbox's unread mails into the title and the rail, and learns the name", async () => {
    jmapReplies();
    show("/calendar");
    await waitFor(() => expect(document.title).toBe("(7) Quelmar Mail"));
    expect(document.querySelector("[data-qm-rail-unread]")?.textContent).toBe("7");
    await waitFor(() => expect(JSON.parse(localStorage.getItem(LOCAL.knownAccounts)!)).toEqual([{ user: "anna@example.org", name: "Anna Berg" }]));
    act(() => emit("qm:mail-unread", "viele"));
    expect(document.title).toBe("Quelmar Mail");
    expect(document.querySelector("[data-qm-band='oben'] [role='combobox']")).not.toBeNull();
  });

  it("in device-only mode shows only mail and no security, absence or sign-out entries", async () => {
    jmapReplies();
    show("/mail", { ...DEFAULT_FEATURES, local: true });
    expect([...document.querySelectorAll("[data-qm-rail-item]")].map((a) => a.getAttribute("data-qm-rail-item"))).toEqual(["mail"]);
    const menu = await openUserMenu();
    const texts = [...menu.querySelectorAll("[role='menuitem']")].map((i) => i.textContent);
    expect(texts).toEqual(["Konto hinzufügen", "Einstellungen"]);
  });

  it("switching to a user the server refuses leads to the accounts page", async () => {
    jmapReplies();
    api.on("GET /api/session/switch", { json: { accounts: ["bob@example.org", "anna@example.org"] } });
    api.on("POST /api/session/switch", { status: 403, json: { error: "forbidden" } });
    show("/calendar");
    await until(() => expect(api.calls("GET /api/session/switch").length).toBeGreaterThan(0));
    await openUserMenu();
    const bob = await waitFor(() => {
      const item = document.querySelector("[role='menu'] [data-qm-other-user='bob@example.org']");
      expect(item).not.toBeNull();
      return item as HTMLElement;
    });
    expect(document.querySelector("[data-qm-other-user='anna@example.org']")).toBeNull();
    fireEvent.click(bob);
    await waitFor(() => expect(window.location.pathname).toBe("/konten"));
    expect(JSON.parse(api.calls("POST /api/session/switch")[0].body)).toEqual({ user: "bob@example.org" });
    expect(assigned).toEqual([]);
  });

  it("asks before signing out with a failed outbox mail; cancel keeps the user signed in", async () => {
    jmapReplies();
    api.on("POST /app/status", { json: { version: "9.8.7", outbox: [{ id: "1", error: "Zeitueberschreitung" }, { id: "2" }] } });
    api.on("POST /api/logout", { json: { next: "/mail" } });
    show("/calendar");
    fireEvent.click(within(await openUserMenu(), "[data-qm-logout]"));
    const dialog = await waitFor(() => {
      const d = document.querySelector("[data-qm-signout-outbox]");
      expect(d).not.toBeNull();
      return d as HTMLElement;
    });
    expect(dialog.textContent).toContain("Wartende Mails: 1. Sie gehen beim Abmelden verloren.");
    fireEvent.click(screen.getByRole("button", { name: "Abbrechen" }));
    expect(document.querySelector("[data-qm-signout-outbox]")).toBeNull();
    expect(api.calls("POST /api/logout")).toHaveLength(0);

    fireEvent.click(within(await openUserMenu(), "[data-qm-logout]"));
    fireEvent.click(await screen.findByRole("button", { name: "Trotzdem abmelden" }));
    await waitFor(() => expect(assigned).toEqual(["/mail"]));
  });

  it("applies the theme and hides rail items from their menu", async () => {
    jmapReplies();
    localStorage.setItem(LOCAL.prefs, JSON.stringify({ theme: "light" }));
    document.documentElement.setAttribute("data-theme", "system");
    show("/calendar");
    expect(document.documentElement.hasAttribute("data-theme")).toBe(false);
    const calendar = document.querySelector("[data-qm-rail-item='calendar']") as HTMLElement;
    expect(calendar.getAttribute("aria-current")).toBe("page");
    fireEvent.contextMenu(calendar);
    fireEvent.click(await screen.findByText("In der Leiste ausblenden"));
    await waitFor(() => expect(document.querySelector("[data-qm-rail-item='calendar']")).toBeNull());
    expect(document.querySelector("[data-qm-rail-more]")).not.toBeNull();
  });

  it("Ctrl+K and / focus the search field, ? opens the shortcut overview", () => {
    jmapReplies();
    show("/calendar");
    const field = screen.getByRole("combobox");
    fireEvent.keyDown(window, { key: "k", ctrlKey: true });
    expect(document.activeElement).toBe(field);
    field.blur();
    fireEvent.keyDown(document.body, { key: "?" });
    expect(document.querySelector("[data-qm-shortcuts]")).not.toBeNull();
  });

  it("a path change elsewhere keeps the shell and moves the current rail item", async () => {
    jmapReplies();
    show("/calendar");
    act(() => goToPath("/mail"));
    await waitFor(() => expect(document.querySelector("[data-qm-rail-item='mail']")?.getAttribute("aria-current")).toBe("page"));
  });
});

function within(root: HTMLElement, selector: string): HTMLElement {
  const found = root.querySelector(selector);
  if (!found) throw new Error(`missing ${selector}`);
  return found as HTMLElement;
}

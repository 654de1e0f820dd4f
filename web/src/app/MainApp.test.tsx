import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { App } from "../App";
import { ErrorBoundary } from "./notices";
import { emit } from "../lib/events";
import { goToPath, windowNavigation } from "../lib/router";
import { SESSION } from "../lib/storage-keys";
import { movePage, STATE_WAIT, setUpLocalApi, until } from "../test/local-api";
import { recordAssigned } from "../test/dom";
import { preloadViews } from "../views/lazy";
import { PUSH_SETTLE_MS } from "../views/mail/MailApp";

// The page runs against a real HTTP server that plays the local API; the
// screen updates when its answers arrive, so tests wait for the DOM.

const api = setUpLocalApi();
let container: HTMLDivElement;
let root: Root;
const assigned = recordAssigned();
let reloads: number;


// The views come in chunks of their own; loaded once here, they show at once.
beforeAll(() => preloadViews());

beforeEach(() => {
  sessionStorage.clear();
  localStorage.clear();
  window.__qmNoPortal = undefined;
  window.__qmStartFertig = vi.fn();
  reloads = 0;
  vi.spyOn(windowNavigation, "reload").mockImplementation(() => void reloads++);
  container = document.createElement("div");
  document.body.append(container);
});
afterEach(() => {
  act(() => root?.unmount());
  container.remove();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

function start(path = "/mail") {
  movePage(`${api.origin}${path}`);
  root = createRoot(container);
  act(() => root.render(<App language="de" />));
}

const find = (selector: string) => container.querySelector(selector) ?? document.querySelector(selector);
const shows = (selector: string) => vi.waitFor(() => expect(find(selector)).not.toBeNull(), STATE_WAIT);
const button = (text: string) =>
  [...document.querySelectorAll("button")].find((b) => b.textContent === text) as HTMLButtonElement | undefined;

describe("bootstrap", () => {
  it("shows a probe element while waiting, then the routed view", async () => {
    let release: () => void = () => undefined;
    api.on("GET /api/app/bootstrap", () => new Promise((resolve) => (release = () => resolve({ json: { user: "Anna@Example.org" } }))));
    start("/calendar");
    expect(find("[data-qm-probe]")?.getAttribute("data-qm-probe")).toBe("pending");
    await until(() => expect(api.calls("GET /api/app/bootstrap")).toHaveLength(1));
    expect(api.seen[0].headers["x-quelmar-app"]).toBe("1");
    release();
    await shows('[data-qm-app-shell] [data-qm-view="calendar"]');
    await vi.waitFor(() => expect(window.__qmStartFertig).toHaveBeenCalled(), STATE_WAIT);
  });

  it.each([
    ["/mail/inbox", '[data-qm-app-shell] [data-qm-view="mail"]'],
    ["/unbekannt", '[data-qm-app-shell] [data-qm-view="mail"]'],
    ["/window/a%2Fb%20c", '[data-qm-window-frame] [data-qm-view="mail"][data-qm-detail="a/b c"]'],
    ["/window/datei", '[data-qm-window-frame] [data-qm-view="datei"]'],
    ["/window/compose/neu", '[data-qm-window-frame] [data-qm-view="compose"]'],
  ])("routes %s", async (path, selector) => {
    api.on("GET /api/app/bootstrap", { json: { user: "a@b.example" } });
    start(path);
    await shows(selector);
  });

  it("follows route changes inside the page", async () => {
    api.on("GET /api/app/bootstrap", { json: { user: "a@b.example" } });
    start("/mail");
    await shows('[data-qm-view="mail"]');
    act(() => goToPath("/contacts"));
    await shows('[data-qm-view="contacts"]');
    act(() => goToPath("/start"));
    await shows('[data-qm-view="start"]');
    expect(api.calls("GET /api/app/bootstrap")).toHaveLength(1);
  });

  it("puts the MFA set-up before an expired password", async () => {
    api.on("GET /api/app/bootstrap", { json: { user: "a@b.example", mfaSetup: true, pwExpired: true } });
    start();
    await shows("[data-qm-mfa-setup]");
    await vi.waitFor(() => expect(window.__qmStartFertig).toHaveBeenCalled(), STATE_WAIT);
  });

  it("asks for 12 characters when an expired password comes without a length", async () => {
    api.on("GET /api/app/bootstrap", { json: { user: "a@b.example", pwExpired: true } });
    start();
    await shows('[data-qm-password-expired="12"]');
    expect(find("[data-qm-password-expired]")!.textContent).toContain("mindestens 12 Zeichen");
  });

  it("marks device-only mode and applies a tenant's branding and style", async () => {
    api.on("GET /api/app/bootstrap", {
      json: {
        user: "a@b.example",
        features: { local: true },
        branding: { custom: true, showProvider: false, name: "Acme Post", imprintUrl: "javascript:alert(1)" },
        css: ":root { --brand: red; }",
      },
    });
    start("/tasks");
    await shows('[data-qm-view="tasks"]');
    expect(window.__qmNoPortal).toBe(true);
    expect(find("style[data-qm-tenant-css]")!.textContent).toBe(":root { --brand: red; }");
  });
});

describe("server changes", () => {
  it("reload the mail view's data once a burst of them has settled", async () => {
    api.on("GET /api/app/bootstrap", { json: { user: "a@b.example" } });
    start("/mail");
    await shows('[data-qm-view="mail"]');
    await until(() => expect(api.calls("POST /api/jmap").length).toBeGreaterThan(0));
    // The first loading ends before the changes arrive.
    await new Promise((resolve) => setTimeout(resolve, 500));
    const before = api.calls("POST /api/jmap").length;
    act(() => {
      emit("qm:mail-changed");
      emit("qm:mail-changed");
    });
    await new Promise((resolve) => setTimeout(resolve, PUSH_SETTLE_MS / 2));
    expect(api.calls("POST /api/jmap")).toHaveLength(before);
    await vi.waitFor(() => expect(api.calls("POST /api/jmap").length).toBeGreaterThan(before), STATE_WAIT);
  });
});

describe("sign-in jumps", () => {
  it("jumps three times within a minute, then shows the notice; retry clears the guard", async () => {
    api.on("GET /api/app/bootstrap", { status: 401, json: { error: "no_server" } });
    for (let i = 1; i <= 3; i++) {
      start();
      await vi.waitFor(() => expect(assigned).toHaveLength(i), STATE_WAIT);
      expect(find('[data-qm-probe="pending"]')).not.toBeNull();
      act(() => root.unmount());
    }
    expect(assigned).toEqual(["/login", "/login", "/login"]);

    start();
    await shows('[data-qm-connection-notice="signin"]');
    expect(find("[data-qm-probe]")?.getAttribute("data-qm-probe")).toBe("signin");
    expect(assigned).toHaveLength(3);
    await vi.waitFor(() => expect(window.__qmStartFertig).toHaveBeenCalled(), STATE_WAIT);

    act(() => button("Erneut versuchen")!.click());
    await vi.waitFor(() => expect(assigned).toHaveLength(4), STATE_WAIT);
    expect(JSON.parse(sessionStorage.getItem(SESSION.signInJumps)!)).toHaveLength(1);
  });
});

describe("connection notice", () => {
  it("shows at once on a failed request and asks again every 15 s", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    api.on("GET /api/app/bootstrap", "drop");
    start();
    await until(() => expect(find('[data-qm-connection-notice="offline"]')).not.toBeNull());
    expect(find("[data-qm-probe]")?.getAttribute("data-qm-probe")).toBe("offline");
    expect(find("[data-qm-connection-other]")).toBeNull(); // the local command "server" is not answered

    api.on("GET /api/app/bootstrap", { json: { user: "a@b.example" } });
    await act(() => vi.advanceTimersByTimeAsync(14_900));
    expect(api.calls("GET /api/app/bootstrap")).toHaveLength(1);
    await act(() => vi.advanceTimersByTimeAsync(100));
    await until(() => expect(find('[data-qm-view="mail"]')).not.toBeNull());
    expect(find("[data-qm-connection-notice]")).toBeNull();
  });

  it("shows after 8 s while the request still waits", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    api.on("GET /api/app/bootstrap", "hang");
    start();
    await until(() => expect(api.calls("GET /api/app/bootstrap")).toHaveLength(1));
    await act(() => vi.advanceTimersByTimeAsync(7_999));
    expect(find("[data-qm-connection-notice]")).toBeNull();
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(find('[data-qm-connection-notice="offline"]')).not.toBeNull();
  });

  it.each([
    [{ managed: false }, true],
    [{ managed: true }, false],
  ])("offers another server when the local command answers %j: %s", async (answer, offered) => {
    api.on("GET /api/app/bootstrap", { status: 502, json: {} });
    api.on("POST /app/server", { json: answer });
    start();
    await shows('[data-qm-connection-notice="offline"]');
    await until(() => expect(api.calls("POST /app/server").length).toBeGreaterThan(0));
    await until(() => expect(!!find("[data-qm-connection-other]")).toBe(offered));
  });
});

describe("device notice", () => {
  it("waits for approval with a reload button", async () => {
    api.on("GET /api/app/bootstrap", { status: 403, json: { error: "device_pending" } });
    start();
    await shows('[data-qm-device-notice="pending"]');
    act(() => button("Erneut prüfen")!.click());
    expect(reloads).toBe(1);
  });

  it.each([
    [{ host: "mail.firma.de" }, { next: true }, "Dieses Gerät wurde auf mail.firma.de gesperrt", "Weiter", "/mail"],
    [{}, { next: false }, "Dieses Gerät wurde gesperrt", "Erneut anmelden", "/login"],
    [{}, "unanswered", "Dieses Gerät wurde gesperrt", "Erneut anmelden", "/login"],
  ])("for a locked device %j acknowledges and goes on after %j", async (extra, seen, title, label, target) => {
    api.on("GET /api/app/bootstrap", { status: 401, json: { error: "device_revoked", ...extra } });
    if (seen !== "unanswered") api.on("POST /app/revoked-seen", { json: seen });
    start("/calendar");
    await shows('[data-qm-device-notice="revoked"]');
    expect(find("h1")!.textContent).toBe(title);
    expect(assigned).toEqual([]); // a locked device is no reason to jump to the sign-in page
    act(() => button(label)!.click());
    await until(() => expect(api.calls("POST /app/revoked-seen")).toHaveLength(1));
    if (target === "/mail") await vi.waitFor(() => expect(window.location.pathname).toBe("/mail"), STATE_WAIT);
    else await vi.waitFor(() => expect(assigned).toEqual(["/login"]), STATE_WAIT);
  });
});

it("shows the page-failed screen when rendering fails", async () => {
  const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
  vi.spyOn(console, "error").mockImplementation(() => undefined);
  const Broken = () => {
    throw new TypeError("broken");
  };
  movePage(`${api.origin}/mail`);
  root = createRoot(container);
  act(() =>
    root.render(
      <ErrorBoundary>
        <Broken />
      </ErrorBoundary>,
    ),
  );
  await shows("[data-qm-page-failed]");
  expect(warn).toHaveBeenCalledWith("mail-render", "TypeError");
  act(() => button("Neu laden")!.click());
  expect(reloads).toBe(1);
});

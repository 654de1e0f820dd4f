import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { LOCAL } from "../../lib/storage-keys";
import { de } from "../../lib/texts/de";
import { $, click, mount, recordAssigned, submit, typeInto, type Mounted } from "../../test/dom";
import { movePage, setUpLocalApi, until } from "../../test/local-api";
import { AccountsPage } from "./AccountsPage";
import { knownAccounts } from "../../lib/known-accounts";

const t = de.login;
const api = setUpLocalApi();
let page: Mounted | undefined;
const assigned = recordAssigned();

beforeEach(() => {
  localStorage.clear();
  window.__qmNoPortal = undefined;
  movePage(`${api.origin}/konten`);
});
afterEach(() => {
  page?.unmount();
  page = undefined;
  vi.restoreAllMocks();
});

const A = "https://a.example";
const B = "https://b.example";
type Row = { user: string; server?: string; active?: boolean; signedIn?: boolean; waiting?: number };
const row = (r: Row) => ({ server: A, host: r.server === B ? "b.example" : "a.example", active: false, signedIn: true, waiting: 0, ...r });

function serve(rows: Row[], extra: Record<string, unknown> = {}, outbox: unknown[] = []) {
  api.on("POST /app/session/list", () => ({
    json: { accounts: rows.map(row), current: A, servers: 1, maxServers: 3, managed: false, offline: false, switchWithOutbox: true, ...extra },
  }));
  api.on("POST /app/status", { json: { version: "9.8.7", platform: "linux", online: true, outbox } });
}

async function open() {
  page = mount(<AccountsPage />);
  await until(() => expect($("[data-qm-accounts]") ?? $("[data-qm-accounts-address]")).not.toBeNull());
}

const errorText = () => $("[data-qm-accounts-error]")?.textContent ?? "";
const entryOf = (user: string) => $(`[data-qm-account="${user}"]`);

/** Opens an entry's menu as a mouse press does. */
async function openMenu(user: string): Promise<HTMLElement> {
  const trigger = entryOf(user)?.querySelector("[data-qm-account-menu]") as HTMLElement;
  act(() => void trigger.dispatchEvent(new PointerEvent("pointerdown", { bubbles: true, button: 0, ctrlKey: false, pointerType: "mouse" })));
  await until(() => expect($(`[data-qm-account-menu-for="${user}"]`)).not.toBeNull());
  return $(`[data-qm-account-menu-for="${user}"]`) as HTMLElement;
}

async function menuItem(user: string, item: "signout" | "forget") {
  click((await openMenu(user)).querySelector(`[data-qm-account-${item}]`));
}

describe("list", () => {
  it("shows state, host across servers and waiting mails, and remembers signed-in users", async () => {
    serve([{ user: "anna@a.example", active: true }, { user: "bert@b.example", server: B, waiting: 2 }, { user: "old@a.example", signedIn: false }]);
    await open();
    const states = [...document.querySelectorAll("[data-qm-account]")].map((e) => [
      e.getAttribute("data-qm-account"),
      e.querySelector("[data-qm-account-state]")?.textContent,
    ]);
    expect(states).toEqual([
      ["anna@a.example", "Angemeldet · a.example"],
      ["bert@b.example", "Angemeldet · b.example"],
      ["old@a.example", "Abgemeldet · a.example"],
    ]);
    expect(entryOf("bert@b.example")?.querySelector("[data-qm-account-waiting]")?.textContent).toBe("2 Mails warten");
    expect(knownAccounts().map((k) => k.user).sort()).toEqual(["anna@a.example", "bert@b.example"]);
    expect($("[data-qm-back-mail]")).not.toBeNull();
  });

  it("shows the brand logo for light and dark themes", async () => {
    serve([{ user: "anna@a.example", active: true }]);
    await open();
    expect($("main img.qm-logo-hell")?.getAttribute("src")).toBe("/logo.svg");
    expect($("main img.qm-logo-dunkel")?.getAttribute("src")).toBe("/logo-white.svg");
  });

  it("an entry's menu takes the focus, moves with the arrow keys and closes on Escape without leaving the page", async () => {
    serve([{ user: "anna@a.example", active: true }, { user: "bert@a.example" }]);
    await open();
    const menu = await openMenu("bert@a.example");
    expect(menu.getAttribute("role")).toBe("menu");
    await until(() => expect(menu.contains(document.activeElement)).toBe(true));
    const key = (k: string) => act(() => void document.activeElement!.dispatchEvent(new KeyboardEvent("keydown", { key: k, bubbles: true })));
    key("ArrowDown");
    await until(() => expect(document.activeElement?.hasAttribute("data-qm-account-signout")).toBe(true));
    key("ArrowDown");
    await until(() => expect(document.activeElement?.hasAttribute("data-qm-account-forget")).toBe(true));
    key("Escape");
    await until(() => expect($('[data-qm-account-menu-for="bert@a.example"]')).toBeNull());
    expect(window.location.pathname).toBe("/konten");
  });

  it("goes straight to the address step when nothing is known", async () => {
    serve([]);
    await open();
    expect($("[data-qm-accounts-address]")).not.toBeNull();
    expect($("[data-qm-accounts-back]")).toBeNull();
  });

  it("falls back to the server's account list without a native answer", async () => {
    api.on("GET /api/session/accounts", { json: { active: "anna@x.example", others: ["bert@x.example"], max: 4 } });
    await open();
    expect([...document.querySelectorAll("[data-qm-account]")].map((e) => e.getAttribute("data-qm-account"))).toEqual(["anna@x.example", "bert@x.example"]);
    expect(api.calls("GET /api/session/accounts")[0].headers["cache-control"]).toBe("no-cache");
  });

  it("refuses another account when four are signed in, without asking the native side", async () => {
    serve([{ user: "a@a.example", active: true }, { user: "b@a.example" }, { user: "c@a.example" }, { user: "d@a.example" }]);
    await open();
    click($("[data-qm-use-other]"));
    expect(errorText()).toBe(t.errors.too_many_accounts);
    expect($("[data-qm-accounts-address]")).toBeNull();
    expect(api.calls("POST /app/session/add")).toHaveLength(0);
  });
});

describe("switching", () => {
  it.each([
    ["ok", "", "/konten", ["/mail"]],
    ["outbox", t.outboxFirst, "/konten", []],
    ["managed", t.managedServer, "/konten", []],
    ["unreachable", t.errors.unavailable, "/konten", []],
    ["signin", "", "/konten", ["/login"]],
  ])("activation answered %s", async (status, error, path, navigated) => {
    serve([{ user: "anna@a.example", active: true }, { user: "bert@b.example", server: B }]);
    api.on("POST /app/session/activate", { json: { status } });
    api.on("POST /app/session/add", { json: { status: "ok" } });
    await open();
    click(entryOf("bert@b.example")?.querySelector("[data-qm-account-choose]"));
    await until(() => expect(api.calls("POST /app/session/activate")).toHaveLength(1));
    expect(api.bodyOf("POST /app/session/activate")).toEqual({ server: B, user: "bert@b.example" });
    await until(() => expect(errorText()).toBe(error));
    await until(() => expect(window.location.pathname).toBe(path));
    await until(() => expect(assigned).toEqual(navigated));
    if (status === "signin") expect(api.bodyOf("POST /app/session/add")).toEqual({ email: "bert@b.example", server: B });
  });

  it("a known account on a fourth server is refused by the native side", async () => {
    serve([{ user: "anna@a.example", active: true }]);
    api.on("POST /app/server/find", { json: { cloud: false, host: "d.example", server: "https://d.example/", status: "found" } });
    api.on("POST /app/session/add", { json: { status: "servers" } });
    await open();
    click($("[data-qm-use-other]"));
    typeInto($("#qm-accounts-email"), "neu@d.example");
    submit($("#qm-accounts-email"));
    await until(() => expect(errorText()).toBe(t.tooManyServers));
    expect(api.bodyOf("POST /app/session/add")).toEqual({ email: "neu@d.example", server: "https://d.example/" });
    expect(assigned).toEqual([]);
  });

  it("an unknown address falls back to a signed-in server of the same domain", async () => {
    serve([{ user: "anna@firma.example", active: true }]);
    api.on("POST /app/server/find", { json: { reason: "none", status: "none" } });
    api.on("POST /app/session/add", { json: { status: "ok" } });
    await open();
    click($("[data-qm-use-other]"));
    typeInto($("#qm-accounts-email"), "bert@firma.example");
    submit($("#qm-accounts-email"));
    await until(() => expect(assigned).toEqual(["/login"]));
    expect(api.bodyOf("POST /app/session/add")).toEqual({ email: "bert@firma.example", server: A });
  });

  it("an address known nowhere points to other providers when the policy allows them", async () => {
    serve([{ user: "anna@a.example", active: true }]);
    api.on("POST /app/server/find", { json: { reason: "none", status: "none" } });
    api.on("POST /api/workspace", { json: { privateAccounts: true } });
    api.on("POST /app/accounts/list", { json: { accounts: [], blocked: false, signIn: {} } });
    await open();
    click($("[data-qm-use-other]"));
    typeInto($("#qm-accounts-email"), "x@privat.example");
    submit($("#qm-accounts-email"));
    await until(() => expect(errorText()).toBe(`${t.elsewhere} ${t.otherProvidersApp}`));
    expect(api.bodyOf("POST /api/workspace")).toEqual({ op: "app.policy", data: {} });
  });
});

describe("signing out and forgetting", () => {
  it("refuses to sign out the active account while a failed mail waits", async () => {
    serve([{ user: "anna@a.example", active: true }], {}, [{ id: "1", error: "Zeitueberschreitung" }]);
    await open();
    await menuItem("anna@a.example", "signout");
    expect(errorText()).toBe(t.outboxFirst);
    expect(api.calls("POST /api/logout")).toHaveLength(0);
  });

  it("signs out an account of a resting server through the native side", async () => {
    serve([{ user: "anna@a.example", active: true }, { user: "bert@b.example", server: B }]);
    api.on("POST /app/session/signout", { json: { status: "outbox" } });
    await open();
    await menuItem("bert@b.example", "signout");
    await until(() => expect(errorText()).toBe(t.waitingSignOut));
    expect(api.bodyOf("POST /app/session/signout")).toEqual({ server: B, user: "bert@b.example" });
    // the list is read again afterwards
    await until(() => expect(api.calls("POST /app/status")).toHaveLength(2));
  });

  it("signs out a further account of the current server at the server", async () => {
    serve([{ user: "anna@a.example", active: true }, { user: "bert@a.example" }]);
    api.on("POST /api/session/accounts", { json: {} });
    await open();
    await menuItem("bert@a.example", "signout");
    await until(() => expect(api.calls("POST /api/session/accounts")).toHaveLength(1));
    expect(api.bodyOf("POST /api/session/accounts")).toEqual({ user: "bert@a.example" });
  });

  it("refuses to forget an account with waiting mails", async () => {
    serve([{ user: "anna@a.example", active: true }, { user: "old@a.example", signedIn: false, waiting: 1 }]);
    await open();
    await menuItem("old@a.example", "forget");
    expect(errorText()).toBe(t.waitingSignOut);
    expect(api.calls("POST /app/session/forget")).toHaveLength(0);
  });

  it("forgets a signed-out account: native data, known list, preferences and signature copy", async () => {
    let rows: Row[] = [{ user: "anna@a.example", active: true }, { user: "old@a.example", signedIn: false }];
    serve(rows);
    api.on("POST /app/session/list", () => ({ json: { accounts: rows.map(row), current: A, managed: false, offline: false, switchWithOutbox: true } }));
    api.on("POST /app/session/forget", () => {
      rows = rows.slice(0, 1);
      return { json: { ok: true } };
    });
    localStorage.setItem(LOCAL.knownAccounts, JSON.stringify([{ user: "old@a.example", name: "Alt" }]));
    localStorage.setItem(LOCAL.userPrefs("old@a.example"), "{}");
    localStorage.setItem(LOCAL.signatures("old@a.example"), "[]");
    await open();
    await menuItem("old@a.example", "forget");
    await until(() => expect(entryOf("old@a.example")).toBeNull());
    expect(api.bodyOf("POST /app/session/forget")).toEqual({ server: A, user: "old@a.example" });
    expect(knownAccounts().map((k) => k.user)).toEqual(["anna@a.example"]);
    expect(localStorage.getItem(LOCAL.userPrefs("old@a.example"))).toBeNull();
    expect(localStorage.getItem(LOCAL.signatures("old@a.example"))).toBeNull();
  });
});

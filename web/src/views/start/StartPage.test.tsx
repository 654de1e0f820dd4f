import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { LOCAL } from "../../lib/storage-keys";
import { $, buttonWithText, click, mount, recordAssigned, submit, typeInto, type Mounted } from "../../test/dom";
import { movePage, setUpLocalApi, until } from "../../test/local-api";
import { de } from "../../lib/texts/de";
import { StartPage } from "./StartPage";

// The start page runs against a real HTTP server playing the local commands.

const t = de.desktop.start;
const api = setUpLocalApi();
let page: Mounted | undefined;
const assigned = recordAssigned();

const SERVER_INFO = {
  configured: false,
  server: "",
  host: "",
  managed: false,
  productLink: true,
  local: false,
  localOffered: true,
  localMailboxes: 0,
};

beforeEach(() => {
  localStorage.clear();
  movePage(`${api.origin}/start`);
});
afterEach(() => {
  page?.unmount();
  page = undefined;
  vi.restoreAllMocks();
});

const step = () => $("[data-qm-app-start]")?.getAttribute("data-qm-app-start");
const errorText = () => $("[data-qm-start-error]")?.textContent ?? "";

async function open(info: Record<string, unknown> = {}) {
  api.on("POST /app/server", { json: { ...SERVER_INFO, ...info } });
  page = mount(<StartPage />);
  await until(() => expect($('[data-qm-start-ready="1"]')).not.toBeNull());
}

async function searchFor(address: string) {
  typeInto($("#qm-start-email"), address);
  submit($("#qm-start-email"));
  await until(() => expect(api.calls("POST /app/server/find").length).toBeGreaterThan(0));
}

describe("first view", () => {
  it("focuses the address field and shows the logo for light and dark themes", async () => {
    await open();
    expect(document.activeElement?.id).toBe("qm-start-email");
    expect($("main img.qm-logo-hell")?.getAttribute("src")).toBe("/logo.svg");
    expect($("main img.qm-logo-dunkel")?.getAttribute("src")).toBe("/logo-white.svg");
  });
});

describe("search by address", () => {
  it("offers to connect a mailbox, without an error text, when no server exists", async () => {
    api.on("POST /app/server/find", { json: { reason: "none", status: "none" } });
    await open();
    await searchFor("  anna@privat.example ");
    expect(api.bodyOf("POST /app/server/find")).toEqual({ email: "anna@privat.example" });
    await until(() => expect($("[data-qm-start-propose]")).not.toBeNull());
    expect(errorText()).toBe("");
    expect(step()).toBe("email");
    expect(buttonWithText(t.searchAgain)).toBeDefined();
    expect($("[data-qm-start-mailbox]")).toBeNull();
    click($("[data-qm-start-propose-connect]"));
    await until(() => expect($("[data-qm-start-mailbox-dialog] [data-qm-ext-providers]")).not.toBeNull());
  });

  it("shows the throttled text without a proposal and moves on to typing the server", async () => {
    api.on("POST /app/server/find", { json: { reason: "throttled", status: "none" } });
    await open();
    await searchFor("anna@firma.example");
    await until(() => expect(step()).toBe("manual"));
    expect(errorText()).toBe(t.throttled);
    expect($("[data-qm-start-propose]")).toBeNull();
  });

  it("uses a hosted server at once, notes the terms and opens the sign-in page", async () => {
    api.on("POST /app/server/find", { json: { cloud: true, host: "cloud.example", server: "https://cloud.example/", status: "found" } });
    api.on("POST /app/server/use", { json: { status: "ok" } });
    await open();
    expect($("[data-qm-start-terms]")).not.toBeNull();
    await searchFor("anna@firma.example");
    await until(() => expect(assigned).toEqual(["/login"]));
    expect(api.bodyOf("POST /app/server/use")).toEqual({ server: "https://cloud.example/", email: "anna@firma.example", confirmOutbox: false });
    expect(localStorage.getItem(LOCAL.termsNoted)).toBe("1");
    expect($("[data-qm-start-terms]")).toBeNull();
  });

  it("asks to confirm a company server, then asks again when mails wait in the outbox", async () => {
    api.on("POST /app/server/find", { json: { cloud: false, host: "mail.firma.example", server: "https://mail.firma.example/", status: "found" } });
    api.on("POST /app/server/use", (seen) =>
      JSON.parse(seen.body).confirmOutbox ? { json: { status: "ok" } } : { json: { count: 2, status: "outbox" } },
    );
    await open({ configured: true, server: "https://alt.example/", host: "alt.example", localOffered: false });
    await searchFor("anna@firma.example");
    await until(() => expect(step()).toBe("confirm"));
    expect($("[data-qm-start-host]")?.textContent).toBe("mail.firma.example");
    click($("[data-qm-start-confirm]"));
    await until(() => expect(step()).toBe("outbox"));
    expect($("[data-qm-start-outbox]")?.textContent).toBe("Wartende Mails: 2. Sie gehen beim Wechsel des Servers verloren.");
    click($("[data-qm-start-outbox-continue]"));
    await until(() => expect(assigned).toEqual(["/login"]));
    expect(api.bodyOf("POST /app/server/use", 1).confirmOutbox).toBe(true);
  });

  it("cancelling the outbox step returns to the mail without changing the server", async () => {
    api.on("POST /app/server/find", { json: { cloud: false, host: "b.example", server: "https://b.example/", status: "found" } });
    api.on("POST /app/server/use", { json: { count: 1, status: "outbox" } });
    await open({ configured: true, server: "https://a.example/", host: "a.example" });
    await searchFor("x@b.example");
    await until(() => expect(step()).toBe("confirm"));
    click($("[data-qm-start-confirm]"));
    await until(() => expect(step()).toBe("outbox"));
    click($("[data-qm-start-outbox-cancel]"));
    expect(window.location.pathname).toBe("/mail");
    expect(api.calls("POST /app/server/use")).toHaveLength(1);
  });

  it("a refused server keeps the step and shows the host as unreachable", async () => {
    api.on("POST /app/server/find", { json: { cloud: false, host: "b.example", server: "https://b.example/", status: "found" } });
    api.on("POST /app/server/use", { json: { status: "invalid" } });
    await open();
    await searchFor("x@b.example");
    await until(() => expect(step()).toBe("confirm"));
    click($("[data-qm-start-confirm]"));
    await until(() => expect(errorText()).toBe("b.example ist nicht erreichbar."));
    expect(step()).toBe("confirm");
    expect(assigned).toEqual([]);
  });
});

describe("typing the server", () => {
  it("shows a foreign host and prefills the mailbox form with it, without the port", async () => {
    api.on("POST /app/server/check", { json: { host: "imap.web.example:993", status: "too_old" } });
    api.on("POST /app/accounts/list", { json: { accounts: [], signIn: { google: false, microsoft: false }, blocked: false } });
    await open();
    click($("[data-qm-start-manual]"));
    typeInto($("#qm-start-server"), "imap.web.example:993");
    submit($("#qm-start-server"));
    await until(() => expect($("[data-qm-start-foreign]")).not.toBeNull());
    expect(api.bodyOf("POST /app/server/check")).toEqual({ server: "imap.web.example:993" });
    expect(errorText()).toBe("");
    click($("[data-qm-start-foreign-connect]"));
    await until(() => expect($('[data-qm-ext-form="other"]')).not.toBeNull());
    expect(($("#qm-ext-imap") as HTMLInputElement).value).toBe("imap.web.example");
  });

  it("no answer at all reads as unreachable, naming the typed server", async () => {
    await open();
    click($("[data-qm-start-manual]"));
    typeInto($("#qm-start-server"), "x");
    submit($("#qm-start-server"));
    await until(() => expect(errorText()).toBe("x ist nicht erreichbar."));
  });

  it("no answer to a search names the typed address", async () => {
    api.on("POST /app/server/find", { status: 500, json: {} });
    await open();
    await searchFor("anna@firma.example");
    await until(() => expect(errorText()).toBe("anna@firma.example ist nicht erreichbar."));
  });
});

describe("device-only mode and the last server", () => {
  it("offers to go on with waiting mailboxes and enters device-only mode", async () => {
    api.on("POST /app/local/use", { json: { status: "ok" } });
    await open({ localMailboxes: 2 });
    await until(() => expect($("[data-qm-start-local-waiting]")?.textContent).toBe("2 Postfächer warten auf diesem Gerät."));
    click($("[data-qm-start-local]"));
    await until(() => expect(window.location.pathname).toBe("/mail"));
  });

  it("stays without a message when device-only mode is refused", async () => {
    api.on("POST /app/local/use", { json: { status: "unavailable" } });
    await open({ localMailboxes: 1 });
    await until(() => expect($("[data-qm-start-local]")).not.toBeNull());
    click($("[data-qm-start-local]"));
    await until(() => expect(api.calls("POST /app/local/use")).toHaveLength(1));
    expect(window.location.pathname).toBe("/start");
    expect(errorText()).toBe("");
  });

  it.each([
    [false, "/mail"],
    [true, "/login"],
  ])("signs in on the last server (device-only %s) on %s", async (local, target) => {
    api.on("POST /app/server/use", { json: { status: "ok" } });
    await open({ configured: true, server: "https://last.example/", host: "last.example", local });
    await until(() => expect($("[data-qm-start-last]")).not.toBeNull());
    click($("[data-qm-start-last]"));
    await until(() => expect(api.calls("POST /app/server/use")).toHaveLength(1));
    expect(api.bodyOf("POST /app/server/use").server).toBe("https://last.example/");
    if (target === "/login") await until(() => expect(assigned).toEqual(["/login"]));
    else await until(() => expect(window.location.pathname).toBe("/mail"));
  });

  it("a connected mailbox notes the terms and opens the mail view", async () => {
    api.on("POST /app/accounts/list", { json: { accounts: [], blocked: false, signIn: { google: false, microsoft: false } } });
    api.on("POST /app/accounts/add", { json: { ok: true, id: "ext:1", local: true } });
    await open();
    click($("[data-qm-start-mailbox]"));
    await until(() => expect($('[data-qm-ext-provider="gmx"]')).not.toBeNull());
    click($('[data-qm-ext-provider="gmx"]'));
    typeInto($("#qm-ext-email"), "a@gmx.example");
    typeInto($("#qm-ext-password"), "geheim");
    submit($("#qm-ext-password"));
    await until(() => expect(window.location.pathname).toBe("/mail"));
    expect(localStorage.getItem(LOCAL.termsNoted)).toBe("1");
  });

  it("keeps the terms note away once noted", async () => {
    localStorage.setItem(LOCAL.termsNoted, "1");
    await open();
    expect($("[data-qm-start-terms]")).toBeNull();
  });

  it("opens the maker's pages through the native side", async () => {
    api.on("POST /app/open-link", { json: { ok: true } });
    await open();
    await until(() => expect($("[data-qm-start-product]")).not.toBeNull());
    click($("[data-qm-start-product]"));
    click(buttonWithText("AGB"));
    await until(() => expect(api.calls("POST /app/open-link")).toHaveLength(2));
    expect(api.calls("POST /app/open-link").map((c) => JSON.parse(c.body).url)).toEqual([
      "https://quelmar.example/mail",
      "https://quelmar.example/agb",
    ]);
  });
});

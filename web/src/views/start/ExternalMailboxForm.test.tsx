import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { windowNavigation } from "../../lib/router";
import { de } from "../../lib/texts/de";
import { $, click, mount, submit, typeInto, type Mounted } from "../../test/dom";
import { movePage, setUpLocalApi, until } from "../../test/local-api";
import { ExternalMailboxForm, mailboxErrorText } from "./ExternalMailboxForm";

const t = de.settings.addAccount;
const api = setUpLocalApi();
let page: Mounted | undefined;
let reloads: number;

beforeEach(() => {
  reloads = 0;
  vi.spyOn(windowNavigation, "reload").mockImplementation(() => void reloads++);
  movePage(`${api.origin}/start`);
});
afterEach(() => {
  page?.unmount();
  page = undefined;
  vi.restoreAllMocks();
});

const tiles = () => [...document.querySelectorAll("[data-qm-ext-provider]")].map((b) => b.getAttribute("data-qm-ext-provider"));
const label = (id: string) => document.querySelector(`label[for="${id}"]`)?.firstChild?.textContent;

async function open(signIn: { microsoft: boolean; google: boolean }, props: Parameters<typeof ExternalMailboxForm>[0] = {}) {
  api.on("POST /app/accounts/list", { json: { accounts: [], blocked: false, signIn } });
  page = mount(<ExternalMailboxForm {...props} />);
  await until(() => expect(api.calls("POST /app/accounts/list")).toHaveLength(1));
}

describe("provider grid", () => {
  it("leaves out Microsoft without browser sign-in; Google then asks for an app password", async () => {
    await open({ microsoft: false, google: false });
    expect(tiles()).toEqual(["google", "icloud", "ionos", "strato", "gmx", "webde", "other"]);
    click($('[data-qm-ext-provider="google"]'));
    expect($('[data-qm-ext-form="google"]')).not.toBeNull();
    expect(label("qm-ext-password")).toBe(t.appPassword);
    expect($("#qm-ext-imap")).toBeNull();
  });

  it("signs in through the browser where it is offered", async () => {
    let release: () => void = () => undefined;
    api.on("POST /app/accounts/sign-in", () => new Promise((resolve) => (release = () => resolve({ json: { ok: false, error: "sign_in" } }))));
    await open({ microsoft: true, google: true });
    await until(() => expect(tiles()[0]).toBe("microsoft"));
    click($('[data-qm-ext-provider="microsoft"]'));
    await until(() => expect(api.calls("POST /app/accounts/sign-in")).toHaveLength(1));
    expect(api.bodyOf("POST /app/accounts/sign-in")).toEqual({ kind: "microsoft" });
    expect($("[data-qm-ext-waiting]")?.textContent).toBe(t.browserWaiting);
    release();
    await until(() => expect($("[data-qm-ext-error]")?.textContent).toBe(t.errorSignIn));
    expect($("[data-qm-ext-waiting]")).toBeNull();
  });
});

describe("adding a mailbox", () => {
  it("sends the other provider's hosts trimmed, leaves out an empty SMTP host, and hands over", async () => {
    api.on("POST /app/accounts/add", { json: { ok: true, id: "ext:1", local: true } });
    const added = vi.fn();
    await open({ microsoft: false, google: false }, { initialEmail: "a@web.example", initialServer: "imap.web.example", onAdded: added });
    expect($('[data-qm-ext-form="other"]')).not.toBeNull();
    expect(label("qm-ext-password")).toBe(t.password);
    typeInto($("#qm-ext-password"), "geheim");
    typeInto($("#qm-ext-imap"), "  imap.web.example ");
    submit($("#qm-ext-password"));
    await until(() => expect(added).toHaveBeenCalledOnce());
    expect(api.bodyOf("POST /app/accounts/add")).toEqual({
      kind: "other",
      email: "a@web.example",
      password: "geheim",
      imapHost: "imap.web.example",
    });
    expect(reloads).toBe(0);
  });

  it("reloads the page without a handler, and shows a refusal otherwise", async () => {
    api.on("POST /app/accounts/add", (seen) =>
      JSON.parse(seen.body).password === "falsch" ? { json: { ok: false, error: "login" } } : { json: { ok: true, id: "ext:2", local: false } },
    );
    await open({ microsoft: false, google: false });
    click($('[data-qm-ext-provider="gmx"]'));
    typeInto($("#qm-ext-email"), " b@gmx.example ");
    typeInto($("#qm-ext-password"), "falsch");
    submit($("#qm-ext-password"));
    await until(() => expect($("[data-qm-ext-error]")?.textContent).toBe(t.errorLogin));
    typeInto($("#qm-ext-password"), "richtig");
    submit($("#qm-ext-password"));
    await until(() => expect(reloads).toBe(1));
    expect(api.bodyOf("POST /app/accounts/add", 1)).toEqual({ kind: "gmx", email: "b@gmx.example", password: "richtig" });
  });
});

it.each([
  ["login", "add", t.errorLogin],
  ["unreachable", "add", t.errorUnreachable],
  ["fields", "add", t.errorFields],
  ["sign_in", "add", t.errorSignIn],
  ["no_account", "sign-in", t.errorNoAccount],
  ["duplicate", "add", t.errorDuplicate],
  ["duplicate", "sign-in", t.errorDuplicate],
  ["blocked", "add", t.errorBlocked],
  [undefined, "add", t.errorUnreachable],
  ["odd", "sign-in", t.errorSignIn],
] as const)("error %s after %s", (error, after, text) => {
  expect(mailboxErrorText(de, error, after)).toBe(text);
});

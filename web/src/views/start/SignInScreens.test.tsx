import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { de } from "../../lib/texts/de";
import { $, click, mount, recordAssigned, submit, typeInto, type Mounted } from "../../test/dom";
import { movePage, setUpLocalApi, until } from "../../test/local-api";
import { groupSecret, MfaRequiredScreen, PasswordExpiredScreen, securityErrorText } from "./SignInScreens";

const s = de.security;
const api = setUpLocalApi();
let page: Mounted | undefined;
const assigned = recordAssigned();

beforeEach(() => {
  movePage(`${api.origin}/mail`);
});
afterEach(() => {
  page?.unmount();
  page = undefined;
  vi.restoreAllMocks();
});

const errorText = () => $("[data-qm-security-error]")?.textContent ?? "";
const label = (id: string) => document.querySelector(`label[for="${id}"]`)?.firstChild?.textContent;

function fillPassword(current: string, next: string, repeat = next) {
  typeInto($("#qm-pw-current"), current);
  typeInto($("#qm-pw-next"), next);
  typeInto($("#qm-pw-repeat"), repeat);
  submit($("#qm-pw-current"));
}

describe("password-expired screen", () => {
  it("asks for the code when two-factor sign-in is on and sends it with the passwords", async () => {
    api.on("GET /api/security", { json: { mfaEnabled: true } });
    api.on("POST /api/security/password", { json: {} });
    page = mount(<PasswordExpiredScreen user="anna@firma.example" minLength={14} temporary={false} />);
    expect($("[role=status]")).not.toBeNull();
    await until(() => expect($("#qm-pw-otp")).not.toBeNull());
    expect(api.calls("GET /api/security")[0].headers["cache-control"]).toBe("no-cache");
    expect($("[data-qm-password-min]")?.textContent).toBe("Ihre Firma verlangt mindestens 14 Zeichen.");
    typeInto($("#qm-pw-otp"), "12a3 456");
    fillPassword("alt", "neues-Kennwort-1");
    await until(() => expect(assigned).toEqual(["/mail"]));
    expect(api.bodyOf("POST /api/security/password")).toEqual({ current: "alt", next: "neues-Kennwort-1", otp: "123456" });
  });

  it("refuses a differing repetition without a call and shows a refusal with its problem", async () => {
    api.on("GET /api/security", { status: 500, json: {} });
    api.on("POST /api/security/password", { status: 400, json: { error: "weak_password", problem: "too_simple" } });
    page = mount(<PasswordExpiredScreen user="a@b.example" minLength={12} temporary />);
    await until(() => expect($("#qm-pw-current")).not.toBeNull());
    expect($("#qm-pw-otp")).toBeNull();
    expect($("[data-qm-password-min]")).toBeNull();
    expect($("h1")?.textContent).toBe(de.passwordExpired.temporaryTitle);
    expect(label("qm-pw-current")).toBe(de.passwordExpired.temporaryCurrent);
    fillPassword("vorläufig", "eins", "zwei");
    expect(errorText()).toBe(s.errors.mismatch);
    expect(api.calls("POST /api/security/password")).toHaveLength(0);
    fillPassword("vorläufig", "einfach");
    await until(() => expect(errorText()).toBe("Das neue Kennwort ist zu schwach. Nutzen Sie drei Zeichenarten oder mindestens 16 Zeichen."));
    expect(assigned).toEqual([]);
  });

  it("signs out and opens the sign-in page when the server asks to sign in again", async () => {
    api.on("GET /api/security", { json: { mfaEnabled: false } });
    api.on("POST /api/security/password", { json: { signInAgain: true } });
    api.on("POST /api/logout", { status: 500, json: {} });
    page = mount(<PasswordExpiredScreen user="a@b.example" minLength={12} temporary={false} />);
    await until(() => expect($("#qm-pw-current")).not.toBeNull());
    fillPassword("alt", "neu-neu-neu-neu");
    await until(() => expect(assigned).toEqual(["/login?sso=signed_out"]));
    expect(api.calls("POST /api/logout")).toHaveLength(1);
  });
});

describe("two-factor set-up screen", () => {
  it("shows the key in groups, activates with code and password, and goes to the mail", async () => {
    api.on("POST /api/security/mfa", (seen) => {
      const b = JSON.parse(seen.body);
      if (b.action === "start") return { json: { svg: "<svg xmlns='http://www.w3.org/2000/svg'/>", secret: "ABCDEFGHIJKLMNOP" } };
      return b.code === "000000" ? { status: 400, json: { error: "code_invalid" } } : { json: {} };
    });
    page = mount(<MfaRequiredScreen user="anna@firma.example" />);
    expect($("[data-qm-signin-user]")?.textContent).toBe("anna@firma.example");
    click($("[data-qm-mfa-start]"));
    await until(() => expect($("[data-qm-mfa-secret]")?.textContent).toBe("ABCD EFGH IJKL MNOP"));
    const activate = $("[data-qm-mfa-confirm]") as HTMLButtonElement;
    typeInto($("#qm-mfa-code"), "00000");
    typeInto($("#qm-mfa-current"), "kennwort");
    expect(activate.disabled).toBe(true);
    typeInto($("#qm-mfa-code"), "000000");
    expect(activate.disabled).toBe(false);
    click(activate);
    await until(() => expect(errorText()).toBe(s.errors.code_invalid));
    typeInto($("#qm-mfa-code"), "123456");
    click(activate);
    await until(() => expect(assigned).toEqual(["/mail"]));
    expect(api.bodyOf("POST /api/security/mfa", 2)).toEqual({ action: "confirm", code: "123456", current: "kennwort" });
  });

  it("returns to the start when the set-up expired, and signs out on request", async () => {
    api.on("POST /api/security/mfa", (seen) =>
      JSON.parse(seen.body).action === "start" ? { json: { svg: "<svg/>", secret: "ABCD" } } : { status: 400, json: { error: "expired" } },
    );
    api.on("POST /api/logout", { json: {} });
    page = mount(<MfaRequiredScreen user="a@b.example" />);
    click($("[data-qm-mfa-start]"));
    await until(() => expect($("#qm-mfa-code")).not.toBeNull());
    typeInto($("#qm-mfa-code"), "123456");
    typeInto($("#qm-mfa-current"), "x");
    click($("[data-qm-mfa-confirm]"));
    await until(() => expect($("[data-qm-mfa-start]")).not.toBeNull());
    expect(errorText()).toBe(s.errors.expired);
    click($("[data-qm-signin-logout]"));
    await until(() => expect(assigned).toEqual(["/login?sso=signed_out"]));
  });
});

it.each([
  ["current_wrong", undefined, s.errors.current_wrong],
  ["weak_password", "too_short", "Das neue Kennwort ist zu schwach. Mindestens 12 Zeichen."],
  ["weak_password", "unbekannt", s.errors.weak_password],
  ["etwas", undefined, s.errors.failed],
  [undefined, undefined, s.errors.failed],
])("refusal %s with problem %s", (error, problem, text) => {
  expect(securityErrorText(de, error, problem)).toBe(text);
});

it("groups a set-up key in fours", () => {
  expect(groupSecret("ABCDEFGHIJ")).toBe("ABCD EFGH IJ");
  expect(groupSecret("JBSWY3DPEHPK3PXP")).toBe("JBSW Y3DP EHPK 3PXP");
});

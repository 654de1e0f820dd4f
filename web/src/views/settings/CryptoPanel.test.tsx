import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { $, click, mount, submit, typeInto, type Mounted } from "../../test/dom";
import { movePage, setUpLocalApi, until } from "../../test/local-api";
import { CryptoPanel } from "./CryptoPanel";

const api = setUpLocalApi();
let page: Mounted | undefined;

const FUTURE = Date.parse("2099-03-01T00:00:00Z") / 1000;
const CERT = { fingerprint: "f1", subject: "O=Firma,CN=Anna", email: "anna@example.org", validTo: FUTURE, kind: "smime", retired: false };

function serveStatus(reply: { status?: number; json?: unknown }) {
  api.on("POST /api/workspace", (s) => (JSON.parse(s.body).op === "sealpost.status" ? reply : { status: 404, json: { error: "not_found" } }));
}

function choose(name: string, content: string) {
  const input = $("[data-qm-cert-file]") as HTMLInputElement;
  Object.defineProperty(input, "files", { configurable: true, value: [new File([content], name)] });
  input.dispatchEvent(new Event("change", { bubbles: true }));
}

beforeEach(() => movePage(`${api.origin}/mail`));
afterEach(() => {
  page?.unmount();
  page = undefined;
});

describe("certificates and keys", () => {
  it("offers fetching as the main action while the server state is unavailable and no certificate is here", async () => {
    serveStatus({ status: 500, json: { error: "failed" } });
    let list: unknown[] = [];
    api.on("POST /app/certs/list", () => ({ json: { certificates: list } }));
    api.on("POST /app/certs/fetch", () => {
      list = [CERT];
      return { json: { ok: true, added: 1 } };
    });
    page = mount(<CryptoPanel />);
    await until(() => expect($("[data-qm-cert-fetch]")?.getAttribute("data-qm-cert-fetch")).toBe("main"));
    expect($("[data-qm-crypto-server]")?.textContent).toContain("Der Stand ließ sich gerade nicht abrufen.");
    click($("[data-qm-cert-fetch]"));
    await until(() => expect($("[data-qm-cert-fetch-result]")?.textContent).toBe("Das Zertifikat liegt jetzt auf diesem Gerät."));
    await until(() => expect($("[data-qm-device-cert='f1']")?.textContent).toContain("anna@example.org"));
    expect($("[data-qm-cert-fetch]")?.getAttribute("data-qm-cert-fetch")).toBe("");
  });

  it("offers no fetch without a server certificate, and lists retired entries and keys", async () => {
    serveStatus({ json: { certificate: null } });
    api.on("POST /app/certs/list", {
      json: { certificates: [{ ...CERT, retired: true }, { fingerprint: "k1", subject: "bea@example.org", email: "bea@example.org", validTo: 0, kind: "pgp" }] },
    });
    page = mount(<CryptoPanel />);
    await until(() => expect($("[data-qm-device-cert='k1']")).not.toBeNull());
    expect($("[data-qm-crypto-server]")?.textContent).toContain("Kein Zertifikat");
    expect($("[data-qm-cert-fetch]")).toBeNull();
    expect($("[data-qm-device-cert='f1']")?.textContent).toContain("Gesperrt. Nur noch zum Lesen alter Mails.");
    expect($("[data-qm-device-cert='k1']")?.textContent).toContain("PGP-Schlüssel");
  });

  it("sends KEY.ASC as text, keeps the file after a wrong password and clears the choice once it is taken", async () => {
    serveStatus({ json: { certificate: { subject: "CN=Anna", validTo: "2099-03-01" } } });
    let list: unknown[] = [];
    api.on("POST /app/certs/list", () => ({ json: { certificates: list } }));
    api.on("POST /app/certs/import", (s) => {
      const given = JSON.parse(s.body).password;
      if (given === "teil") return { json: { ok: false, error: "primary_missing" } };
      if (given !== "richtig") return { json: { ok: false, error: "password" } };
      list = [{ fingerprint: "k1", subject: "anna@example.org", email: "anna@example.org", validTo: 0, kind: "pgp" }];
      return { json: { ok: true } };
    });
    page = mount(<CryptoPanel />);
    await until(() => expect($("[data-qm-cert-choose]")).not.toBeNull());
    choose("KEY.ASC", "-----BEGIN PGP PRIVATE KEY BLOCK-----\n");
    await until(() => expect($("[data-qm-cert-file-name]")?.textContent).toBe("KEY.ASC"));
    // While a file is being chosen, adding it leads.
    expect($("[data-qm-cert-fetch]")?.getAttribute("data-qm-cert-fetch")).toBe("");
    typeInto($("[data-qm-cert-password]"), "falsch");
    submit($("[data-qm-cert-password]"));
    await until(() => expect($("[data-qm-cert-import-error]")?.textContent).toBe("Die Datei oder das Kennwort stimmt nicht."));
    expect($("[data-qm-cert-file-name]")?.textContent).toBe("KEY.ASC");
    expect(api.bodyOf("POST /app/certs/import")).toEqual({ asc: "-----BEGIN PGP PRIVATE KEY BLOCK-----\n", password: "falsch" });

    // A key whose primary part is missing says so, not that the password is wrong.
    typeInto($("[data-qm-cert-password]"), "teil");
    submit($("[data-qm-cert-password]"));
    await until(() => expect($("[data-qm-cert-import-error]")?.textContent).toBe("Die Datei enthält nur die Unterschlüssel, der Hauptschlüssel fehlt. Bitte exportieren Sie den vollständigen geheimen Schlüssel."));

    typeInto($("[data-qm-cert-password]"), "richtig");
    submit($("[data-qm-cert-password]"));
    await until(() => expect($("[data-qm-device-cert='k1']")).not.toBeNull());
    expect($("[data-qm-cert-file-name]")).toBeNull();
    expect($("[data-qm-cert-password]")).toBeNull();
  });
});

import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { forgetDesktopShell } from "../../../lib/bridge";
import { allowBusyMachine, movePage, setUpLocalApi } from "../../../test/local-api";
import type { OpenMail } from "../reading";
import { SecurityPanel, useProtectedMail } from "./SecurityView";

allowBusyMachine();
const api = setUpLocalApi();

function Harness({ mail, account = "a1", file = false }: { mail: OpenMail; account?: string | null; file?: boolean }) {
  const secured = useProtectedMail(mail, account, file);
  return <SecurityPanel mail={mail} view={secured.view} messageFile={file} onTrust={secured.trust} attachmentsLabel="Anhänge" />;
}

const mail = (id: string, type = "multipart/signed", extra: Partial<OpenMail> = {}): OpenMail =>
  ({
    id,
    threadId: "t",
    receivedAt: "2026-12-01T10:00:00Z",
    blobId: `blob-${id}`,
    from: [{ name: "Anna", email: "anna@example.org" }],
    bodyStructure: { type },
    ...extra,
  }) as OpenMail;

const untrusted = {
  signed: true,
  signatureUntrusted: true,
  untrustedReason: "unknownIssuer",
  certIssuer: "CN=Test CA",
  certValidFrom: 1_700_000_000,
  certValidTo: 1_800_000_000,
  signerEmail: "anna@example.org",
  text: "Hallo",
};
const line = () => document.querySelector("[data-qm-protected-line]");

beforeAll(() => movePage(`${api.origin}/mail`));
beforeEach(() => {
  forgetDesktopShell();
  api.on("POST /app/status", { json: { platform: "linux" } });
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("opening through the native side", () => {
  it("shows an unknown issuer, and trusting it opens the mail again", async () => {
    api.on("POST /app/smime/open", (seen) =>
      JSON.parse(seen.body).trust ? { json: { signed: true, signatureValid: true, signerEmail: "anna@example.org" } } : { json: untrusted },
    );
    render(<Harness mail={mail("m1", "Multipart/Signed")} />);
    await waitFor(() => expect(line()?.getAttribute("data-qm-protected-line")).toBe("untrusted"));
    expect(line()!.textContent).toBe("Signiert · Aussteller nicht geprüft");
    expect(api.bodyOf("POST /app/smime/open")).toEqual({ blobId: "blob-m1", accountId: "a1", from: "anna@example.org", trust: false });

    fireEvent.click(screen.getByText("Details zur Signatur"));
    expect(screen.getByText(/^Ausgestellt von „\u2068CN=Test CA\u2069“/)).toBeTruthy();
    expect(screen.getByText("Aussteller")).toBeTruthy();
    fireEvent.click(screen.getByText("Zertifikat vertrauen"));
    await waitFor(() => expect(line()?.textContent).toBe("Signiert von anna@example.org"));
    expect(api.bodyOf("POST /app/smime/open", 1).trust).toBe(true);
  });

  it("uses an answer only while its mail is still open", async () => {
    let release = () => undefined as void;
    const late = new Promise<void>((done) => (release = done));
    api.on("POST /app/smime/open", async (seen) => {
      if (JSON.parse(seen.body).blobId === "blob-m1") {
        await late;
        return { json: { encrypted: true } };
      }
      return { json: { error: "no_key" } };
    });
    const { rerender } = render(<Harness mail={mail("m1")} />);
    await waitFor(() => expect(api.calls("POST /app/smime/open")).toHaveLength(1));
    rerender(<Harness mail={mail("m2", "application/pkcs7-mime")} />);
    await waitFor(() => expect(line()?.getAttribute("data-qm-protected-line")).toBe("error"));
    release();
    await act(() => new Promise((done) => setTimeout(done, 200)));
    expect(line()!.getAttribute("data-qm-protected-line")).toBe("error");
    expect(line()!.getAttribute("role")).toBe("alert");
    expect(line()!.textContent).toBe("Für diese Mail liegt auf diesem Gerät kein passendes Zertifikat vor.");
  });

  it("opens a message file without account and never offers trust for it", async () => {
    api.on("POST /app/smime/open", { json: untrusted });
    render(<Harness mail={mail("datei:b", "multipart/signed", { "header:X-Quelmar-Device-Scan:asText": "none" })} account={null} file />);
    await waitFor(() => expect(line()?.getAttribute("data-qm-protected-line")).toBe("untrusted"));
    expect(api.bodyOf("POST /app/smime/open").accountId).toBeNull();
    fireEvent.click(screen.getByText("Details zur Signatur"));
    expect(screen.queryByText("Zertifikat vertrauen")).toBeNull();
    expect(document.querySelector("[data-qm-scan-warning]")).toBeNull();
  });

  it.each([
    ["a plain mail", "multipart/mixed", "linux"],
    ["a phone", "multipart/signed", "android"],
  ])("asks nothing for %s", async (_, type, platform) => {
    api.on("POST /app/status", { json: { platform } });
    api.on("POST /app/smime/open", { json: untrusted });
    render(<Harness mail={mail("m1", type, { "header:X-Quelmar-Device-Scan:asText": " none " })} />);
    await screen.findByText(/Brenlock konnte den Inhalt dieser verschlüsselten Mail nicht prüfen/);
    await act(() => new Promise((done) => setTimeout(done, 200)));
    expect(api.calls("POST /app/smime/open")).toHaveLength(0);
    expect(line()).toBeNull();
  });
});

describe("decrypted attachments", () => {
  it("are offered as application/octet-stream downloads whose address lives 30 s", async () => {
    api.on("POST /app/smime/open", { json: { encrypted: true, attachments: [{ name: "../seite.html", type: "text/html", base64: "PGI+eDwvYj4=" }] } });
    const made: Blob[] = [];
    const revoked: string[] = [];
    Object.assign(URL, {
      createObjectURL: (blob: Blob) => (made.push(blob), `blob:${api.origin}/a`),
      revokeObjectURL: (url: string) => revoked.push(url),
    });
    const clicked: HTMLAnchorElement[] = [];
    const take = (event: MouseEvent) => {
      if (event.target instanceof HTMLAnchorElement) {
        event.preventDefault();
        clicked.push(event.target);
      }
    };
    document.addEventListener("click", take, true);
    try {
      render(<Harness mail={mail("m1", "application/pkcs7-mime")} />);
      const button = await waitFor(() => {
        const found = document.querySelector<HTMLButtonElement>("[data-qm-protected-attachment]");
        if (!found) throw new Error("no attachment yet");
        return found;
      });
      vi.useFakeTimers();
      fireEvent.click(button);
      expect(made[0].type).toBe("application/octet-stream");
      expect(new TextDecoder().decode(await made[0].arrayBuffer())).toBe("<b>x</b>");
      expect(clicked[0].download).toBe(button.getAttribute("data-qm-protected-attachment"));
      expect(clicked[0].download).not.toContain("/");
      vi.advanceTimersByTime(29_000);
      expect(revoked).toEqual([]);
      vi.advanceTimersByTime(1_000);
      expect(revoked).toEqual([`blob:${api.origin}/a`]);
    } finally {
      document.removeEventListener("click", take, true);
    }
  });
});

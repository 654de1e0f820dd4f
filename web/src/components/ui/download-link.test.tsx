import { cleanup, render, screen } from "@testing-library/react";
import { afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { downloadFrom } from "../../lib/api";
import { movePage, setUpLocalApi, until, type Reply } from "../../test/local-api";
import { DownloadLink } from "./download-link";

const api = setUpLocalApi();

// jsdom has no object addresses: the files offered to the download handler
// are taken from the clicked links here.
let offered: { name: string; text: Promise<string>; type: string }[] = [];
const objects = new Map<string, Blob>();
function takeOffered(event: MouseEvent): void {
  const link = event.target instanceof HTMLAnchorElement ? event.target : null;
  if (!link?.href.startsWith("blob:")) return;
  event.preventDefault();
  const blob = objects.get(link.href)!;
  offered.push({ name: link.download, text: blob.text(), type: blob.type });
}

beforeAll(() => movePage(`${api.origin}/mail`));
beforeEach(() => {
  offered = [];
  objects.clear();
  Object.assign(URL, {
    createObjectURL: (blob: Blob) => {
      const address = `blob:${api.origin}/${objects.size}`;
      objects.set(address, blob);
      return address;
    },
    revokeObjectURL: () => undefined,
  });
  document.addEventListener("click", takeOffered, true);
});
afterEach(() => {
  document.removeEventListener("click", takeOffered, true);
  cleanup();
});

describe("downloadFrom", () => {
  const cases: { what: string; reply: Reply; saved: boolean }[] = [
    { what: "a file", reply: { text: "Inhalt", headers: { "content-type": "application/pdf" } }, saved: true },
    { what: "a blob the server does not have", reply: { status: 404, json: { error: "not_found" } }, saved: false },
    { what: "a failing server", reply: { status: 500, text: "kaputt" }, saved: false },
    { what: "a connection dropped before the answer", reply: "drop", saved: false },
  ];
  it.each(cases)("offers $what only when it arrived whole", async ({ reply, saved }) => {
    api.on("GET /api/blob/b1", reply);
    expect(await downloadFrom("/api/blob/b1?name=Rechnung.pdf", "Rechnung.pdf")).toBe(saved);
    expect(api.calls("GET /api/blob/b1")).toHaveLength(1);
    expect(offered.map((o) => o.name)).toEqual(saved ? ["Rechnung.pdf"] : []);
    if (saved) expect(await offered[0].text).toBe("Inhalt");
    // Saved untyped, so the bytes are never shown as a document of the page.
    if (saved) expect(offered[0].type).toBe("application/octet-stream");
  });
});

describe("DownloadLink", () => {
  it("stays a link with download and saves the fetched file when clicked", async () => {
    api.on("GET /api/blob/b2", { text: "Anhang" });
    render(
      <DownloadLink href="/api/blob/b2?name=x" name="Plan.txt">
        Plan
      </DownloadLink>,
    );
    const link = screen.getByText("Plan").closest("a")!;
    expect(link.getAttribute("href")).toBe("/api/blob/b2?name=x");
    expect(link.getAttribute("download")).toBe("Plan.txt");
    expect(link.dispatchEvent(new MouseEvent("click", { bubbles: true, cancelable: true }))).toBe(false);
    await until(() => expect(offered.map((o) => o.name)).toEqual(["Plan.txt"]));
    expect(await offered[0].text).toBe("Anhang");
    expect(api.calls("GET /api/blob/b2")[0].headers["x-quelmar-app"]).toBe("1");
  });
});

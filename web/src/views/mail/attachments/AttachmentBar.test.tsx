import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { allowBusyMachine, movePage, setUpLocalApi, until } from "../../../test/local-api";
import { AttachmentBar } from "./AttachmentBar";

allowBusyMachine();
const api = setUpLocalApi();

const parts = [
  { blobId: "b1", name: "Notiz.txt", type: "text/plain", size: 5, partId: "2" },
  { blobId: "b2", name: null, type: "message/rfc822", size: 100, partId: "3" },
  { blobId: "b3", name: "paket.zip", type: "application/zip", size: 7, partId: "4" },
  { blobId: "b4", name: "notiz.TXT", type: "text/plain", size: 2, partId: "5" },
];

let offered: string[] = [];
function takeOffered(event: MouseEvent): void {
  const link = event.target instanceof HTMLAnchorElement ? event.target : null;
  if (!link?.href.startsWith("blob:")) return;
  event.preventDefault();
  offered.push(link.download);
}

beforeAll(() => movePage(`${api.origin}/mail`));
beforeEach(() => {
  offered = [];
  Object.assign(URL, { createObjectURL: () => `blob:${api.origin}/x`, revokeObjectURL: () => undefined });
  document.addEventListener("click", takeOffered, true);
});
afterEach(() => {
  document.removeEventListener("click", takeOffered, true);
  cleanup();
  vi.restoreAllMocks();
});

const bar = (account: string | null = null) =>
  render(<AttachmentBar parts={parts} account={account} subject=" Angebot " date={new Date(2026, 11, 9)} label="Anhänge" />);
const chip = (name: string) => document.querySelector<HTMLAnchorElement>(`[data-qm-attachment='${name}']`)!;

describe("attachment bar", () => {
  it("shows three chips and the rest on demand, each titled with name and size", () => {
    bar();
    expect(document.querySelectorAll("[data-qm-attachment]")).toHaveLength(3);
    expect(chip("Ursprüngliche Nachricht.eml").title).toBe("Ursprüngliche Nachricht.eml · 100 B");
    fireEvent.click(screen.getByText("Alle 4 Anhänge anzeigen"));
    expect(document.querySelectorAll("[data-qm-attachment]")).toHaveLength(4);
    fireEvent.click(screen.getByText("Weniger anzeigen"));
    expect(document.querySelectorAll("[data-qm-attachment]")).toHaveLength(3);
  });

  it("opens an attached mail of the own account in a file window, never the blob", () => {
    const open = vi.spyOn(window, "open").mockReturnValue(null);
    bar();
    fireEvent.click(chip("Ursprüngliche Nachricht.eml"));
    expect(open).toHaveBeenCalledWith("/window/datei?blob=b2&name=Urspr%C3%BCngliche+Nachricht.eml", "_blank", "popup,width=960,height=780");
  });

  it("previews text in a labelled dialog and downloads what has no preview", async () => {
    api.on("GET /api/blob/b1", { text: "Hallo" });
    api.on("GET /api/blob/b3", { text: "PK" });
    bar("konto-2");
    fireEvent.click(chip("Notiz.txt"));
    const dialog = await screen.findByRole("dialog", { name: "Notiz.txt" });
    await until(() => expect(dialog.querySelector("[data-qm-preview-text]")?.textContent).toBe("Hallo"));
    fireEvent.keyDown(dialog, { key: "Escape" });
    await until(() => expect(screen.queryByRole("dialog")).toBeNull());
    fireEvent.click(chip("paket.zip"));
    await until(() => expect(offered).toEqual(["paket.zip"]));
    expect(api.calls("GET /api/blob/b3")[0].path).toContain("account=konto-2");
  });

  it("shows the failure text when a preview cannot be read", async () => {
    api.on("GET /api/blob/b1", { status: 500, text: "kaputt" });
    bar();
    fireEvent.click(chip("Notiz.txt"));
    expect(await screen.findByText("Die Vorschau konnte nicht geladen werden. Speichern geht trotzdem.")).toBeTruthy();
  });

  it("offers all as one ZIP named after the subject, or says that one could not be loaded", async () => {
    for (const p of parts) api.on(`GET /api/blob/${p.blobId}`, { text: p.blobId });
    bar();
    const zip = screen.getByText("Alle als ZIP herunterladen (114 B)");
    fireEvent.click(zip);
    await until(() => expect(offered).toEqual(["Angebot.zip"]));
    expect(api.seen.map((s) => s.path.split("?")[0])).toEqual(["/api/blob/b1", "/api/blob/b2", "/api/blob/b3", "/api/blob/b4"]);

    api.on("GET /api/blob/b3", { status: 404, json: { error: "not_found" } });
    fireEvent.click(zip);
    expect(await screen.findByText("Die Anhänge konnten nicht geladen werden.")).toBeTruthy();
    expect(offered).toEqual(["Angebot.zip"]);
  });
});

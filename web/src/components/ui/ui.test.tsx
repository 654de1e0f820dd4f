import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { BrandLogo, initialsOf, logoPictures, shadeOf } from "./avatar";
import { useConfirm, type ConfirmQuestion } from "./confirm";
import { Dialog } from "./dialog";
import { refuse, RefusalToasts, Toast } from "./toast";
import { placeTooltip, splitKeyHint, TooltipLayer } from "./tooltip-layer";
import { allowBusyMachine } from "../../test/local-api";

allowBusyMachine();

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("toast", () => {
  it("keeps only the newest toast and closes after 4 s, with an action after 8 s", () => {
    vi.useFakeTimers();
    const closed: string[] = [];
    const { rerender } = render(<Toast message="Eins" onClose={() => closed.push("eins")} />);
    expect(screen.getByText("Eins")).toBeTruthy();
    rerender(
      <>
        <Toast message="Eins" onClose={() => closed.push("eins")} />
        <Toast message="Zwei" action={{ label: "Rückgängig", run: () => closed.push("run") }} onClose={() => closed.push("zwei")} />
      </>,
    );
    expect(closed).toEqual(["eins"]);
    expect(screen.queryByText("Eins")).toBeNull();
    act(() => vi.advanceTimersByTime(4_500));
    expect(screen.getByText("Zwei")).toBeTruthy();
    act(() => vi.advanceTimersByTime(4_000));
    expect(screen.queryByText("Zwei")).toBeNull();
    expect(closed).toEqual(["eins", "zwei"]);
  });

  it("runs the action after closing", () => {
    const seen: string[] = [];
    render(<Toast message="Verschoben" action={{ label: "Rückgängig", run: () => seen.push("run") }} onClose={() => seen.push("close")} />);
    fireEvent.click(screen.getByText("Rückgängig"));
    expect(seen).toEqual(["close", "run"]);
    expect(screen.queryByText("Verschoben")).toBeNull();
  });

  it("a sticky toast is an alert that stays until its button is pressed", () => {
    vi.useFakeTimers();
    const onClose = vi.fn();
    render(<Toast message={"Zeile 1\nZeile 2"} tone="error" stayLabel="Schließen" onClose={onClose} />);
    act(() => vi.advanceTimersByTime(60_000));
    const alert = screen.getByRole("alert");
    expect(alert.textContent).toContain("Zeile 1\nZeile 2");
    expect(alert.getAttribute("data-qm-toast")).toBe("error");
    fireEvent.click(screen.getByText("Schließen"));
    expect(onClose).toHaveBeenCalledOnce();
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("collects refusals into one sticky toast and empties them on close", () => {
    render(<RefusalToasts />);
    act(() => {
      refuse("Nicht erlaubt");
      refuse("Auch nicht");
    });
    expect(screen.getByRole("alert").textContent).toContain("Nicht erlaubt\nAuch nicht");
    fireEvent.click(screen.getByText("Schließen"));
    expect(screen.queryByRole("alert")).toBeNull();
    act(() => refuse("Neu"));
    expect(screen.getByRole("alert").textContent).not.toContain("Nicht erlaubt");
  });
});

function Asker({ question, answers }: { question: ConfirmQuestion; answers: boolean[] }) {
  const [ask, element] = useConfirm();
  return (
    <>
      <button onClick={() => void ask(question).then((yes) => answers.push(yes))}>fragen</button>
      {element}
    </>
  );
}

describe("confirmation", () => {
  const base = { title: "Löschen?", text: "Die Mail wird gelöscht.", action: "Löschen" };
  it.each([
    ["the action button", (q: HTMLElement) => fireEvent.click(q.querySelector("button:nth-of-type(2)")!), [true]],
    ["cancel", () => fireEvent.click(screen.getByText("Abbrechen")), [false]],
    ["Escape", (q: HTMLElement) => fireEvent.keyDown(q, { key: "Escape" }), [false]],
  ] as const)("answers through %s", async (_, press, expected) => {
    const answers: boolean[] = [];
    render(<Asker question={base} answers={answers} />);
    fireEvent.click(screen.getByText("fragen"));
    const dialog = screen.getByRole("alertdialog");
    expect(dialog.textContent).toContain("Die Mail wird gelöscht.");
    await act(async () => press(dialog));
    expect(answers).toEqual(expected);
    expect(screen.queryByRole("alertdialog")).toBeNull();
  });

  it("with a second way out answers false and then runs it", async () => {
    const answers: boolean[] = [];
    const run = vi.fn();
    render(<Asker question={{ ...base, second: { label: "Entwurf behalten", run }, stay: "Bleiben" }} answers={answers} />);
    fireEvent.click(screen.getByText("fragen"));
    const dialog = screen.getByRole("alertdialog");
    expect(dialog.hasAttribute("data-qm-confirm-three")).toBe(true);
    expect(dialog.querySelector("[data-qm-confirm-stay]")?.textContent).toBe("Bleiben");
    await act(async () => fireEvent.click(screen.getByText("Entwurf behalten")));
    expect(answers).toEqual([false]);
    expect(run).toHaveBeenCalledOnce();
  });
});

function DialogHost({ onClose }: { onClose: () => void }) {
  const [open, setOpen] = useState(true);
  return (
    <Dialog
      open={open}
      onClose={() => {
        setOpen(false);
        onClose();
      }}
      title="Ordner anlegen"
      description="Name des neuen Ordners"
      footer={<button>OK</button>}
    >
      <button>vorher</button>
      <input aria-label="Name" disabled={false} />
    </Dialog>
  );
}

describe("dialog", () => {
  it("focuses the first field, is labelled, and closes by its close button and Escape", () => {
    const onClose = vi.fn();
    render(<DialogHost onClose={onClose} />);
    const dialog = screen.getByRole("dialog", { name: "Ordner anlegen" });
    expect(document.activeElement).toBe(screen.getByLabelText("Name"));
    expect(dialog.getAttribute("aria-describedby")).toBeTruthy();
    fireEvent.keyDown(dialog, { key: "Escape" });
    expect(onClose).toHaveBeenCalledOnce();
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("closes by the labelled close button", () => {
    const onClose = vi.fn();
    render(<DialogHost onClose={onClose} />);
    fireEvent.click(screen.getByRole("button", { name: "Schließen" }));
    expect(onClose).toHaveBeenCalledOnce();
  });
});

describe("tooltip layer", () => {
  it.each([
    ["Antworten (R)", { label: "Antworten", hint: "R" }],
    ["Suchen (Strg K)", { label: "Suchen", hint: "Strg K" }],
    ["Ordner (sehr lange Erklärung hier)", { label: "Ordner (sehr lange Erklärung hier)" }],
    ["Ohne Hinweis", { label: "Ohne Hinweis" }],
  ])("splits %j", (text, parts) => expect(splitKeyHint(text)).toEqual(parts));

  it.each([
    ["below, centred", { left: 100, top: 100, width: 40, height: 20 }, { left: 70, top: 128 }],
    ["above when it does not fit below", { left: 100, top: 570, width: 40, height: 20 }, { left: 70, top: 532 }],
    ["kept 8 px from the left edge", { left: 0, top: 100, width: 20, height: 20 }, { left: 8, top: 128 }],
    ["kept 8 px from the right edge", { left: 790, top: 100, width: 10, height: 20 }, { left: 692, top: 128 }],
  ])("places %s", (_, rect, spot) => {
    expect(placeTooltip(rect, { width: 100, height: 30 }, { width: 800, height: 600 })).toEqual(spot);
  });

  it("takes over the title, shows after 350 ms and hides on a key press", () => {
    vi.useFakeTimers();
    render(
      <>
        <TooltipLayer />
        <button title="Archivieren (E)">
          <svg />
        </button>
        <button title="Senden">Senden</button>
      </>,
    );
    const layer = document.querySelector<HTMLElement>(".qm-tooltip")!;
    expect(layer.getAttribute("role")).toBe("tooltip");
    const icon = document.querySelector<HTMLButtonElement>("button")!;
    fireEvent.pointerOver(icon, { pointerType: "mouse" });
    expect(icon.hasAttribute("title")).toBe(false);
    expect(icon.dataset.tt).toBe("Archivieren (E)");
    expect(icon.getAttribute("aria-label")).toBe("Archivieren (E)");
    act(() => vi.advanceTimersByTime(300));
    expect(layer.hidden).toBe(true);
    act(() => vi.advanceTimersByTime(60));
    expect(layer.hidden).toBe(false);
    expect(layer.textContent).toBe("Archivieren E");
    expect(layer.querySelector("kbd")?.textContent).toBe("E");
    fireEvent.keyDown(document.body, { key: "x" });
    expect(layer.hidden).toBe(true);

    const labelled = screen.getByText("Senden");
    fireEvent.pointerOver(labelled, { pointerType: "mouse" });
    act(() => vi.advanceTimersByTime(400));
    expect(layer.hidden).toBe(true);
  });
});

describe("avatar", () => {
  it.each([
    ["anna.berg@example.org", "AB"],
    ["Dr. Hans Peter Wolf", "HP"],
    ["prof dipl ing Eva Lind", "EL"],
    ["", "?"],
    ['"<>"', "?"],
    ["jörg", "J"],
    ["@example.org", "@O"],
  ])("initials of %j are %s", (name, initials) => expect(initialsOf(name)).toBe(initials));

  it("picks a stable shade from the lower-cased name", () => {
    expect(shadeOf("Anna")).toBe(shadeOf("anna"));
    // "ab": (97 * 31 + 98) mod 6
    expect(shadeOf("ab")).toBe((97 * 31 + 98) % 6);
  });

  it.each([
    ["default files", { "logo-on-light": "/logo.svg", "logo-on-dark": "/logo-white.svg" }, { light: "/logo.svg", dark: "/logo-white.svg" }],
    ["only the dark one is the tenant's", { "logo-on-light": "/logo.svg", "logo-on-dark": "/branding/d.png" }, { light: "/branding/d.png", dark: "/branding/d.png" }],
    ["only the light one is the tenant's", { "logo-on-light": "/branding/l.png", "logo-on-dark": "/logo-white.svg" }, { light: "/branding/l.png", dark: "/branding/l.png" }],
    ["both are the tenant's", { "logo-on-light": "/branding/l.png", "logo-on-dark": "/branding/d.png" }, { light: "/branding/l.png", dark: "/branding/d.png" }],
  ])("brand logo with %s", (_, assets, pictures) => {
    const full = { ...assets, icon: "/icon.svg" };
    expect(logoPictures(full)).toEqual(pictures);
    const { container } = render(<BrandLogo assets={full} alt="Marke" />);
    expect(container.querySelector(".qm-logo-hell")?.getAttribute("src")).toBe(pictures.light);
    expect(container.querySelector(".qm-logo-dunkel")?.getAttribute("src")).toBe(pictures.dark);
  });
});

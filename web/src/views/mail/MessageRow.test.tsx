import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, expect, it, vi } from "vitest";
import type { MailEntry } from "./list-engine";
import { ListRowView } from "./MessageRow";
import { MAIL_TEXTS } from "./texts";
import { shortWhen } from "./later/when";

afterEach(cleanup);

const row = (entry: MailEntry, onClick = vi.fn(), more: { plannedAt?: string; waiting?: boolean; onToggle?: (id: string) => void } = {}) => (
  <ListRowView
    row={{ key: entry.id, kind: "row", entry, pinned: false }}
    t={MAIL_TEXTS.de}
    sentLike={false}
    compact={false}
    threadCount={1}
    open={false}
    selected={false}
    selecting={false}
    focusable
    onClick={onClick}
    onToggle={() => undefined}
    onDragStart={() => undefined}
    {...more}
  />
);

it("draws a mail's row, and a row the server sent malformed as a button that still opens the mail", () => {
  vi.spyOn(console, "error").mockImplementation(() => undefined);
  const onClick = vi.fn();
  render(
    <>
      {row({ id: "gut", receivedAt: "2026-12-09T10:00:00Z", subject: "Angebot", preview: "Hallo" })}
      {row({ id: "kaputt", receivedAt: "2026-12-09T10:00:00Z", subject: "Defekt", preview: 42 as unknown as string }, onClick)}
    </>,
  );
  expect(screen.getByRole("article").textContent).toContain("Angebot");
  const broken = screen.getByRole("button", { name: "Diese Mail lässt sich nicht anzeigen" });
  fireEvent.click(broken);
  expect(onClick.mock.calls[0][0].id).toBe("kaputt");
  vi.restoreAllMocks();
});

it("shows a planned time with a clock instead of the received time, and a due follow-up", () => {
  const planned = new Date(2026, 11, 14, 8, 5).toISOString();
  render(
    <>
      {row({ id: "geplant", receivedAt: "2026-12-09T10:00:00Z", subject: "Später" }, vi.fn(), { plannedAt: planned, waiting: true })}
      {row({ id: "normal", receivedAt: "2026-12-09T10:00:00Z", subject: "Jetzt" })}
    </>,
  );
  const [later, now] = screen.getAllByRole("article");
  const time = later.querySelector("time")!;
  const when = shortWhen(new Date(planned));
  expect(when).toMatch(/^Mo\.?, 08:05$/);
  expect(time.textContent).toBe(when);
  expect(time.getAttribute("title")).toBe(`Geplant für ${when}`);
  expect(later.getAttribute("aria-label")).toBe(`Ungelesen, Unbekannt, Später, ${when}`);
  expect(later.textContent).toContain("Wartet auf Antwort");
  expect(now.querySelector("[data-qm-row-planned]")).toBeNull();
  expect(now.textContent).not.toContain("Wartet auf Antwort");
});

it("toggles a row held 450 ms on a touch screen without opening it, but not a row that moved or was let go", () => {
  vi.useFakeTimers();
  try {
    const onClick = vi.fn();
    const onToggle = vi.fn();
    render(row({ id: "m", receivedAt: "2026-12-09T10:00:00Z", subject: "Halten" }, onClick, { onToggle }));
    const article = screen.getByRole("article");
    const touch = { pointerType: "touch", clientX: 50, clientY: 20 };
    const cases: [string, () => void, number][] = [
      ["held", () => vi.advanceTimersByTime(450), 1],
      ["let go early", () => {
        vi.advanceTimersByTime(300);
        fireEvent.pointerUp(article, touch);
        vi.advanceTimersByTime(300);
      }, 0],
      ["moved", () => {
        fireEvent.pointerMove(article, { ...touch, clientY: 40 });
        vi.advanceTimersByTime(450);
      }, 0],
    ];
    for (const [name, then, toggles] of cases) {
      onToggle.mockClear();
      onClick.mockClear();
      fireEvent.pointerDown(article, touch);
      then();
      fireEvent.pointerUp(article, touch);
      fireEvent.click(article);
      expect(onToggle.mock.calls.length, name).toBe(toggles);
      expect(onClick.mock.calls.length, name).toBe(1 - toggles);
    }
  } finally {
    vi.useRealTimers();
  }
});

it("does not toggle a held row that is taken away before 450 ms", () => {
  vi.useFakeTimers();
  try {
    const onToggle = vi.fn();
    const view = render(row({ id: "m", receivedAt: "2026-12-09T10:00:00Z", subject: "Halten" }, vi.fn(), { onToggle }));
    fireEvent.pointerDown(screen.getByRole("article"), { pointerType: "touch", clientX: 50, clientY: 20 });
    vi.advanceTimersByTime(300);
    view.unmount();
    vi.advanceTimersByTime(300);
    expect(onToggle).not.toHaveBeenCalled();
  } finally {
    vi.useRealTimers();
  }
});

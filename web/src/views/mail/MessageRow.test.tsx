import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, expect, it, vi } from "vitest";
import type { MailEntry } from "./list-engine";
import { ListRowView } from "./MessageRow";
import { MAIL_TEXTS } from "./texts";

afterEach(cleanup);

const row = (entry: MailEntry, onClick = vi.fn()) => (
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

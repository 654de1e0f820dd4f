import { cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, expect, it, vi } from "vitest";
import { readPrefs } from "../../lib/prefs";
import { until } from "../../test/local-api";
import { CategoryDialog } from "./CategoryDialog";

afterEach(() => {
  cleanup();
  localStorage.clear();
});

const tick = (name: string) => screen.getByRole("menuitemcheckbox", { name: new RegExp(name) }).getAttribute("aria-checked");

it("ticks what all, some or none carry, sets a category on all when one lacks it, and keeps the tick when saving fails", async () => {
  const mails: { id: string; keywords: Record<string, boolean> }[] = [
    { id: "a", keywords: { "qm-cat-purple": true, "qm-cat-green": true } },
    { id: "b", keywords: { "qm-cat-purple": true } },
  ];
  const onToggle = vi.fn().mockResolvedValueOnce(true).mockResolvedValueOnce(false);
  render(<CategoryDialog mails={mails} onToggle={onToggle} onClose={() => undefined} />);
  expect([tick("Verträge"), tick("Angebote"), tick("Rechnungen")]).toEqual(["true", "mixed", "false"]);

  fireEvent.click(screen.getByRole("menuitemcheckbox", { name: /Angebote/ }));
  await until(() => expect(tick("Angebote")).toBe("true"));
  expect(onToggle.mock.calls[0][1]).toBe("green");

  fireEvent.click(screen.getByRole("menuitemcheckbox", { name: /Verträge/ }));
  await until(() => expect(onToggle).toHaveBeenCalledTimes(2));
  expect(tick("Verträge")).toBe("true");
});

it("adds a category in a free colour and puts it on the mails at once", async () => {
  const onToggle = vi.fn().mockResolvedValue(true);
  render(<CategoryDialog mails={[{ id: "a" }]} onToggle={onToggle} onClose={() => undefined} />);
  fireEvent.click(screen.getByRole("button", { name: "Kategorie hinzufügen" }));
  const colours = screen.getByRole("radiogroup", { name: "Farbe" });
  expect(within(colours).getAllByRole("radio")[0].getAttribute("aria-label")).toBe("Dringend");
  fireEvent.change(screen.getByRole("textbox", { name: "Name der Kategorie" }), { target: { value: "  Reisen " } });
  fireEvent.click(screen.getByRole("button", { name: "Anlegen" }));
  await until(() => expect(tick("Reisen")).toBe("true"));
  expect(readPrefs().categoriesOn).toContain("red");
  expect(readPrefs().categoryNames.red).toBe("Reisen");
  expect(onToggle.mock.calls[0][1]).toBe("red");
});

import { cleanup, render } from "@testing-library/react";
import { afterEach, expect, it } from "vitest";
import { writePrefs } from "../../lib/prefs";
import { TextsProvider } from "../../lib/texts/provider";
import { CategoriesPanel } from "./CategoriesPanel";

afterEach(cleanup);

it.each([
  ["de", "Verträge", "Name der Kategorie Verträge"],
  ["en", "Contracts", "Name of the category Contracts"],
  ["nl", "Contracten", "Naam van de categorie Contracten"],
] as const)("in %s a built-in category reads %s, a name the user gave stays as given", (locale, builtIn, label) => {
  writePrefs({ categoriesOn: ["purple", "green"], categoryNames: { green: "Lieferanten" } });
  render(
    <TextsProvider locale={locale}>
      <CategoriesPanel />
    </TextsProvider>,
  );
  const field = (colour: string) => document.querySelector<HTMLInputElement>(`[data-qm-category-row='${colour}'] input`)!;
  expect([field("purple").value, field("purple").placeholder, field("purple").getAttribute("aria-label")]).toEqual([builtIn, builtIn, label]);
  expect(field("green").value).toBe("Lieferanten");
});

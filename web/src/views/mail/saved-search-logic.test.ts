import { expect, it } from "vitest";
import type { SavedSearch } from "../../lib/prefs";
import { isSaved, withoutSearch, withSearch } from "./saved-search-logic";

const SAVED: SavedSearch[] = [
  { name: "Rechnungen", q: "rechnung" },
  { name: "von:chef@example.org", q: "von:chef@example.org" },
];

it.each<[string, string, boolean, SavedSearch[]]>([
  ["a new search is added under its own words", "angebot", false, [...SAVED, { name: "angebot", q: "angebot" }]],
  ["outer blanks do not count", "  angebot ", false, [...SAVED, { name: "angebot", q: "angebot" }]],
  ["a saved search is not added twice", " rechnung", true, SAVED],
  ["a search named otherwise is found by its words", "von:chef@example.org", true, SAVED],
  ["an empty search is never saved", "  ", false, SAVED],
  ["the words decide, not the name", "Rechnungen", false, [...SAVED, { name: "Rechnungen", q: "Rechnungen" }]],
])("%s", (_, query, saved, after) => {
  expect(isSaved(SAVED, query)).toBe(saved);
  expect(withSearch(SAVED, query)).toEqual(after);
});

it.each<[number, SavedSearch[]]>([
  [0, [SAVED[1]]],
  [1, [SAVED[0]]],
  [5, SAVED],
])("removing entry %i keeps the others in order", (index, after) => {
  expect(withoutSearch(SAVED, index)).toEqual(after);
});

import { expect, it } from "vitest";
import { matchSuggestions, mergeSuggestions, sentMailEntries } from "../../lib/address-suggestions";
import { addRecipients, parseRecipients } from "./recipients-logic";

it.each([
  ['"Berg, Anna" <anna@x.de>; b@x.de, ', [{ name: "Berg, Anna", email: "anna@x.de" }, { name: null, email: "b@x.de" }]],
  ["Anna Berg <anna@x.de>; b@x.de,", [{ name: "Anna Berg", email: "anna@x.de" }, { name: null, email: "b@x.de" }]],
  ["nur ein Name, c@x.de\nd@x.de", [{ name: null, email: "c@x.de" }, { name: null, email: "d@x.de" }]],
  ["<e@x.de>", [{ name: null, email: "e@x.de" }]],
  ["", []],
])("parses %j", (text, expected) => {
  expect(parseRecipients(text)).toEqual(expected);
});

it("adds only new addresses", () => {
  expect(addRecipients([{ name: null, email: "a@x.de" }], [{ name: "A", email: "A@X.de" }, { name: null, email: "b@x.de" }])).toEqual([
    { name: null, email: "a@x.de" },
    { name: null, email: "b@x.de" },
  ]);
});

it("puts an address book entry before one only found in sent mail, and never repeats one in the field", () => {
  const sent = sentMailEntries([
    { to: [{ name: "Anton", email: "anton@x.de" }], cc: [{ email: "anna@x.de" }] },
    { to: [{ name: null, email: "anton@x.de" }], bcc: "kaputt" },
  ]);
  const list = mergeSuggestions([{ email: "anna@x.de", name: "Anna Berg", score: 100 }, ...sent]);
  expect(list.find((s) => s.email === "anton@x.de")?.score).toBe(2);
  expect(matchSuggestions(list, "an", 8).map((s) => s.email)).toEqual(["anna@x.de", "anton@x.de"]);
  expect(matchSuggestions(list, "an", 8, ["ANNA@x.de"]).map((s) => s.email)).toEqual(["anton@x.de"]);
});

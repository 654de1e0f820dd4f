import { expect, it } from "vitest";
import { matchSuggestions, mergeSuggestions, sentMailEntries } from "../../lib/address-suggestions";
import { addRecipients, mentionRecipients, mentionText, parseRecipients, pickerEntries } from "./recipients-logic";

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

const book = [
  { email: "zora@x.de", name: "", score: 1 },
  { email: "anna@x.de", name: "Anna Berg", score: 100 },
  { email: "bernd@y.de", name: "Bernd Alt", score: 50 },
];

it.each([
  ["everything not in the field, by name or address", "", [], ["anna@x.de", "bernd@y.de", "zora@x.de"]],
  ["a part of the address", "Y.DE", [], ["bernd@y.de"]],
  ["a part of the name", "berg", [], ["anna@x.de"]],
  ["not what the field holds (any case)", "", [{ name: null, email: "ANNA@x.de" }], ["bernd@y.de", "zora@x.de"]],
])("address book picker: %s", (_name, search, inField, expected) => {
  expect(pickerEntries(book, inField, search).map((e) => e.email)).toEqual(expected);
});

it("mentions by name, else by address, and adds only people not yet among the recipients", () => {
  expect(mentionText(book[1])).toBe("@Anna Berg");
  expect(mentionText(book[0])).toBe("@zora@x.de");
  expect(mentionRecipients([{ name: null, email: "bernd@y.de" }], [{ name: null, email: "ZORA@x.de" }], book)).toEqual([
    { name: null, email: "bernd@y.de" },
    { name: "Anna Berg", email: "anna@x.de" },
  ]);
});

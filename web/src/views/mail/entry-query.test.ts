import { expect, it } from "vitest";
import { entryRequest, type EntryRequest } from "./entry-query";

const NOTHING: EntryRequest = { compose: null, empty: false, askFiles: false, bigFile: false, q: null, mail: null };

it.each<[string, Partial<EntryRequest>]>([
  ["", {}],
  ["?compose=clara%40example.org", { compose: [{ name: null, email: "clara@example.org" }] }],
  ["?compose=%22Vogt%2C%20Clara%22%20%3Cclara%40example.org%3E%3B%20erik%40example.org", { compose: [{ name: "Vogt, Clara", email: "clara@example.org" }, { name: null, email: "erik@example.org" }] }],
  ["?compose=", { compose: [] }],
  ["?neu=1", { empty: true }],
  ["?neu=1&anfordern=1", { empty: true, askFiles: true }],
  ["?neu=1&gross=1", { empty: true, bigFile: true }],
  ["?gross=1", {}],
  ["?neu=1&gross=1&compose=a%40b.de", { compose: [{ name: null, email: "a@b.de" }] }],
  ["?anfordern=1", {}],
  ["?neu=0", {}],
  ["?neu=1&compose=a%40b.de", { compose: [{ name: null, email: "a@b.de" }] }],
  ["?q=+rechnung+", { q: "rechnung" }],
  ["?q=%20", {}],
  ["?mail=m42", { mail: "m42" }],
])("the entry query %j", (search, request) => {
  expect(entryRequest(search)).toEqual({ ...NOTHING, ...request });
});

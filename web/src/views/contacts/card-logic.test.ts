import { describe, expect, it } from "vitest";
import {
  addressText,
  callLink,
  cardMatches,
  eventLink,
  mailLink,
  memberCandidates,
  websiteText,
  birthdayText,
  cardFromForm,
  displayName,
  emptyForm,
  formFromCard,
  letterHeading,
  linkUri,
  memberPatch,
  membersWith,
  newCard,
  phoneKind,
  emailKind,
  saveRefusal,
  sortCards,
  websiteHref,
  type Card,
  type ContactForm,
} from "./card-logic";

const NO_NAME = "(Ohne Namen)";

const anna: Card = {
  id: "c1",
  uid: "u1",
  name: { components: [{ kind: "given", value: "Anna" }, { kind: "surname", value: "Berg" }], isOrdered: true },
  organizations: { o1: { name: "Firma", units: [{ name: "Einkauf" }, { name: "Nord" }] } },
  titles: { r1: { name: "Sprecherin", kind: "role" }, t1: { name: "Leiterin", kind: "title" } },
  emails: { e1: { address: "anna@firma.de", contexts: { work: true } }, e2: { address: "anna@privat.de", contexts: { private: true } } },
  phones: { p1: { number: "+49 170 1", features: { mobile: true } } },
  addresses: {
    a1: { components: [{ kind: "name", value: "Weg" }, { kind: "number", value: "3" }, { kind: "postcode", value: "10115" }, { kind: "locality", value: "Berlin" }], contexts: { work: true } },
    a2: { full: "Ferienhaus, 18609 Binz" },
  },
  links: { l1: { uri: "https://anna.example" } },
  anniversaries: { w1: { kind: "wedding", date: "2010-06-05" }, b1: { kind: "birth", date: { "@type": "PartialDate", year: 1980, month: 2, day: 9 } } },
  notes: { n1: { note: "Alt" } },
};

describe("reading a card", () => {
  it.each<[string, Card, string]>([
    ["full name", { name: { full: "Dr. Anna Berg" } }, "Dr. Anna Berg"],
    ["components without separators", { name: { components: [{ kind: "given", value: "Anna" }, { kind: "separator", value: "," }, { kind: "surname", value: "Berg" }] } }, "Anna Berg"],
    ["first address", { emails: { e1: { address: "x@y.de" } } }, "x@y.de"],
    ["nothing", {}, NO_NAME],
  ])("display name from %s", (_, card, name) => {
    expect(displayName(card, NO_NAME)).toBe(name);
  });

  it("sorts by surname, else display name, in the locale's order, with letter headings of any script", () => {
    const cards: Card[] = [
      { id: "z", name: { full: "Zoe" } },
      { id: "o", name: { components: [{ kind: "given", value: "Zed" }, { kind: "surname", value: "Özdemir" }] } },
      { id: "a", name: { full: "anton" } },
      { id: "n", name: { full: "1&1 Service" } },
      { id: "g", name: { full: "Ωmega" } },
    ];
    const sorted = sortCards(cards, "de-DE", NO_NAME);
    expect(sorted.map((c) => c.id)).toEqual(["n", "a", "o", "z", "g"]);
    expect(sorted.map((c) => letterHeading(c, NO_NAME))).toEqual(["#", "A", "Ö", "Z", "Ω"]);
  });

  it.each<[Record<string, unknown>, string]>([
    [{ contexts: { work: true } }, "work"],
    [{ contexts: { private: true } }, "private"],
    [{}, "other"],
  ])("e-mail kind of %j is %s", (entry, kind) => {
    expect(emailKind(entry)).toBe(kind);
  });

  it.each<[Record<string, unknown>, string]>([
    [{ features: { fax: true, mobile: true } }, "fax"],
    [{ features: { cell: true }, contexts: { work: true } }, "mobile"],
    [{ features: { mobile: true } }, "mobile"],
    [{ features: { voice: true }, contexts: { work: true } }, "work"],
    [{ contexts: { private: true } }, "home"],
    [{ features: { voice: true } }, "other"],
  ])("phone kind of %j is %s", (entry, kind) => {
    expect(phoneKind(entry)).toBe(kind);
  });

  it.each<[unknown, string]>([
    ["1980-02-09", "1980-02-09"],
    ["1980-02-09T00:00:00Z", "1980-02-09"],
    [{ "@type": "Timestamp", utc: "1975-12-01T00:00:00Z" }, "1975-12-01"],
    [{ "@type": "PartialDate", year: 980, month: 2, day: 9 }, "0980-02-09"],
    [{ "@type": "PartialDate", month: 2, day: 9 }, ""],
    ["--0209", ""],
    [42, ""],
  ])("birthday %j reads as %j", (date, text) => {
    expect(birthdayText(date)).toBe(text);
  });

  it("fills the form from the first entries and the birth anniversary", () => {
    expect(formFromCard(anna)).toEqual<ContactForm>({
      given: "Anna",
      surname: "Berg",
      full: "",
      organization: "Firma",
      department: "Einkauf",
      jobTitle: "Leiterin",
      emails: [
        { kind: "work", value: "anna@firma.de" },
        { kind: "private", value: "anna@privat.de" },
      ],
      phones: [{ kind: "mobile", value: "+49 170 1" }],
      street: "Weg 3",
      postcode: "10115",
      city: "Berlin",
      country: "",
      website: "https://anna.example",
      birthday: "1980-02-09",
      note: "Alt",
    });
    expect(formFromCard({})).toEqual(emptyForm());
  });

  it.each<[Card, string]>([
    [anna, "Weg 3, 10115 Berlin"],
    [{ addresses: { a: { full: "Hauptstr. 1, Köln", components: [{ kind: "locality", value: "Bonn" }] } } }, "Hauptstr. 1, Köln"],
    [{ addresses: { a: { components: [{ kind: "country", value: "Österreich" }] } } }, "Österreich"],
    [{}, ""],
  ])("address line %#", (card, line) => {
    expect(addressText(card)).toBe(line);
  });

  it.each<[string, string | undefined]>([
    ["https://anna.example", "https://anna.example/"],
    ["http://anna.example/x", "http://anna.example/x"],
    ["javascript:alert(1)", undefined],
    ["anna.example", undefined],
  ])("website %s links to %s", (uri, href) => {
    expect(websiteHref({ links: { l1: { uri } } })).toBe(href);
  });
});

describe("writing a card", () => {
  it("keeps a second address and a wedding day when the shown ones are edited", () => {
    const form = { ...formFromCard(anna), street: "Neuer Weg 5", city: "Potsdam", postcode: "", birthday: "1980-03-10", department: "" };
    const card = cardFromForm(form, anna);
    expect(card.addresses).toEqual({
      a1: { components: [{ kind: "name", value: "Neuer Weg 5" }, { kind: "locality", value: "Potsdam" }], isOrdered: true, contexts: { work: true } },
      a2: { full: "Ferienhaus, 18609 Binz" },
    });
    expect(card.anniversaries).toEqual({
      w1: { kind: "wedding", date: "2010-06-05" },
      b1: { kind: "birth", date: { "@type": "PartialDate", year: 1980, month: 3, day: 10 } },
    });
    expect(card.organizations).toEqual({ o1: { name: "Firma", units: [{ name: "Nord" }] } });
    expect(card.titles).toEqual({ r1: { name: "Sprecherin", kind: "role" }, t1: { name: "Leiterin", kind: "title" } });
  });

  it("keeps the keys and other members of listed addresses and phones, new ones get free keys", () => {
    const stored: Card = {
      emails: { x: { address: "Anna@Firma.de", contexts: { work: true }, pref: 1, label: "Büro" }, e1: { address: "alt@x.de" } },
      phones: { tel: { number: "1", features: { mobile: true }, label: "Handy" } },
    };
    const form: ContactForm = {
      ...formFromCard(stored),
      emails: [
        { kind: "private", value: "anna@firma.de" },
        { kind: "other", value: "neu@x.de" },
      ],
      phones: [
        { kind: "work", value: "1" },
        { kind: "fax", value: "2" },
      ],
    };
    const card = cardFromForm(form, stored);
    expect(card.emails).toEqual({
      x: { address: "anna@firma.de", contexts: { private: true }, pref: 1, label: "Büro" },
      e1: { address: "neu@x.de" },
    });
    expect(card.phones).toEqual({
      tel: { number: "1", features: { voice: true }, contexts: { work: true }, label: "Handy" },
      p1: { number: "2", features: { fax: true } },
    });
    expect(cardFromForm({ ...form, emails: [], phones: [] }, stored)).toMatchObject({ emails: null, phones: null });
  });

  it("keeps a first address held only as full text when another field is edited", () => {
    const stored: Card = { name: { full: "Bea" }, addresses: { a1: { full: "Weg 1, Berlin", contexts: { work: true } }, a2: { full: "Binz" } } };
    const form = { ...formFromCard(stored), note: "neu" };
    expect(form.street).toBe("Weg 1, Berlin");
    const card = cardFromForm(form, stored);
    expect(card.addresses).toEqual({
      a1: { components: [{ kind: "name", value: "Weg 1, Berlin" }], isOrdered: true, contexts: { work: true } },
      a2: { full: "Binz" },
    });
    expect(addressText(card)).toBe("Weg 1, Berlin");
  });

  it("removes only the shown entries when their fields are emptied", () => {
    const form: ContactForm = { ...formFromCard(anna), street: "", postcode: "", city: "", birthday: "", website: "", note: "", jobTitle: "", organization: "", department: "" };
    const card = cardFromForm(form, anna);
    expect(card.addresses).toEqual({ a2: { full: "Ferienhaus, 18609 Binz" } });
    expect(card.anniversaries).toEqual({ w1: { kind: "wedding", date: "2010-06-05" } });
    expect(card.titles).toEqual({ r1: { name: "Sprecherin", kind: "role" } });
    expect([card.links, card.notes, card.organizations]).toEqual([null, null, null]);
  });

  it("writes every member of a new card, empty ones as null", () => {
    const form: ContactForm = {
      ...emptyForm(),
      given: " Anna ",
      emails: [
        { kind: "work", value: "a@b.de" },
        { kind: "other", value: " " },
        { kind: "other", value: "c@d.de" },
      ],
      phones: [
        { kind: "mobile", value: "1" },
        { kind: "work", value: "2" },
        { kind: "home", value: "3" },
        { kind: "fax", value: "4" },
        { kind: "other", value: "5" },
      ],
      website: "anna.example",
      birthday: "0000-02-09",
    };
    expect(newCard(form, "B")).toEqual({
      "@type": "Card",
      version: "1.0",
      addressBookIds: { B: true },
      name: { components: [{ kind: "given", value: "Anna" }], isOrdered: true, full: "Anna" },
      organizations: null,
      titles: null,
      emails: { e1: { address: "a@b.de", contexts: { work: true } }, e2: { address: "c@d.de" } },
      phones: {
        p1: { number: "1", features: { mobile: true } },
        p2: { number: "2", features: { voice: true }, contexts: { work: true } },
        p3: { number: "3", features: { voice: true }, contexts: { private: true } },
        p4: { number: "4", features: { fax: true } },
        p5: { number: "5" },
      },
      addresses: null,
      links: { l1: { uri: "https://anna.example" } },
      anniversaries: null,
      notes: null,
    });
  });

  it.each<[Partial<ContactForm>, unknown]>([
    [{}, null],
    [{ full: "Firma GmbH" }, { components: [], isOrdered: true, full: "Firma GmbH" }],
    [{ given: "A", surname: "B", full: "" }, { components: [{ kind: "given", value: "A" }, { kind: "surname", value: "B" }], isOrdered: true, full: "A B" }],
  ])("name of %j", (fields, name) => {
    expect(cardFromForm({ ...emptyForm(), ...fields }).name).toEqual(name);
  });

  it.each<[string, string]>([
    ["example.org", "https://example.org"],
    ["mailto:x@y.de", "mailto:x@y.de"],
    ["HTTP://x", "HTTP://x"],
    ["//x", "https:////x"],
  ])("link %s is written as %s", (value, uri) => {
    expect(linkUri(value)).toBe(uri);
  });

  it.each<[Partial<ContactForm>, unknown]>([
    [{}, { kind: "nameOrEmail" }],
    [{ emails: [{ kind: "work", value: "  " }] }, { kind: "nameOrEmail" }],
    [{ full: "X" }, null],
    [{ emails: [{ kind: "work", value: "a@b.de" }] }, null],
    [{ given: "A", emails: [{ kind: "work", value: "a@b" }] }, { kind: "invalidAddress", address: "a@b" }],
    [{ emails: [{ kind: "work", value: "a b@c.de" }] }, { kind: "invalidAddress", address: "a b@c.de" }],
  ])("save refusal of %j", (fields, refusal) => {
    expect(saveRefusal({ ...emptyForm(), ...fields })).toEqual(refusal);
  });
});

describe("group members", () => {
  it.each<[string, boolean, Record<string, unknown>]>([
    ["abc", true, { "members/abc": true }],
    ["urn:uuid:a/b~c", false, { "members/urn:uuid:a~1b~0c": null }],
  ])("patch for %s", (uid, add, patch) => {
    expect(memberPatch(uid, add)).toEqual(patch);
  });

  it("writes the whole map with the change", () => {
    const group: Card = { kind: "group", members: { a: true, b: true } };
    expect(membersWith(group, "c/d", true)).toEqual({ members: { a: true, b: true, "c/d": true } });
    expect(membersWith(group, "a", false)).toEqual({ members: { b: true } });
  });
});

describe("links and search", () => {
  it("builds the quick links", () => {
    expect(mailLink(["a@b.de", "c+d@e.de"])).toBe("/mail?compose=a%40b.de%2Cc%2Bd%40e.de");
    expect(eventLink("a@b.de", "Anna & Co")).toBe("/calendar?neu=1&mit=a%40b.de&name=Anna%20%26%20Co");
    expect(eventLink("a@b.de")).toBe("/calendar?neu=1&mit=a%40b.de");
    expect(callLink("+49 (30) 123-45 Durchwahl 6")).toBe("tel:+4930123456");
    expect([websiteText("HTTPS://anna.example/x"), websiteText("ftp://x")]).toEqual(["anna.example/x", "ftp://x"]);
  });

  it.each<[string, boolean]>([
    ["berg", true],
    ["EINKAUF", true],
    ["privat.de", true],
    ["170", true],
    ["binz", false],
    ["", true],
  ])("search %j matches Anna: %s", (search, hit) => {
    expect(cardMatches(anna, search, NO_NAME)).toBe(hit);
  });

  it("matches groups by name only and offers at most six non-members with a uid", () => {
    const group: Card = { kind: "group", name: { full: "Team Berg" }, members: { u1: true }, emails: { e: { address: "x@y.de" } } };
    expect([cardMatches(group, "team", NO_NAME), cardMatches(group, "x@y", NO_NAME)]).toEqual([true, false]);
    const cards: Card[] = [anna, { id: "n", name: { full: "Ohne Uid" } }, group, ...Array.from({ length: 8 }, (_, i) => ({ uid: `p${i}`, name: { full: `Person ${i}` } }))];
    expect(memberCandidates(group, cards, "", NO_NAME).map((c) => c.uid)).toEqual(["p0", "p1", "p2", "p3", "p4", "p5"]);
    expect(memberCandidates(group, cards, "person 7", NO_NAME).map((c) => c.uid)).toEqual(["p7"]);
    expect(memberCandidates({ ...group, members: {} }, cards, "anna@firma", NO_NAME).map((c) => c.uid)).toEqual(["u1"]);
  });
});

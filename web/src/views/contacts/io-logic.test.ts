import { describe, expect, it, vi } from "vitest";
import type { JmapCallTriple, JmapResults } from "../../lib/api";
import type { Card } from "./card-logic";
import { duplicateGroups, mergeCall, mergedForm } from "./duplicates-logic";
import { readVcard, type SimpleContact } from "./exchange-logic";
import { exportFile, formFromRecord, importBatches, importPlan, importRecords, offerExport } from "./io-logic";
import { changeMember, loadStore, readStore, refusalText, saveCall } from "./store-logic";
import { CONTACTS_TEXTS } from "./texts";

const T = CONTACTS_TEXTS.de;
const blank: SimpleContact = { name: "", given: "", surname: "", emails: [], phones: [], org: "", title: "", note: "" };

/** A server stand-in that answers each batch from a script and records what was sent. */
function scripted(answers: Record<string, unknown>[]) {
  const sent: JmapCallTriple[][] = [];
  const send = async (calls: JmapCallTriple[]): Promise<JmapResults> => {
    sent.push(calls);
    const args = answers[sent.length - 1] ?? {};
    return new Map([[calls[0][2], { name: calls[0][0], args }]]);
  };
  return { sent, send };
}

function person(id: string, ...emails: string[]): Card {
  return { id, uid: `u-${id}`, name: { full: id }, emails: Object.fromEntries(emails.map((address, i) => [`e${i}`, { address }])) };
}

describe("import", () => {
  it("skips records sharing an address with a stored individual card", () => {
    const records = [
      { ...blank, name: "A", emails: ["a@x.de"] },
      { ...blank, name: "B", emails: ["neu@x.de", "B@X.DE"] },
      { ...blank, name: "Ohne Adresse" },
      { ...blank, name: "G", emails: ["gruppe@x.de"] },
    ];
    const stored: Card[] = [person("s1", "b@x.de"), { ...person("g", "gruppe@x.de"), kind: "group" }];
    expect(importPlan(records, stored)).toEqual({ fresh: [records[0], records[2], records[3]], skipped: 1 });
  });

  it("turns a record into a form with work addresses and phones; the name only without given and surname", () => {
    expect(formFromRecord({ ...blank, name: "Anna Berg", given: "Anna", surname: "Berg", emails: ["a@b.de"], phones: ["1"], org: "O", title: "T", note: "N" })).toMatchObject({
      given: "Anna",
      surname: "Berg",
      full: "",
      organization: "O",
      jobTitle: "T",
      emails: [{ kind: "work", value: "a@b.de" }],
      phones: [{ kind: "work", value: "1" }],
      note: "N",
    });
    expect(formFromRecord({ ...blank, name: "Firma" }).full).toBe("Firma");
  });

  it("sends 120 records as 50, 50 and 20 and stops at the first refused card, keeping earlier batches", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const records = Array.from({ length: 120 }, (_, i) => ({ ...blank, name: `P${i}`, emails: [`p${i}@x.de`] }));
    const batches = importBatches(records, "B");
    expect(batches.map((b) => Object.keys((b[0][1] as { create: object }).create))).toEqual([
      Array.from({ length: 50 }, (_, i) => `k${i}`),
      Array.from({ length: 50 }, (_, i) => `k${i}`),
      Array.from({ length: 20 }, (_, i) => `k${i}`),
    ]);
    expect((batches[2][0][1] as { create: Record<string, Card> }).create.k19).toMatchObject({ addressBookIds: { B: true }, name: { full: "P119" } });

    const full = scripted([{ created: {} }, { created: { k0: {} }, notCreated: { k1: { type: "overQuota" }, k2: { type: "overQuota" } } }]);
    expect(await importRecords(records, [], "B", T, full.send)).toEqual({
      kind: "failed",
      created: 51,
      text: "Ihr Postfach ist voll. Bitte löschen Sie Mails oder wenden Sie sich an Ihre IT.",
    });
    expect(full.sent).toHaveLength(2);

    const other = scripted([{ notCreated: { k0: { type: "invalidProperties" } } }]);
    expect((await importRecords(records, [], "B", T, other.send)).text).toBe(T.io.importFailed);

    const fine = scripted([]);
    expect(await importRecords(records, [person("s", "p0@x.de")], "B", T, fine.send)).toEqual({
      kind: "done",
      created: 119,
      skipped: 1,
      text: "Kontakte importiert: 119, schon vorhanden: 1.",
    });
    expect(fine.sent).toHaveLength(3);
  });

  it("says when a file holds no contacts and sends nothing", async () => {
    const none = scripted([]);
    expect(await importRecords([], [], "B", T, none.send)).toEqual({ kind: "empty", text: T.io.importEmpty });
    expect(none.sent).toEqual([]);
  });

  it("exports individual cards so that the file reads back the same, twice imported as all present", () => {
    const cards: Card[] = [
      {
        id: "1",
        name: { full: "Berg, Anna; \\ \"A\"", components: [{ kind: "given", value: "An,na" }, { kind: "surname", value: "Be;rg" }] },
        emails: { e1: { address: "Anna@Firma.de" } },
        phones: { p1: { number: "+49 1", features: { mobile: true } } },
        organizations: { o1: { name: "Firma, GmbH" } },
        titles: { t1: { name: "Chefin; Leitung" } },
        notes: { n1: { note: "Zeile 1\nZeile 2 \\n" } },
      },
      { id: "g", kind: "group", name: { full: "Gruppe" } },
    ];
    const back = readVcard(exportFile(cards, T.noName));
    expect(back).toEqual<SimpleContact[]>([
      { name: 'Berg, Anna; \\ "A"', given: "An,na", surname: "Be;rg", emails: ["anna@firma.de"], phones: ["+49 1"], org: "Firma, GmbH", title: "Chefin; Leitung", note: "Zeile 1\nZeile 2 \\n" },
    ]);
    expect(importPlan(back, cards)).toEqual({ fresh: [], skipped: 1 });
  });
});

describe("duplicates", () => {
  it("groups A–B–C through two shared addresses, ignoring case; groups and single cards stay out", () => {
    const a = person("A", "eins@x.de");
    const b = person("B", "EINS@x.de", "zwei@x.de");
    const c = person("C", "zwei@x.de");
    const d = person("D", "drei@x.de");
    const e = person("E", "vier@x.de");
    const f = person("F", "VIER@X.DE");
    const group = { ...person("G", "eins@x.de"), kind: "group" };
    expect(duplicateGroups([c, d, e, group, a, f, b]).map((g) => g.map((x) => x.id))).toEqual([["C", "A", "B"], ["E", "F"]]);
  });

  it("merges into the first card: new addresses and phones, empty fields filled, notes appended once", () => {
    const first: Card = {
      id: "1",
      name: { components: [{ kind: "given", value: "Anna" }] },
      emails: { e1: { address: "a@x.de", contexts: { work: true } } },
      notes: { n1: { note: "Kundin" } },
      addresses: { a1: { components: [{ kind: "locality", value: "Berlin" }] }, a2: { full: "Zweitwohnung" } },
    };
    const second: Card = {
      id: "2",
      name: { components: [{ kind: "given", value: "Anne" }, { kind: "surname", value: "Berg" }] },
      emails: { e1: { address: "A@X.DE" }, e2: { address: "b@x.de", contexts: { private: true } } },
      phones: { p1: { number: "1" }, p2: { number: "" } },
      organizations: { o1: { name: "Firma" } },
      notes: { n1: { note: "Kundin" } },
      addresses: { a1: { components: [{ kind: "locality", value: "Bonn" }, { kind: "postcode", value: "53111" }] } },
    };
    const third: Card = { id: "3", phones: { p1: { number: "1" }, p2: { number: "2" } }, notes: { n1: { note: "Mag Tee" } } };
    expect(mergedForm([first, second, third])).toMatchObject({
      given: "Anna",
      surname: "Berg",
      organization: "Firma",
      city: "Berlin",
      postcode: "53111",
      emails: [
        { kind: "work", value: "a@x.de" },
        { kind: "private", value: "b@x.de" },
      ],
      phones: [
        { kind: "other", value: "1" },
        { kind: "other", value: "2" },
      ],
      note: "Kundin\nMag Tee",
    });
    const [name, args, id] = mergeCall([first, second, third]);
    expect([name, id, (args as { destroy: string[] }).destroy]).toEqual(["ContactCard/set", "u", ["2", "3"]]);
    const update = (args as { update: Record<string, Card> }).update["1"];
    expect(update.addresses).toEqual({
      a1: { components: [{ kind: "postcode", value: "53111" }, { kind: "locality", value: "Berlin" }], isOrdered: true },
      a2: { full: "Zweitwohnung" },
    });
  });
});

describe("saving and groups", () => {
  it("reads the default address book, else the first", () => {
    const reply = (books: unknown[]): JmapResults =>
      new Map([
        ["b", { name: "AddressBook/get", args: { list: books } }],
        ["g", { name: "ContactCard/get", args: { list: [{ id: "c1" }, null] } }],
      ]);
    expect(readStore(reply([{ id: "x" }, { id: "y", isDefault: true }]))).toEqual({ cards: [{ id: "c1" }], bookId: "y" });
    expect(readStore(reply([{ id: "x" }])).bookId).toBe("x");
    expect(readStore(reply([])).bookId).toBeNull();
  });

  it.each<[string, number[], number, number[]]>([
    // [case, ids per answer, total, positions asked after the first batch]
    ["one answer holds all", [3], 3, []],
    ["a capped server is paged on", [2, 2, 1], 5, [2, 4]],
    ["an empty page ends it", [2, 0], 5, [2]],
    ["no total: one answer", [2], -1, []],
  ])("load: %s", async (_, pages, total, positions) => {
    const sent: JmapCallTriple[][] = [];
    let next = 0;
    const send = async (calls: JmapCallTriple[]): Promise<JmapResults> => {
      sent.push(calls);
      const count = pages[sent.length - 1] ?? 0;
      const ids = Array.from({ length: count }, () => `c${next++}`);
      return new Map<string, { name: string; args: Record<string, unknown> }>([
        ["b", { name: "AddressBook/get", args: { list: [{ id: "B" }] } }],
        ["q", { name: "ContactCard/query", args: total < 0 ? { ids } : { ids, total } }],
        ["g", { name: "ContactCard/get", args: { list: ids.map((id) => ({ id })) } }],
      ]);
    };
    const store = await loadStore(send);
    expect(store.cards.map((c) => c.id)).toEqual(Array.from({ length: next }, (_, i) => `c${i}`));
    expect(store.bookId).toBe("B");
    expect(sent[0].map((c) => c[2])).toEqual(["b", "q", "g"]);
    expect(sent.slice(1).map((b) => (b[0][1] as { position: number }).position)).toEqual(positions);
  });

  it("refuses a form without name and address, or with an invalid address", () => {
    const form = formFromRecord({ ...blank });
    expect(refusalText(form, T)).toBe("Bitte Name oder E-Mail-Adresse angeben.");
    expect(refusalText({ ...form, emails: [{ kind: "work", value: "anna@firma" }] }, T)).toBe("Ungültige Adresse: anna@firma");
  });

  it("updates a stored card, creates a new one under neu", () => {
    const form = formFromRecord({ ...blank, name: "X" });
    expect(saveCall(form, { id: "c1" }, "B")[2]).toBe("u");
    const [, args, id] = saveCall(form, null, "B");
    expect([id, Object.keys((args as { create: object }).create)]).toEqual(["s", ["neu"]]);
  });

  it("adds a member by patch, and writes the whole map when the patch is refused", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const group: Card = { id: "g", kind: "group", members: { "u-a": true } };
    const card = person("b/c");
    const ok = scripted([{ updated: { g: null } }]);
    expect(await changeMember(group, card, true, T, ok.send)).toBeNull();
    expect(ok.sent.map((b) => b[0][1])).toEqual([{ update: { g: { "members/u-b~1c": true } } }]);

    const refused = scripted([{ notUpdated: { g: { type: "invalidPatch" } } }, { updated: { g: null } }]);
    expect(await changeMember(group, card, true, T, refused.send)).toBeNull();
    expect(refused.sent[1][0][1]).toEqual({ update: { g: { members: { "u-a": true, "u-b/c": true } } } });

    const full = scripted([{ notUpdated: { g: { type: "invalidPatch" } } }, { notUpdated: { g: { type: "overQuota" } } }]);
    expect(await changeMember(group, card, true, T, full.send)).toBe("Ihr Postfach ist voll. Bitte löschen Sie Mails oder wenden Sie sich an Ihre IT.");

    const none = scripted([]);
    expect(await changeMember(group, { id: "x" }, true, T, none.send)).toBe(T.saveFailed);
    expect(none.sent).toEqual([]);
  });
});

describe("the export download", () => {
  it("is offered as vCard text under its name and released after a minute", async () => {
    vi.useFakeTimers();
    const made: Blob[] = [];
    const create = vi.spyOn(URL, "createObjectURL").mockImplementation((blob) => {
      made.push(blob as Blob);
      return "blob:export";
    });
    const revoke = vi.spyOn(URL, "revokeObjectURL").mockImplementation(() => undefined);
    const clicked: string[] = [];
    const click = vi.spyOn(HTMLAnchorElement.prototype, "click").mockImplementation(function (this: HTMLAnchorElement) {
      clicked.push(this.download);
    });
    try {
      offerExport([{ id: "c1", name: { full: "Bea, Kurz" }, emails: { e1: { address: "bea@example.org" } } }], T.noName, "Kontakte.vcf");
      expect(made.map((b) => b.type)).toEqual(["text/vcard;charset=utf-8"]);
      expect(await made[0].text()).toContain("FN:Bea\\, Kurz\r\n");
      expect(clicked).toEqual(["Kontakte.vcf"]);
      vi.advanceTimersByTime(60_000);
      expect(revoke).toHaveBeenCalledWith("blob:export");
    } finally {
      create.mockRestore();
      revoke.mockRestore();
      click.mockRestore();
      vi.useRealTimers();
    }
  });
});

import { describe, expect, it } from "vitest";
import { archiveFolder, flattenTree, folderName, folderTree, PENDING_ARCHIVE, quotaOf, quotaShare, type Mailbox } from "./mailboxes";

const box = (id: string, extra: Partial<Mailbox> = {}): Mailbox => ({ id, name: id, ...extra });

const shown = (list: Mailbox[]) => flattenTree(folderTree(list)).map((n) => `${"-".repeat(n.depth)}${n.mailbox.id}`);

describe("folder tree", () => {
  it("puts role folders first in role order, the rest by sort order, nested by parent", () => {
    const list = [
      box("b", { sortOrder: 2 }),
      box("trash", { role: "trash" }),
      box("a", { sortOrder: 1 }),
      box("a1", { parentId: "a" }),
      box("inbox", { role: "inbox" }),
      box("in1", { parentId: "inbox" }),
      box("second-inbox", { role: "inbox", sortOrder: 3 }),
    ];
    expect(shown(list)).toEqual(["inbox", "-in1", "trash", "a", "-a1", "b", "second-inbox"]);
  });

  it.each([
    ["an orphan stands at the top", [box("x", { parentId: "gone" })], ["x"]],
    ["a loop of two is cut", [box("x", { parentId: "y" }), box("y", { parentId: "x" })], ["x", "y"]],
    ["a mailbox under a loop hangs below it", [box("x", { parentId: "y" }), box("y", { parentId: "x" }), box("z", { parentId: "x" })], ["x", "-z", "y"]],
    ["a mailbox is its own parent", [box("x", { parentId: "x" })], ["x"]],
  ])("%s", (_, list, expected) => {
    expect(shown(list)).toEqual(expected);
  });

  it("never shows the team notes", () => {
    expect(shown([box("inbox", { role: "inbox" }), box("n", { name: "Quelmar Team-Notizen" })])).toEqual(["inbox"]);
  });
});

describe("archive folder", () => {
  it.each([
    [[box("a", { role: "archive" }), box("b", { name: "Archiv" })], "a"],
    [[box("b", { name: " ARCHIEF " })], "b"],
    [[box("b", { name: "Archiv", parentId: "x" }), box("x")], PENDING_ARCHIVE],
    [[], undefined],
  ])("of %j is %s", (list, id) => {
    expect(archiveFolder(list)?.id).toBe(id);
  });
});

describe("quota", () => {
  it("takes the account's octets with a hard limit", () => {
    expect(
      quotaOf([
        { resourceType: "count", scope: "account", used: 1, hardLimit: 5 },
        { resourceType: "octets", scope: "domain", used: 9, hardLimit: 99 },
        { resourceType: "octets", scope: "account", used: 5, hardLimit: 50 },
      ]),
    ).toEqual({ used: 5, limit: 50 });
    expect(quotaOf([{ resourceType: "octets", scope: "account", used: 5 }])).toBeNull();
  });

  it.each([
    [0, 100, 0],
    [1, 10_000, 1],
    [95, 100, 95],
  ])("%d of %d fills %d %%", (used, limit, share) => {
    expect(quotaShare({ used, limit })).toBe(share);
  });
});

describe("folder name", () => {
  const names = { inbox: "Posteingang", sent: "Gesendet" };
  it.each([
    [{ name: "Sent", role: "sent" }, "Gesendet"],
    [{ name: "INBOX", role: "inbox" }, "Posteingang"],
    [{ name: "Projekte", role: null }, "Projekte"],
    [{ name: "Wichtig", role: "important" }, "Wichtig"],
    [{ name: "constructor", role: "constructor" }, "constructor"],
  ])("%j shows as %s", (box, shown) => expect(folderName(box, names)).toBe(shown));
});

import { describe, expect, it } from "vitest";
import type { MailEntry } from "./list-engine";
import { rowMenu, rowMenuTargets, selectionActions, type RowMenuAction, type RowMenuPlace } from "./row-menu-logic";

const mail = (id: string, keywords: string[] = [], box = "inbox"): MailEntry => ({
  id,
  receivedAt: "2026-12-09T10:00:00Z",
  mailboxIds: { [box]: true },
  keywords: Object.fromEntries(keywords.map((k) => [k, true])),
});
const OWN: RowMenuPlace = { archiveId: "archive", junkId: "junk", ownAccount: true };

describe("the row menu", () => {
  it.each<[string, MailEntry[], RowMenuPlace, RowMenuAction[]]>([
    [
      "an unread mail of the own inbox",
      [mail("a")],
      OWN,
      ["reply", "replyAll", "forward", "read", "flag", "pin", "categorise", "archive", "move", "junk", "window", "delete"],
    ],
    [
      "a read, flagged, pinned mail in the archive",
      [mail("a", ["$seen", "$flagged", "$pinned"], "archive")],
      OWN,
      ["reply", "replyAll", "forward", "unread", "unflag", "unpin", "categorise", "move", "junk", "window", "delete"],
    ],
    [
      "a mail in junk of another account",
      [mail("a", ["$seen"], "junk")],
      { ...OWN, ownAccount: false },
      ["reply", "replyAll", "forward", "unread", "flag", "pin", "categorise", "archive", "move", "delete"],
    ],
    [
      "a mailbox without archive or junk",
      [mail("a", ["$seen"])],
      { ownAccount: true },
      ["reply", "replyAll", "forward", "unread", "flag", "pin", "categorise", "archive", "move", "window", "delete"],
    ],
    [
      "several mails, one of them unread and one unflagged",
      [mail("a", ["$seen", "$flagged"]), mail("b", ["$flagged"]), mail("c", ["$seen"])],
      OWN,
      ["read", "flag", "categorise", "archive", "move", "delete"],
    ],
    [
      "several read and flagged mails, all in the archive",
      [mail("a", ["$seen", "$flagged"], "archive"), mail("b", ["$seen", "$flagged"], "archive")],
      OWN,
      ["unread", "unflag", "categorise", "move", "delete"],
    ],
    ["nothing", [], OWN, []],
  ])("for %s", (_, mails, place, expected) => {
    expect(rowMenu(mails, place)).toEqual(expected);
  });

  it.each<[string, string[], string[]]>([
    ["a row inside a selection of several acts on the selection", ["a", "b", "c"], ["a", "b", "c"]],
    ["a row outside the selection acts on itself", ["b", "c"], ["a"]],
    ["a row that is the only selected one acts on itself", ["a"], ["a"]],
    ["without a selection the row acts on itself", [], ["a"]],
  ])("%s", (_, selected, expected) => {
    expect(rowMenuTargets("a", new Set(selected))).toEqual(expected);
  });
});

describe("the bar over a selection", () => {
  it.each<[string, MailEntry[], RowMenuAction[]]>([
    ["one unread mail", [mail("a")], ["read", "flag", "archive", "move", "delete"]],
    ["read and flagged mails, one outside the archive", [mail("a", ["$seen", "$flagged"], "archive"), mail("b", ["$seen", "$flagged"])], ["unread", "unflag", "archive", "move", "delete"]],
    ["mails all in the archive", [mail("a", [], "archive"), mail("b", ["$flagged"], "archive")], ["read", "flag", "move", "delete"]],
    ["nothing", [], []],
  ])("for %s", (_, mails, expected) => {
    expect(selectionActions(mails, OWN)).toEqual(expected);
  });
});

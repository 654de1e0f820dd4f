import { describe, expect, it } from "vitest";
import type { JmapCallTriple, JmapResults } from "../../lib/api";
import {
  attachedMailName,
  blockRules,
  deleteEffect,
  destroyQuestion,
  destroyedText,
  movedText,
  readText,
  trashedText,
  eventFromMailPath,
  expandedTargets,
  moveCalls,
  previousMailboxes,
  quickPlan,
  swipeFollows,
  swipeRowAction,
  swipeSide,
  taskFromMailPath,
  cancelScheduledCalls,
  conversationKey,
  fromSender,
  ignoreRules,
  moveChoices,
  moveTitle,
  ruleId,
  scheduledSends,
  runChunks,
  runMoves,
  threadsToExpand,
  undoTargets,
  undoMoveCalls,
  unsubscribeTarget,
  type MailRule,
} from "./actions-logic";
import type { MailEntry } from "./list-engine";
import { MAIL_TEXTS } from "./texts";

const entry = (id: string, threadId: string, box = "inbox"): MailEntry => ({ id, threadId, mailboxIds: { [box]: true }, receivedAt: "" });

describe("mail actions", () => {
  it.each([
    ["collapsed list, thread of 3", true, { t1: 3 }, ["t1"]],
    ["collapsed list, count unknown", true, {}, ["t1"]],
    ["collapsed list, single mail", true, { t1: 1 }, []],
    ["list of every mail (drafts, search)", false, { t1: 3 }, []],
  ])("expands to the thread only when collapsed: %s", (_name, collapsed, counts, expected) => {
    expect(threadsToExpand(collapsed, ["a"], [entry("a", "t1"), entry("b", "t2")], counts)).toEqual(expected);
  });

  it("takes the other thread mails of the current mailbox only", () => {
    const found = [
      { id: "a", mailboxIds: { inbox: true } },
      { id: "b", mailboxIds: { inbox: true } },
      { id: "c", mailboxIds: { sent: true } },
    ];
    const got = expandedTargets(["a"], found, "inbox");
    expect(got.ids).toEqual(["a", "b"]);
    expect(got.boxes.get("c")).toEqual({ sent: true });
  });

  it("remembers each mail's own mailboxes, not the current one", () => {
    const entries = [entry("a", "t1", "projekte"), entry("b", "t2", "inbox"), { id: "c", receivedAt: "" }];
    const previous = previousMailboxes(["a", "b", "c", "d", "x"], new Map([["x", { archive: true }]]), entries, { id: "d", mailboxIds: { sent: true } }, "inbox");
    expect(Object.fromEntries(previous)).toEqual({ a: { projekte: true }, b: { inbox: true }, c: { inbox: true }, d: { sent: true }, x: { archive: true } });
  });

  it("moves 450 mails in 3 batches and undoes each into its own mailboxes", async () => {
    const ids = Array.from({ length: 450 }, (_, i) => `m${i}`);
    const batches: JmapCallTriple[][] = [];
    const call = async (calls: JmapCallTriple[]): Promise<JmapResults> => {
      batches.push(calls);
      const updated = Object.fromEntries(Object.keys(calls[0][1].update as object).map((k) => [k, null]));
      // A server that always names the destroyed list, empty here.
      return new Map([["s", { name: "Email/set", args: { updated, destroyed: [] } }]]);
    };
    expect(await runChunks(call, moveCalls(ids, "junk", true))).toHaveLength(450);
    expect(batches.map((b) => Object.keys(b[0][1].update as object).length)).toEqual([200, 200, 50]);
    expect((batches[0][0][1].update as Record<string, unknown>).m0).toEqual({ mailboxIds: { junk: true }, "keywords/$junk": true });

    const previous = new Map(ids.map((id, i) => [id, { [i % 2 ? "inbox" : "projekte"]: true }]));
    const undo = undoMoveCalls(previous, true);
    expect(undo).toHaveLength(3);
    const first = undo[0][0][1].update as Record<string, unknown>;
    expect(first.m0).toEqual({ mailboxIds: { projekte: true }, "keywords/$junk": null });
    expect(first.m1).toEqual({ mailboxIds: { inbox: true }, "keywords/$junk": null });
  });

  // An IMAP mailbox names a mail by folder and UID: its move answers with the
  // new id, and the undo must move that one, not the old id that names nothing now.
  it.each([
    ["own server (ids stay)", { a: null, b: null }, {}, { a: "a", b: "b" }],
    ["other provider (new ids)", { a: { id: "bArchiv.7.11" }, b: { id: "bArchiv.7.12" } }, {}, { a: "bArchiv.7.11", b: "bArchiv.7.12" }],
    ["one not moved", { a: { id: "bArchiv.7.11" } }, { b: { type: "notFound" } }, { a: "bArchiv.7.11" }],
  ])("finds moved mails where they are now: %s", async (_name, updated, notUpdated, expected) => {
    const call = async (): Promise<JmapResults> => new Map([["s", { name: "Email/set", args: { updated, notUpdated } }]]);
    const { placed, queued } = await runMoves(call, moveCalls(["a", "b"], "archive", false));
    expect(Object.fromEntries(placed)).toEqual(expected);
    expect(queued).toBe(false);
    const back = undoTargets(new Map<string, Record<string, boolean>>([["a", { inbox: true }], ["b", { projekte: true }]]), placed);
    const undo = undoMoveCalls(back, false)[0][0][1].update as Record<string, unknown>;
    expect(Object.keys(undo).sort()).toEqual(Object.values(expected).sort());
    expect(undo[expected.a]).toEqual({ mailboxIds: { inbox: true } });
  });

  it.each([
    ["outside the trash", "trash", ["inbox"], "trash"],
    ["in the trash", "trash", ["trash"], "destroy"],
    ["without a trash", undefined, ["inbox"], "destroy"],
  ] as const)("deletes %s: %s", (_name, trash, boxes, expected) => {
    expect(deleteEffect(trash, [...boxes])).toBe(expected);
  });

  it("adds one block rule per address", () => {
    const first = blockRules([], "spam@example.org", "junk", "abcd1234");
    expect(first.added).toBe(true);
    expect(first.rules[0]).toEqual({
      id: "abcd1234",
      name: "Blockiert: spam@example.org",
      enabled: true,
      match: "all",
      conditions: [{ field: "from", value: "spam@example.org" }],
      actions: [{ type: "move", folder: "junk" }, { type: "stop" }],
    });
    const again = blockRules(first.rules, "spam@example.org", "junk", "zzzz9999");
    expect(again).toEqual({ rules: first.rules, added: false });
    expect((blockRules([], "x@example.org", undefined, "a").rules[0] as MailRule).actions).toEqual([{ type: "delete" }]);
    expect(ruleId((b) => b.fill(37))).toBe("11111111");
    expect(ruleId()).toMatch(/^[0-9a-z]{8}$/);
  });

  it.each([
    [["mailto:u@example.org", "http://a.example/u", "https://b.example/u"], { kind: "web", url: "https://b.example/u" }],
    [["mailto:u@example.org", "http://a.example/u"], { kind: "web", url: "http://a.example/u" }],
    [["mailto:liste", "mailto:u%40example.org?subject=weg&body=bitte%20austragen"], { kind: "mail", to: "u@example.org", subject: "weg", body: "bitte austragen" }],
    [["mailto:u@example.org"], { kind: "mail", to: "u@example.org", subject: "unsubscribe", body: "" }],
    [["ftp://x"], null],
  ])("unsubscribes from %j", (urls, expected) => {
    expect(unsubscribeTarget(urls)).toEqual(expected);
  });

  it("offers every other mailbox in tree order, filtered by name", () => {
    const boxes = [
      { id: "inbox", name: "Inbox", role: "inbox", sortOrder: 1 },
      { id: "p", name: "Projekte", role: null, sortOrder: 10 },
      { id: "p2", name: "Alt", role: null, parentId: "p", sortOrder: 1 },
      { id: "trash", name: "Trash", role: "trash", sortOrder: 6 },
    ];
    const name = (b: { name: string }) => b.name;
    expect(moveChoices(boxes, "inbox", "", name).map((c) => c.mailbox.id)).toEqual(["trash", "p", "p2"]);
    expect(moveChoices(boxes, "inbox", "AL", name).map((c) => [c.mailbox.id, c.depth])).toEqual([["p2", 1]]);
    expect([moveTitle(1), moveTitle(3)]).toEqual(["Verschieben nach", "3 Mails verschieben nach"]);
  });

  it("ignores a conversation by its first reference and archives all of one sender", () => {
    expect(conversationKey({ references: ["r1", "r2"], messageId: ["m1"] })).toBe("r1");
    expect(conversationKey({ messageId: ["m1"] })).toBe("m1");
    expect(conversationKey({})).toBeNull();
    const [rule] = ignoreRules([], "x".repeat(70), "r1", "trash", "abcd1234");
    expect(rule.name).toBe(`Ignoriert: ${"x".repeat(60)}`);
    expect(rule.conditions).toEqual([{ field: "thread", value: "r1" }]);
    expect(rule.actions).toEqual([{ type: "move", folder: "trash" }, { type: "stop" }]);
    expect(ignoreRules([], "", "k", "t", "i")[0].name).toBe("Ignoriert: (Kein Betreff)");
    const found = [
      { id: "a", from: [{ email: "News@X.de" }] },
      { id: "b", from: [{ email: "other@x.de" }] },
      { id: "c", from: null },
    ];
    expect(fromSender(found, "news@x.de")).toEqual(["a"]);
  });

  it("finds scheduled sends and takes them back into drafts", () => {
    const sends = scheduledSends([{ id: "S1", emailId: "m1", sendAt: "2026-01-05T07:00:00Z" }, { id: "S2" }, null]);
    expect([...sends]).toEqual([["m1", { submissionId: "S1", sendAt: "2026-01-05T07:00:00Z" }]]);
    const { cancel, back } = cancelScheduledCalls(sends, "drafts");
    expect(cancel[1]).toEqual({ update: { S1: { undoStatus: "canceled" } } });
    expect(back[1]).toEqual({ update: { m1: { mailboxIds: { drafts: true }, "keywords/$draft": true } } });
  });

  it.each([
    ["Re: a/b: c?", "Re_ a_b_ c_.eml"],
    ["", "(Kein Betreff).eml"],
    ["x".repeat(100), `${"x".repeat(80)}.eml`],
  ])("names a mail forwarded as attachment: %s", (subject, name) => {
    expect(attachedMailName(subject)).toBe(name);
  });
});

describe("notices in the page's language", () => {
  it.each<["de" | "en" | "nl", string[]]>([
    ["de", ["Verschoben nach Projekte", "3 Mails verschoben nach Projekte", "In den Papierkorb verschoben", "2 Mails endgültig gelöscht", "4 Mails als ungelesen markiert", "3 Mails verschieben nach", "Ignoriert: (Kein Betreff)", "(Kein Betreff).eml"]],
    ["en", ["Moved to Projekte", "3 mails moved to Projekte", "Moved to the bin", "2 mails deleted permanently", "4 mails marked as unread", "Move 3 mails to", "Ignored: (No subject)", "(No subject).eml"]],
    ["nl", ["Verplaatst naar Projekte", "3 mails verplaatst naar Projekte", "Naar de prullenbak verplaatst", "2 mails definitief verwijderd", "4 mails gemarkeerd als ongelezen", "3 mails verplaatsen naar", "Genegeerd: (Geen onderwerp)", "(Geen onderwerp).eml"]],
  ])("%s", (language, expected) => {
    const t = MAIL_TEXTS[language];
    expect([
      movedText(1, "Projekte", t),
      movedText(3, "Projekte", t),
      trashedText(1, t),
      destroyedText(2, t),
      readText(4, false, t),
      moveTitle(3, t),
      ignoreRules([], " ", "k", "t", "i", t)[0].name,
      attachedMailName("", t),
    ]).toEqual(expected);
    expect(destroyQuestion(1, t)).toBe(t.actionTexts.destroyQuestion.one);
  });

  it("names a blocked-sender rule the same in every language", () => {
    expect(blockRules([], "spam@example.org", "junk", "abcd1234").rules[0]).toMatchObject({ name: "Blockiert: spam@example.org" });
  });
});

describe("swipes and quick actions", () => {
  it.each([
    ["short move", 12, 0, false],
    ["13 px sideways", 13, 0, true],
    ["as much down as sideways", 30, 15, false],
    ["more than twice sideways", 31, 15, true],
    ["to the left", -20, 5, true],
  ])("a row follows the finger: %s", (_name, dx, dy, follows) => {
    expect(swipeFollows(dx, dy)).toBe(follows);
  });

  it.each([
    [-91, "left"],
    [-90, null],
    [90, null],
    [91, "right"],
  ] as const)("a release at %d px acts on %s", (dx, side) => {
    expect(swipeSide(dx)).toBe(side);
  });

  const row = { keywords: { $seen: true }, inArchive: false, own: true, canSnooze: true };
  it.each([
    ["archive outside the archive", "archive", row, "archive"],
    ["archive inside the archive", "archive", { ...row, inArchive: true }, null],
    ["read toggles a read mail", "read", row, "unread"],
    ["read toggles an unread mail", "read", { ...row, keywords: {} }, "read"],
    ["flag on an unflagged mail", "flag", row, "flag"],
    ["flag toggles a flagged mail", "flag", { ...row, keywords: { $flagged: true } }, "unflag"],
    ["delete", "delete", row, "delete"],
    ["snooze for another account", "snooze", { ...row, own: false }, null],
    ["none", "none", row, null],
  ] as const)("swipe preference: %s", (_name, pref, r, action) => {
    expect(swipeRowAction(pref, r)).toBe(action);
  });

  it.each([
    ["keywords in step order, then the archive", ["flag", "read", "archive"], false, { keywords: ["$flagged", "$seen"], then: "archive" }],
    ["a forward wins over the archive", ["archive", "category:blue", "forward:chef@example.org"], false, { keywords: ["qm-cat-blue"], then: { forward: "chef@example.org" } }],
    ["archive of a mail already archived", ["archive"], true, { keywords: [], then: "done" }],
    ["only keywords", ["read"], false, { keywords: ["$seen"], then: "done" }],
  ] as const)("quick action plan: %s", (_name, steps, inArchive, plan) => {
    expect(quickPlan(steps, inArchive)).toEqual(plan);
  });
});

describe("tasks and events from a mail", () => {
  it.each([
    ["the own account's mail, linked", "Angebot & Preise", "m42", "/tasks?neu=1&titel=Angebot+%26+Preise&mail=m42"],
    ["another account's mail, not linked", "Re: Treffen", null, "/tasks?neu=1&titel=Re%3A+Treffen"],
    ["no subject", undefined, "m1", "/tasks?neu=1&titel=&mail=m1"],
  ] as const)("a task from %s", (_name, subject, id, path) => {
    expect(taskFromMailPath(subject, id)).toBe(path);
    const query = new URLSearchParams(path.slice(path.indexOf("?")));
    expect(query.get("titel")).toBe(subject ?? "");
  });

  it("names an event after the mail", () => {
    expect(eventFromMailPath("Planung 3/4")).toBe("/calendar?neu=1&titel=Planung+3%2F4");
    expect(eventFromMailPath(null)).toBe("/calendar?neu=1&titel=");
  });
});

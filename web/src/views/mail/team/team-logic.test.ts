import { describe, expect, it } from "vitest";
import {
  addressHex,
  assignKeyword,
  assignmentText,
  assignPatch,
  createdId,
  createNoteCall,
  hexAddress,
  noteKeyword,
  patchedKeywords,
  rowTeamMark,
  typingKeyword,
  typingOthers,
  wasUpdated,
} from "./team-logic";
import { TEAM_TEXTS } from "./texts";
import type { JmapResults } from "../../../lib/api";

const anna = addressHex("anna@team.example");
const bert = addressHex("bert@team.example");

describe("address keywords", () => {
  it.each([
    ["anna@team.example", "616e6e61407465616d2e6578616d706c65"],
    ["  Anna@Team.Example ", "616e6e61407465616d2e6578616d706c65"],
    ["jürgen@b.de", "6ac3bc7267656e40622e6465"],
  ])("%j is written as %s and read back", (address, hex) => {
    expect(addressHex(address)).toBe(hex);
    expect(hexAddress(hex)).toBe(address.trim().toLowerCase());
  });

  it.each([
    ["empty", ""],
    ["odd length", "616"],
    ["not hex", "zz40"],
    ["no @", "616e6e61"],
    ["invalid UTF-8", "c340"],
    ["lone continuation byte", "8040"],
    ["sign in front", "+6140"],
  ])("%s gives nothing", (_, hex) => {
    expect(hexAddress(hex)).toBeNull();
  });
});

describe("typing marks", () => {
  const now = Date.UTC(2026, 11, 15, 4, 0, 30);
  const minute = Math.floor(now / 60_000);

  it("carries the minute and the address", () => {
    expect(typingKeyword("Bert@Team.Example", now)).toBe(`qm-typing-${minute}-${bert}`);
  });

  it.each([
    ["now", 0, ["bert@team.example"]],
    ["10 minutes old", 10, ["bert@team.example"]],
    ["11 minutes old", 11, []],
  ])("a mark %s is shown: %j", (_, age, shown) => {
    expect(typingOthers({ [`qm-typing-${minute - age}-${bert}`]: true }, "anna@team.example", now)).toEqual(shown);
  });

  it("leaves out the user, broken marks and repeats", () => {
    const keywords = {
      [`qm-typing-${minute}-${anna}`]: true,
      [`qm-typing-${minute}-${bert}`]: true,
      [`qm-typing-${minute - 1}-${bert}`]: true,
      [`qm-typing-x-${bert}`]: true,
      [`qm-typing-${minute}-zz`]: true,
    };
    expect(typingOthers(keywords, " ANNA@team.example", now)).toEqual(["bert@team.example"]);
  });
});

describe("assignment and done", () => {
  it.each([
    [{}, "Nicht zugewiesen", null],
    [{ [`qm-assign-${anna}`]: true }, "Zugewiesen an Sie", "anna@team.example"],
    [{ [`qm-assign-${bert}`]: true }, "Zugewiesen an bert@team.example", "bert@team.example"],
    [{ [`qm-assign-${bert}`]: true, "qm-team-done": true }, "Zugewiesen an bert@team.example", "Erledigt"],
    [{ "qm-assign-6161": true }, "Nicht zugewiesen", null],
  ])("%j reads %s, row %j", (keywords, line, row) => {
    expect(assignmentText(keywords, "Anna@team.example")).toBe(line);
    expect(rowTeamMark(keywords)).toBe(row);
  });

  it.each([
    ["en", "Not assigned", "Assigned to you", "Done"],
    ["nl", "Niet toegewezen", "Toegewezen aan u", "Afgehandeld"],
  ] as const)("says who has a mail in %s", (language, none, mine, done) => {
    const t = TEAM_TEXTS[language];
    const anna = assignKeyword("anna@team.example");
    expect(assignmentText({}, "anna@team.example", t)).toBe(none);
    expect(assignmentText({ [anna]: true }, "Anna@team.example", t)).toBe(mine);
    expect(rowTeamMark({ "qm-team-done": true }, t)).toBe(done);
  });

  it("assigning to the user removes every other assignment", () => {
    const keywords = { $seen: true, [`qm-assign-${bert}`]: true, "qm-assign-zz": true };
    const patch = assignPatch(keywords, "anna@team.example");
    expect(patch).toEqual({ [`keywords/qm-assign-${bert}`]: null, "keywords/qm-assign-zz": null, [`keywords/qm-assign-${anna}`]: true });
    expect(patchedKeywords(keywords, patch)).toEqual({ $seen: true, [`qm-assign-${anna}`]: true });
  });

  it.each([
    [{ updated: { m1: null } }, true],
    [{ updated: null, notUpdated: { m1: { type: "notFound" } } }, false],
    [{}, false],
  ])("update answer %j counts as done: %s", (args, done) => {
    const results: JmapResults = new Map([["u", { name: "Email/set", args }]]);
    expect(wasUpdated(results, "m1")).toBe(done);
  });
});

describe("notes", () => {
  it("a note is a seen mail with the lower-cased mail id in a keyword", () => {
    const [, args] = createNoteCall("box", "Mail-7", { name: "Anna", email: "anna@team.example" }, "x".repeat(1200));
    const note = (args.create as Record<string, Record<string, unknown>>).n;
    expect(noteKeyword("Mail-7")).toBe("qm-note-mail-7");
    expect(note.keywords).toEqual({ $seen: true, "qm-note-mail-7": true });
    expect(note.mailboxIds).toEqual({ box: true });
    expect(note.subject).toBe("Team-Notiz");
    expect((note.bodyValues as { t: { value: string } }).t.value).toHaveLength(1000);
  });

  it.each([
    [{ created: { n: { id: "e9" } } }, { id: "e9" }],
    [{ notCreated: { n: { type: "overQuota" } } }, { error: { type: "overQuota" } }],
    [{}, { error: null }],
  ])("create answer %j", (args, result) => {
    expect(createdId(new Map([["c", { name: "Email/set", args }]]), "c")).toEqual(result);
  });
});

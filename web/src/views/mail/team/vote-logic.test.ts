import { describe, expect, it } from "vitest";
import { ANSWER_HEADER, answerOf, ownVote, parseOptions, tally, voteAddition, voteCalls, type Reply } from "./vote-logic";
import { TEAM_TEXTS } from "./texts";

describe("vote options", () => {
  it.each([
    ["Ja | Nein | Vielleicht", false, ["Ja", "Nein", "Vielleicht"]],
    ["Ja, nein, JA, Vielleicht", true, ["Ja", "nein", "Vielleicht"]],
    ["Ja, nein", false, ["Ja, nein"]],
    [" | a ||  A | b", false, ["a", "b"]],
    [`${"x".repeat(70)}|${"x".repeat(61)}`, false, ["x".repeat(60)]],
    ["1,2,3,4,5,6,7,8,9,10", true, ["1", "2", "3", "4", "5", "6", "7", "8"]],
    ["", true, []],
    [null, false, []],
  ])("%j (commas %s) gives %j", (text, commas, options) => {
    expect(parseOptions(text, commas)).toEqual(options);
  });

  it("sending adds header, paragraph and text line", () => {
    expect(voteAddition("Ja, <nein>")).toEqual({
      header: { "header:X-Quelmar-Vote:asText": "Ja | <nein>" },
      html: "<p>Abstimmung: Ja, &lt;nein&gt;. Bitte antworten Sie mit einer dieser Möglichkeiten.</p>",
      text: "Abstimmung: Ja, <nein>. Bitte antworten Sie mit einer dieser Möglichkeiten.",
    });
    expect(voteAddition(" , ")).toBeNull();
    expect(voteAddition("Yes, No", TEAM_TEXTS.en)?.text).toBe("Vote: Yes, No. Please reply with one of these options.");
    expect(voteAddition("Ja, Nee", TEAM_TEXTS.nl)?.text).toBe("Stemming: Ja, Nee. Antwoord alstublieft met een van deze mogelijkheden.");
  });
});

const options = ["Ja", "Nein", "Vielleicht"];
const reply = (id: string, email: string, at: string, preview: string, answer?: string, name?: string): Reply => ({
  id,
  from: [{ name: name ?? null, email }],
  preview,
  receivedAt: `2026-12-15T${at}:00Z`,
  ...(answer !== undefined ? { [ANSWER_HEADER]: answer } : {}),
});

describe("tally", () => {
  it.each([
    ["the header", reply("r", "a@x", "08:00", "Ja", " nein "), "Nein"],
    ["the first word", reply("r", "a@x", "08:00", "Nein, leider nicht."), "Nein"],
    ["a word before punctuation", reply("r", "a@x", "08:00", "vielleicht! mal sehen"), "Vielleicht"],
    ["leading blanks", reply("r", "a@x", "08:00", "  ja;"), "Ja"],
    ["an empty header", reply("r", "a@x", "08:00", "Ja", ""), "Ja"],
    ["no option", reply("r", "a@x", "08:00", "Jawohl"), null],
  ])("reads %s", (_, r, answer) => {
    expect(answerOf(r, options)).toBe(answer);
  });

  it("counts the last reply of each sender by arrival", () => {
    const votes = tally(
      [
        reply("r2", "Bert@X", "09:00", "Ja gern"),
        reply("r1", "bert@x", "08:00", "Nein, das geht nicht"),
        reply("r3", "cora@x", "08:30", "Nein", undefined, "Cora"),
        reply("r4", "dora@x", "08:40", "Keine Ahnung"),
      ],
      options,
    );
    expect(Object.fromEntries(votes)).toEqual({ Ja: [{ email: "bert@x", name: "Bert@X" }], Nein: [{ email: "cora@x", name: "Cora" }], Vielleicht: [] });
    expect(ownVote(votes, "BERT@x")).toBe("Ja");
    expect(ownVote(votes, "anna@x", "Cora")).toBe("Nein");
    expect(ownVote(votes, "anna@x", "Anna")).toBeNull();
  });
});

describe("voting", () => {
  it("creates the answer in drafts and sends it into sent", () => {
    const [create, submit] = voteCalls({
      question: { id: "q", subject: "Ausflug", from: [{ name: "Q", email: "q@x" }], replyTo: [], messageId: ["m1@x"], references: ["m0@x"] },
      option: "Ja",
      identity: { id: "i1", email: "anna@x", name: "Anna" },
      draftsId: "d",
      sentId: "s",
    });
    expect(create[1].create).toEqual({
      v: {
        mailboxIds: { d: true },
        keywords: { $draft: true, $seen: true },
        from: [{ name: "Anna", email: "anna@x" }],
        to: [{ name: "Q", email: "q@x" }],
        subject: "Re: Ausflug",
        inReplyTo: ["m1@x"],
        references: ["m0@x", "m1@x"],
        textBody: [{ partId: "t", type: "text/plain" }],
        bodyValues: { t: { value: "Ja" } },
        [ANSWER_HEADER]: "Ja",
      },
    });
    expect(submit).toEqual([
      "EmailSubmission/set",
      { create: { s: { identityId: "i1", emailId: "#v" } }, onSuccessUpdateEmail: { "#s": { "mailboxIds/d": null, "mailboxIds/s": true, "keywords/$draft": null } } },
      "s",
    ]);
  });

  it("answers the Reply-To when there is one", () => {
    const [create] = voteCalls({ question: { id: "q", from: [{ email: "q@x" }], replyTo: [{ email: "r@x" }] }, option: "Nein", identity: { id: "i", email: "a@x" }, draftsId: "d", sentId: "s" });
    expect((create[1].create as { v: { to: unknown } }).v.to).toEqual([{ email: "r@x" }]);
  });
});

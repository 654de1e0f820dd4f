import { describe, expect, it } from "vitest";
import { presets, timeProblem } from "../../compose/time-logic";
import {
  bringBackCalls,
  dueFollowUps,
  followStopPatch,
  followUpKeywords,
  plannedTime,
  reminderCalls,
  snoozedMailboxCall,
  remindersOf,
  scheduledOf,
  snoozeKeyword,
  snoozeMoveCall,
  wakeUpSet,
} from "./later-logic";
import { LATER_TEXTS } from "./texts";
import { shortWhen } from "./when";

describe("time choices", () => {
  it.each([
    ["a Sunday morning", new Date(2026, 11, 13, 9, 0), ["Heute Abend", "Morgen früh"]],
    ["17:45 on a Wednesday", new Date(2026, 11, 9, 17, 45), ["Morgen früh", "Montag früh"]],
    ["17:29 on a Saturday", new Date(2026, 11, 12, 17, 29), ["Heute Abend", "Morgen früh", "Montag früh"]],
  ])("%s offers %j", (_, now, labels) => {
    expect(presets(now).map((p) => p.label)).toEqual(labels);
  });

  it("takes Monday 08:00 as the next Monday", () => {
    expect(presets(new Date(2026, 11, 14, 9, 0)).find((p) => p.key === "monday")?.at).toEqual(new Date(2026, 11, 21, 8, 0));
  });

  const now = new Date(2026, 11, 9, 12, 0, 0);
  it.each([
    [30_000, "Dieser Zeitpunkt liegt zu nah oder in der Vergangenheit."],
    [60_000, null],
    [604_500_000, null],
    [604_500_001, "Das geht höchstens 7 Tage im Voraus."],
    [8 * 86_400_000, "Das geht höchstens 7 Tage im Voraus."],
  ])("%i ms ahead: %j", (ahead, problem) => {
    expect(timeProblem(new Date(now.getTime() + ahead), now)).toBe(problem);
  });
});

describe("snooze", () => {
  it.each<["en" | "nl", string, string]>([
    ["en", "Reminder: (No subject)", "Snoozed"],
    ["nl", "Herinnering: (Geen onderwerp)", "Uitgesteld"],
  ])("writes the reminder and the snoozed folder in %s", (language, subject, folder) => {
    const t = LATER_TEXTS[language];
    const [create] = reminderCalls({ mailId: "m1", subject: " ", messageId: null, identity: { id: "i1", email: "anna@example.org" }, draftsId: "d", when: new Date() }, t);
    expect(JSON.stringify(create)).toContain(JSON.stringify(subject));
    expect(snoozedMailboxCall(t)[1]).toEqual({ create: { s: { name: folder, role: "snoozed" } } });
  });

  const identity = { id: "i1", email: "anna@example.org", name: "Anna" };

  it("sends a reminder to the user held until the time, without milliseconds", () => {
    const [create, submit] = reminderCalls({
      mailId: "m1",
      subject: "",
      messageId: ["a@b"],
      identity,
      draftsId: "drafts",
      when: new Date(Date.UTC(2026, 0, 5, 7, 0, 0, 123)),
    });
    expect(create).toEqual([
      "Email/set",
      {
        create: {
          r: {
            mailboxIds: { drafts: true },
            keywords: { $draft: true },
            from: [{ name: "Anna", email: "anna@example.org" }],
            to: [{ name: "Anna", email: "anna@example.org" }],
            subject: "Erinnerung: (Kein Betreff)",
            inReplyTo: ["a@b"],
            references: ["a@b"],
            sentAt: "2026-01-05T07:00:00Z",
            textBody: [{ partId: "t", type: "text/plain" }],
            bodyValues: { t: { value: "Erinnerung: (Kein Betreff)" } },
            "header:X-Quelmar-Snooze:asText": "m1",
          },
        },
      },
      "c",
    ]);
    expect(submit).toEqual([
      "EmailSubmission/set",
      {
        create: {
          s: {
            identityId: "i1",
            emailId: "#r",
            envelope: { mailFrom: { email: "anna@example.org", parameters: { HOLDUNTIL: "2026-01-05T07:00:00Z" } }, rcptTo: [{ email: "anna@example.org" }] },
          },
        },
        onSuccessDestroyEmail: ["#s"],
      },
      "s",
    ]);
  });

  it("marks the snoozed mail with the lower-cased submission id", () => {
    expect(snoozeKeyword("S17Ab")).toBe("qm-snooze-s17ab");
    expect(snoozeMoveCall("m1", "snz", "S17Ab")).toEqual(["Email/set", { update: { m1: { mailboxIds: { snz: true }, "keywords/qm-snooze-s17ab": true } } }, "u"]);
  });

  it("brings a mail back now: the reminder cancelled, the mail unread in the inbox", () => {
    expect(bringBackCalls({ id: "m1", keywords: { $seen: true, "qm-snooze-s3": true } }, new Map([["s3", { submissionId: "S3", sendAt: "" }]]), "inbox")).toEqual([
      ["EmailSubmission/set", { update: { S3: { undoStatus: "canceled" } } }, "c"],
      ["Email/set", { update: { m1: { mailboxIds: { inbox: true }, "keywords/$seen": null, "keywords/qm-snooze-s3": null } } }, "u"],
    ]);
  });

  it("wakes only mails named by reminders from the user's own addresses", () => {
    const reminders = remindersOf(
      [
        { id: "r1", from: [{ email: "Anna@Example.org" }], "header:X-Quelmar-Snooze:asText": "m1" },
        { id: "r2", from: [{ email: "mallory@example.com" }], "header:X-Quelmar-Snooze:asText": "m2" },
        { id: "r3", from: [{ email: "anna@example.org" }], "header:X-Quelmar-Snooze:asText": "weg" },
        { id: "r4", from: [{ email: "anna@example.org" }], "header:X-Quelmar-Snooze:asText": "m4" },
        { id: "n", from: [{ email: "anna@example.org" }], "header:X-Quelmar-Snooze:asText": null },
      ],
      ["anna@example.org"],
    );
    expect(reminders).toEqual([
      { id: "r1", wakes: "m1" },
      { id: "r3", wakes: "weg" },
      { id: "r4", wakes: "m4" },
    ]);
    const sleepers: { id: string; mailboxIds: Record<string, boolean>; keywords: Record<string, boolean> }[] = [
      { id: "m1", mailboxIds: { snz: true }, keywords: { $seen: true, "qm-snooze-s1": true } },
      { id: "m4", mailboxIds: { inbox: true }, keywords: {} },
    ];
    expect(wakeUpSet(reminders, sleepers, "snz", "inbox")).toEqual({
      update: { m1: { mailboxIds: { inbox: true }, "keywords/$seen": null, "keywords/qm-snooze-s1": null } },
      destroy: ["r1", "r4"],
    });
    expect(wakeUpSet([], sleepers, "snz", "inbox")).toBeNull();
  });
});

describe("scheduled sends", () => {
  it("keeps only sends more than 45 s ahead", () => {
    const now = new Date(Date.UTC(2026, 11, 9, 12, 0, 0));
    const list = [
      { id: "S1", emailId: "e1", sendAt: "2026-12-09T12:00:30Z" },
      { id: "S2", emailId: "e2", sendAt: "2026-12-09T12:00:45Z" },
      { id: "S3", emailId: "e3", sendAt: "2026-12-09T12:00:46Z" },
      { id: "S4", emailId: "e4", sendAt: "kaputt" },
    ];
    const { byMail, bySubmission } = scheduledOf(list, now);
    expect([...byMail]).toEqual([["e3", { submissionId: "S3", sendAt: "2026-12-09T12:00:46Z" }]]);
    expect([...bySubmission]).toEqual([["s3", { submissionId: "S3", sendAt: "2026-12-09T12:00:46Z" }]]);
  });

  it.each([
    ["a scheduled send shows its send time", { id: "e1" }, "2026-12-10T08:00:00Z"],
    ["a snoozed mail shows its reminder's hold time", { id: "x", keywords: { "qm-snooze-r1": true } }, "2026-12-11T07:00:00Z"],
    ["a reminder no longer held is skipped", { id: "x", keywords: { "qm-snooze-gone": true, "qm-snooze-r1": true } }, "2026-12-11T07:00:00Z"],
    ["the send wins over a snooze", { id: "e1", keywords: { "qm-snooze-r1": true } }, "2026-12-10T08:00:00Z"],
    ["any other mail shows its received time", { id: "y", keywords: { $seen: true } }, null],
  ])("rows: %s", (_, mail, expected) => {
    const scheduled = scheduledOf(
      [
        { id: "S1", emailId: "e1", sendAt: "2026-12-10T08:00:00Z" },
        { id: "R1", emailId: "reminder", sendAt: "2026-12-11T07:00:00Z" },
      ],
      new Date(Date.UTC(2026, 11, 9, 12, 0, 0)),
    );
    expect(plannedTime(mail, scheduled)).toBe(expected);
  });
});

describe("follow-up", () => {
  it("dates the reminder 3 local days ahead, across a month's end", () => {
    expect(followUpKeywords(new Date(2026, 11, 30, 23, 30))).toEqual(["qm-follow", "qm-follow-20270102"]);
  });

  it("stops with every follow-up keyword removed", () => {
    expect(followStopPatch({ "qm-follow": true, "qm-follow-20270102": true, $seen: true })).toEqual({
      "keywords/qm-follow": null,
      "keywords/qm-follow-20270102": null,
    });
  });

  it("is due once the day came and nobody else wrote later in the thread", () => {
    const keywords = { "qm-follow": true, "qm-follow-20261212": true };
    const marked = [
      { id: "a", threadId: "ta", keywords, receivedAt: "2026-12-09T10:00:00Z" },
      { id: "b", threadId: "tb", keywords, receivedAt: "2026-12-09T10:00:00Z" },
      { id: "c", threadId: "tc", keywords, receivedAt: "2026-12-09T10:00:00Z" },
      { id: "d", threadId: "td", keywords: { "qm-follow": true, "qm-follow-20261213": true }, receivedAt: "2026-12-09T10:00:00Z" },
    ];
    const thread = [
      { id: "a2", threadId: "ta", from: [{ email: "bob@example.com" }], receivedAt: "2026-12-10T10:00:00Z" },
      { id: "b2", threadId: "tb", from: [{ email: "ANNA@example.org" }], receivedAt: "2026-12-10T10:00:00Z" },
      { id: "c0", threadId: "tc", from: [{ email: "bob@example.com" }], receivedAt: "2026-12-08T10:00:00Z" },
    ];
    expect([...dueFollowUps(marked, thread, ["anna@example.org"], new Date(2026, 11, 12, 0, 0))]).toEqual(["b", "c"]);
  });
});

describe("times shown", () => {
  it.each([
    ["de-DE", /^Mo\.?, 08:05$/],
    ["en-GB", /^Mon, 08:05$/],
    ["nl-NL", /^ma\.?, 08:05$/],
  ])("a snooze time in %s", (locale, shown) => {
    expect(shortWhen(new Date(2026, 0, 5, 8, 5), locale)).toMatch(shown);
  });
});

import { describe, expect, it } from "vitest";
import { envelope, holdKind, networkErrorText, readSendResult, refusalReason, refusalText, sendBatch, undoBatch, type SendBatchInput } from "./send-logic";
import { COMPOSE_TEXTS } from "./texts";

const input: SendBatchInput = {
  email: { subject: "x" },
  identityId: "id1",
  identityEmail: "me@x.de",
  draftsId: "D",
  sentId: "S",
  recipients: [
    { name: null, email: "a@x.de" },
    { name: "A", email: "A@x.de" },
    { name: null, email: "b@x.de" },
  ],
  hold: { kind: "holdfor", seconds: 5 },
  replyToEmailId: "r1",
};

describe("send batch", () => {
  it("creates, submits with HOLDFOR, reads and marks the replied mail", () => {
    expect(sendBatch(input)).toEqual([
      ["Email/set", { create: { draft: { subject: "x" } } }, "c"],
      [
        "EmailSubmission/set",
        {
          create: {
            sub: {
              identityId: "id1",
              emailId: "#draft",
              envelope: { mailFrom: { email: "me@x.de", parameters: { HOLDFOR: "5" } }, rcptTo: [{ email: "a@x.de" }, { email: "b@x.de" }] },
            },
          },
          onSuccessUpdateEmail: { "#sub": { "mailboxIds/D": null, "mailboxIds/S": true, "keywords/$draft": null } },
        },
        "s",
      ],
      ["Email/get", { ids: ["r1"], properties: ["keywords"] }, "ka"],
      ["Email/set", { update: { r1: { "keywords/$answered": true } } }, "a"],
    ]);
  });
  it("sends a forward without hold with no envelope and no keyword read", () => {
    const calls = sendBatch({ ...input, hold: null, replyToEmailId: null, forwardOfEmailId: "f1" });
    expect(calls.map((c) => c[2])).toEqual(["c", "s", "f"]);
    expect((calls[1][1].create as { sub: Record<string, unknown> }).sub).not.toHaveProperty("envelope");
    expect(calls[2][1]).toEqual({ update: { f1: { "keywords/$forwarded": true } } });
  });
  it("marks no mail shown from a file, which lies in no mailbox", () => {
    const calls = sendBatch({ ...input, replyToEmailId: "datei:B1", forwardOfEmailId: "datei:B2" });
    expect(calls.map((c) => c[2])).toEqual(["c", "s"]);
  });
  it.each([
    [{ kind: "holdfor", seconds: 0.4 } as const, { HOLDFOR: "1" }],
    [{ kind: "holduntil", at: "2026-12-15T07:00:00Z" } as const, { HOLDUNTIL: "2026-12-15T07:00:00Z" }],
  ])("envelope %j", (hold, parameters) => {
    expect(envelope("me@x.de", [{ name: null, email: "a@x.de" }], hold)).toEqual({ mailFrom: { email: "me@x.de", parameters }, rcptTo: [{ email: "a@x.de" }] });
  });
});

describe("send result", () => {
  type Answer = { args: Record<string, unknown> };
  const ok = new Map<string, Answer>([
    ["c", { args: { created: { draft: { id: "E1" } } } }],
    ["s", { args: { created: { sub: { id: "S1" } } } }],
  ]);
  it.each([
    ["marks $answered only when this send set it", { keywords: { $seen: true } }, [["r1", "$answered"]]],
    ["leaves a mark that was there before", { keywords: { $answered: true } }, []],
  ])("%s", (_name, mail, marks) => {
    const results = new Map<string, Answer>([...ok, ["ka", { args: { list: [{ id: "r1", ...mail }] } }]]);
    expect(readSendResult(input, results)).toEqual({ ok: true, emailId: "E1", submissionId: "S1", marks, queued: false });
  });
  it("knows a send the outbox queued by the answer's account", () => {
    const queued = new Map<string, Answer>([
      ["c", { args: { accountId: "offline", created: { draft: { id: "offline-3-draft" } } } }],
      ["s", { args: { accountId: "offline", created: { sub: { id: "offline-3-sub" } } } }],
    ]);
    expect(readSendResult({ ...input, replyToEmailId: null }, queued)).toMatchObject({ ok: true, queued: true });
  });
  it("reports the created draft to destroy when the submission was refused", () => {
    const results = new Map<string, Answer>([
      ["c", { args: { created: { draft: { id: "E1" } } } }],
      ["s", { args: { notCreated: { sub: { type: "forbiddenFrom" } } } }],
    ]);
    expect(readSendResult(input, results)).toEqual({ ok: false, createdId: "E1", error: { type: "forbiddenFrom" } });
  });
  it("has nothing to destroy when the draft was not created", () => {
    const results = new Map<string, Answer>([["c", { args: { notCreated: { draft: { type: "overQuota" } } } }]]);
    expect(readSendResult(input, results)).toEqual({ ok: false, createdId: null, error: { type: "overQuota" } });
  });
});

it.each([
  [false, false, "Nicht gesendet. Die Mail bleibt offen."],
  [true, true, "Nicht gesendet. Die Mail bleibt offen."],
  [true, false, "Senden nicht bestätigt. Bitte unter „Gesendet“ nachsehen, bevor Sie erneut senden."],
])("network error, batch left %s, offline %s", (left, offline, text) => expect(networkErrorText(left, offline)).toBe(text));

describe("hold", () => {
  const base = { undoSeconds: 5, serverMaxDelay: 300, ownProtection: false, bigFiles: 0, transferBlocks: 0, online: true };
  it.each([
    ["server when all four conditions hold", {}, "server"],
    ["page when the limit is 0", { serverMaxDelay: 0 }, "page"],
    ["page when the limit is below the delay", { undoSeconds: 30, serverMaxDelay: 10 }, "page"],
    ["page when signing here", { ownProtection: true }, "page"],
    ["page with a big file", { bigFiles: 1 }, "page"],
    ["page with a transfer block", { transferBlocks: 1 }, "page"],
    ["page when offline", { online: false }, "page"],
    ["none without undo", { undoSeconds: 0 }, null],
  ])("%s", (_name, change, kind) => expect(holdKind({ ...base, ...change })).toBe(kind));
  it("undo removes only this send's marks and brings the mail back to drafts", () => {
    expect(undoBatch("E1", "D", [["r1", "$answered"]])).toEqual([
      "Email/set",
      { update: { r1: { "keywords/$answered": null }, E1: { mailboxIds: { D: true }, "keywords/$draft": true } } },
      "d",
    ]);
  });
});

describe("delivery check", () => {
  it.each([
    ["550 5.7.133 RESOLVER.RST.SenderNotAuthenticatedForGroup", "Hier sind nur Absender aus derselben Firma zugelassen."],
    ["550 5.7.1 Access denied", "Keine Berechtigung für diesen Empfänger."],
    ["550 5.7.13 other", "Die Mail wurde abgewiesen."],
    ["550 5.1.1 User unknown", "Empfänger unbekannt."],
    ["553 5.1.10 Recipient not found", "Empfänger unbekannt."],
    ["550 Rejected", "Die Mail wurde abgewiesen."],
    ["", "Die Mail wurde abgewiesen."],
  ])("%j → %j", (reply, reason) => expect(refusalReason(reply)).toBe(reason));
  it("names the refused recipients with the first reply's reason", () => {
    expect(
      refusalText({
        "ok@x.de": { delivered: "yes", smtpReply: "250 2.0.0 OK" },
        "a@firma.de": { delivered: "no", smtpReply: "550 5.7.133 only internal" },
        "b@firma.de": { delivered: "no", smtpReply: "550 5.1.1 unknown" },
      }),
    ).toBe("Nicht zugestellt an a@firma.de, b@firma.de. Hier sind nur Absender aus derselben Firma zugelassen.");
    expect(refusalText({ "a@firma.de": { delivered: "no", smtpReply: "550 5.1.1 unknown" } }, COMPOSE_TEXTS.en)).toBe("Not delivered to a@firma.de. Unknown recipient.");
    expect(refusalText({ "a@firma.de": { delivered: "no", smtpReply: "550 5.7.1 denied" } }, COMPOSE_TEXTS.nl)).toBe("Niet bezorgd bij a@firma.de. Geen toestemming voor deze ontvanger.");
    expect(refusalText({ "ok@x.de": { delivered: "queued" } })).toBeNull();
    expect(refusalText(null)).toBeNull();
  });
});

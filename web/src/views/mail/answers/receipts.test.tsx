import { cleanup, render, screen, fireEvent } from "@testing-library/react";
import { afterEach, beforeAll, describe, expect, it } from "vitest";
import { writePrefs } from "../../../lib/prefs";
import { allowBusyMachine, movePage, setUpLocalApi, until } from "../../../test/local-api";
import { ReceiptBanner } from "./ReceiptBanner";
import { receiptDue, receiptText } from "./receipts";

allowBusyMachine();
const api = setUpLocalApi();
beforeAll(() => movePage(`${api.origin}/mail`));
afterEach(() => {
  cleanup();
  localStorage.clear();
});

const asking = (id: string, more: Record<string, unknown> = {}) => ({
  id,
  subject: "Angebot",
  from: [{ name: "Bob", email: "bob@example.com" }],
  to: [{ name: "Anna", email: "anna@example.org" }, { email: "c@example.org" }],
  receivedAt: "2026-12-09T08:00:00Z",
  messageId: ["m@example.com"],
  keywords: {},
  mailboxIds: { inbox: true },
  "header:Disposition-Notification-To:asAddresses": [{ name: null, email: "bob@example.com" }],
  ...more,
});

describe("when a receipt is due", () => {
  const input = { excludedMailboxes: ["sent", "trash"], ownAddress: "Anna@example.org", file: false };
  it.each([
    ["a mail asking for one", asking("a"), input, true],
    ["a mail already answered", asking("a", { keywords: { $mdnsent: true } }), input, false],
    ["a mail not asking", asking("a", { "header:Disposition-Notification-To:asAddresses": [{ email: " " }] }), input, false],
    ["a mail in the trash", asking("a", { mailboxIds: { trash: true } }), input, false],
    ["a mail from the user", asking("a", { from: [{ email: "anna@example.org" }] }), input, false],
    ["a mail file", asking("a"), { ...input, file: true }, false],
  ])("%s: %j", (_, mail, given, due) => {
    expect(receiptDue(mail, given)).toBe(due);
  });

  it("names the mail's recipients, subject and times", () => {
    const text = receiptText(asking("a"), new Date("2026-12-10T10:00:00Z"));
    expect(text.split("\n").slice(0, 4)).toEqual(["Ihre Nachricht", "", "  An: Anna <anna@example.org>, c@example.org", "  Betreff: Angebot"]);
    expect(text).toMatch(/^ {2}Gesendet: .+\n\nwurde am .+ gelesen\.$/m);
  });
});

describe("receipt banner", () => {
  const context = (notices: string[]) => ({
    identity: { id: "id1", email: "anna@example.org", name: "Anna" },
    sentId: "sent",
    excludedMailboxes: ["sent"],
    notice: (n: { text: string }) => notices.push(n.text),
  });

  function answerSending() {
    api.on("POST /api/upload", { json: { blobId: "Bmdn", size: 10, type: "message/rfc822" } });
    api.on("POST /api/jmap", (seen) => {
      const body = JSON.parse(seen.body) as { calls: [string, Record<string, unknown>, string][] };
      return {
        json: {
          methodResponses: body.calls.map(([name, , id]) =>
            name === "Email/import" ? [name, { created: { mdn: { id: "r1" } } }, id] : name === "EmailSubmission/set" ? [name, { created: { s: { id: "S1" } } }, id] : [name, { updated: {} }, id],
          ),
        },
      };
    });
  }

  it("asks, and 'Nicht senden' only marks the mail", async () => {
    answerSending();
    const notices: string[] = [];
    render(<ReceiptBanner mail={asking("b1")} context={context(notices)} file={false} onMarked={() => undefined} />);
    expect(screen.getByText("Bob bittet um eine Lesebestätigung.")).toBeTruthy();
    fireEvent.click(screen.getByText("Nicht senden"));
    await until(() => expect(api.calls("POST /api/jmap")).toHaveLength(1));
    expect(api.bodyOf("POST /api/jmap").calls).toEqual([["Email/set", { update: { b1: { "keywords/$MDNSent": true } } }, "k"]]);
    expect(api.calls("POST /api/upload")).toHaveLength(0);
  });

  it("with 'always' sends one receipt for a mail opened twice at once", async () => {
    answerSending();
    writePrefs({ receipts: "always" });
    const notices: string[] = [];
    render(
      <>
        <ReceiptBanner mail={asking("b2")} context={context(notices)} file={false} onMarked={() => undefined} />
        <ReceiptBanner mail={asking("b2")} context={context(notices)} file={false} onMarked={() => undefined} />
      </>,
    );
    await until(() => expect(notices).toEqual(["Lesebestätigung gesendet"]));
    expect(api.calls("POST /api/upload")).toHaveLength(1);
    const upload = api.calls("POST /api/upload")[0].body;
    expect(upload).toContain("To: <bob@example.com>\r\n");
    expect(upload).toContain("In-Reply-To: <m@example.com>\r\n");
    expect(api.bodyOf("POST /api/jmap", 1).calls).toEqual([
      ["EmailSubmission/set", { create: { s: { identityId: "id1", emailId: "r1" } } }, "s"],
      ["Email/set", { update: { b2: { "keywords/$MDNSent": true } } }, "k"],
    ]);
    expect(screen.queryByText(/bittet um eine Lesebestätigung/)).toBeNull();
  });
});

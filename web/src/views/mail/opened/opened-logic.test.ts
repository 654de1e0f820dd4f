import { describe, expect, it } from "vitest";
import { fileMail, keepCalls, linkText, parseCalls } from "./opened-logic";

describe("mail files", () => {
  it("asks the server for everything the pane shows but what only a mailbox knows", () => {
    const [[name, args]] = parseCalls("B1");
    expect(name).toBe("Email/parse");
    expect(args.blobIds).toEqual(["B1"]);
    for (const p of ["id", "threadId", "mailboxIds", "keywords", "receivedAt"]) expect(args.properties).not.toContain(p);
    expect(args.properties).toContain("subject");
  });

  it.each([
    ["a valid sent time", "2026-12-09T08:30:00Z", "2026-12-09T08:30:00.000Z"],
    ["no sent time", null, "2026-12-14T12:00:00.000Z"],
    ["a broken sent time", "gestern", "2026-12-14T12:00:00.000Z"],
  ])("is received at its sent time with %s", (_, sentAt, received) => {
    const mail = fileMail({ subject: "x", sentAt }, "B1", new Date("2026-12-14T12:00:00Z"));
    expect(mail).toMatchObject({ id: "datei:B1", threadId: "", mailboxIds: {}, keywords: { $seen: true }, blobId: "B1", receivedAt: received });
  });

  it("imports into the inbox seen and marked as a file", () => {
    expect(keepCalls("B2", "in")).toEqual([["Email/import", { emails: { i: { blobId: "B2", mailboxIds: { in: true }, keywords: { $seen: true, "qm-file": true } } } }, "i"]]);
  });

  it("names at most 300 characters of a link's address", () => {
    const url = `https://x.example/${"ä".repeat(400)}`;
    expect(linkText(url)).toBe(`Der Link stammt aus einer Datei und ist nicht geprüft. Er führt zu: ${Array.from(url).slice(0, 300).join("")}`);
  });
});

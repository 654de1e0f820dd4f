import { describe, expect, it } from "vitest";
import { buildEmail, DEFAULT_OPTIONS, fingerprint, optionHeaders, remapBlobIds, type EmailInput } from "./email-logic";

describe("option headers", () => {
  it.each([
    [{}, {}],
    [{ importance: "high" }, { "header:Importance:asText": "high", "header:X-Priority:asText": "1 (Highest)" }],
    [{ importance: "low" }, { "header:Importance:asText": "low", "header:X-Priority:asText": "5 (Lowest)" }],
    [{ sensitivity: "personal" }, { "header:Sensitivity:asText": "Personal" }],
    [{ sensitivity: "private" }, { "header:Sensitivity:asText": "Private" }],
    [{ sensitivity: "confidential" }, { "header:Sensitivity:asText": "Company-Confidential" }],
    [{ readReceipt: true }, { "header:Disposition-Notification-To:asAddresses": [{ name: null, email: "me@x.de" }] }],
    [{ deliveryReceipt: true }, { "header:X-Quelmar-Delivery-Receipt:asText": "1" }],
    [{ disclaimer: "skip" }, { "header:X-Quelmar-Disclaimer:asText": "skip" }],
  ])("%j", (change, headers) => expect(optionHeaders({ ...DEFAULT_OPTIONS, ...change } as typeof DEFAULT_OPTIONS, "me@x.de")).toEqual(headers));
});

describe("fingerprint", () => {
  const base = { to: [{ name: "A", email: "a@x.de" }], cc: [], bcc: [], subject: "s", bodyText: "t", attachments: [{ blobId: "b1" }], options: DEFAULT_OPTIONS };
  it("ignores the company signature choice and names", () => {
    expect(fingerprint({ ...base, options: { ...DEFAULT_OPTIONS, disclaimer: "skip" } })).toBe(fingerprint(base));
    expect(fingerprint({ ...base, to: [{ name: "Anna", email: "A@x.de" }] })).toBe(fingerprint(base));
  });
  it.each([
    ["subject", { subject: "x" }],
    ["text", { bodyText: "x" }],
    ["attachment", { attachments: [] }],
    ["bcc", { bcc: [{ name: null, email: "b@x.de" }] }],
    ["option", { options: { ...DEFAULT_OPTIONS, readReceipt: true } }],
  ])("changes with the %s", (_name, change) => expect(fingerprint({ ...base, ...change })).not.toBe(fingerprint(base)));
});

describe("Email builder", () => {
  const input: EmailInput = {
    draftsId: "mb-drafts",
    identity: { email: "me@x.de", name: "Mia Ernst" },
    to: [{ name: "Anna", email: "a@x.de" }],
    cc: [],
    bcc: [{ name: null, email: "b@x.de" }],
    subject: "Re: Plan",
    html: "<p>Hallo</p>",
    text: "Hallo",
    inReplyTo: ["m1@x.de"],
    references: ["m0@x.de", "m1@x.de"],
    options: { ...DEFAULT_OPTIONS, importance: "high" },
    files: [{ blobId: "old-1", name: "a.pdf", type: "", size: 3 }],
    inline: [
      { blobId: "img-1", name: "qmimg-1.png", type: "image/png", cid: "qmimg-1.png" },
      { blobId: "img-1", name: "qmimg-1.png", type: "image/png", cid: "qmimg-1.png" },
    ],
    blobMap: new Map([["old-1", "new-1"]]),
  };
  it("builds the golden Email", () => {
    expect(buildEmail(input)).toEqual({
      mailboxIds: { "mb-drafts": true },
      keywords: { $draft: true, $seen: true },
      from: [{ name: "Mia Ernst", email: "me@x.de" }],
      to: [{ name: "Anna", email: "a@x.de" }],
      bcc: [{ name: null, email: "b@x.de" }],
      subject: "Re: Plan",
      htmlBody: [{ partId: "html", type: "text/html" }],
      textBody: [{ partId: "text", type: "text/plain" }],
      bodyValues: {
        html: {
          value:
            `<!DOCTYPE html><html><head><meta charset="utf-8"></head><body><div style="font-family:'Segoe UI',Arial,Helvetica,sans-serif;font-size:14px;line-height:1.5;color:#1b1f2e">` +
            "<p>Hallo</p></div></body></html>",
        },
        text: { value: "Hallo" },
      },
      inReplyTo: ["m1@x.de"],
      references: ["m0@x.de", "m1@x.de"],
      "header:Importance:asText": "high",
      "header:X-Priority:asText": "1 (Highest)",
      attachments: [
        { blobId: "new-1", type: "application/octet-stream", name: "a.pdf", disposition: "attachment" },
        { blobId: "img-1", type: "image/png", name: "qmimg-1.png", disposition: "inline", cid: "qmimg-1.png" },
      ],
    });
  });
  it("leaves out a display name equal to the address, empty lists and attachments; adds sender, keywords and sentAt", () => {
    const email = buildEmail({
      ...input,
      identity: { email: "me@x.de", name: "ME@x.de" },
      sender: { name: null, email: "me@x.de" },
      bcc: [],
      inReplyTo: [],
      references: null,
      files: [],
      inline: [],
      extraKeywords: ["qm-follow"],
      sentAt: "2026-12-15T07:00:00Z",
    });
    expect(email.from).toEqual([{ email: "me@x.de" }]);
    expect(email.sender).toEqual([{ name: null, email: "me@x.de" }]);
    expect(email.keywords).toEqual({ $draft: true, $seen: true, "qm-follow": true });
    expect(email.sentAt).toBe("2026-12-15T07:00:00Z");
    for (const key of ["cc", "bcc", "inReplyTo", "references", "attachments"]) expect(email).not.toHaveProperty(key);
  });
});

describe("blob ids after a draft save", () => {
  it("maps inline parts by content id and files by position, else by name", () => {
    const sent = [
      { blobId: "a", name: "eins.pdf" },
      { blobId: "b", name: "zwei.pdf" },
      { blobId: "i", name: "qmimg-x.png", cid: "qmimg-x.png" },
    ];
    const returned = [
      { blobId: "I2", name: "qmimg-x.png", cid: "<qmimg-x.png>", disposition: "inline" },
      { blobId: "B2", name: "zwei.pdf" },
      { blobId: "A2", name: "eins.pdf" },
    ];
    expect(remapBlobIds(sent, returned)).toEqual(
      new Map([
        ["i", "I2"],
        ["a", "A2"],
        ["b", "B2"],
      ]),
    );
  });
  it("keeps ids the server did not return", () => {
    expect(remapBlobIds([{ blobId: "a", name: "x" }], [{ blobId: "Z", name: "y" }])).toEqual(new Map());
  });
});

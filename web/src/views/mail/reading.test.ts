import { describe, expect, it } from "vitest";
import type { MailEntry } from "./list-engine";
import {
  bodyOf,
  ContextCache,
  contextIds,
  importanceOf,
  keepInContext,
  openCalls,
  partsOf,
  readHeaderBlock,
  recipientsLine,
  secureMarks,
  senderName,
  splitContext,
  HEADER_LIMIT,
  nextOverflowCount,
  splitActions,
} from "./reading";

describe("open request", () => {
  it("is one fixed text for every mail", () => {
    expect(JSON.stringify(openCalls("m1"))).toBe(
      '[["Email/get",{"ids":["m1"],"properties":["id","threadId","mailboxIds","keywords","from","to","subject","receivedAt","preview",' +
        '"hasAttachment","attachments","header:Importance:asText","header:X-Priority:asText","header:X-Quelmar-Secure-Result:asText",' +
        '"header:X-Quelmar-Device-Scan:asText","header:Importance:asText","header:X-Priority:asText","header:Sensitivity:asText",' +
        '"header:Disposition-Notification-To:asAddresses","header:X-Quelmar-Encrypt:asText","header:X-Quelmar-Delivery-Receipt:asText",' +
        '"header:X-Quelmar-Portal-Strict:asText","header:X-Quelmar-Encryption:asText","header:X-Quelmar-Pdf-Password-Mode:asText",' +
        '"header:X-Quelmar-Addin-Request-Id:asText","header:X-Quelmar-Disclaimer:asText","header:List-Unsubscribe:asURLs",' +
        '"header:X-Quelmar-Vote:asText","header:Content-Type","blobId","size","cc","bcc","replyTo","messageId","inReplyTo","references",' +
        '"sentAt","bodyStructure","htmlBody","textBody","attachments","bodyValues"],' +
        '"bodyProperties":["partId","blobId","type","name","size","cid","disposition"],' +
        '"fetchHTMLBodyValues":true,"fetchTextBodyValues":true,"maxBodyValueBytes":2000000},"g"]]',
    );
  });
});

describe("body and parts", () => {
  const values = { "1": { value: "Text" }, "2": { value: "<p>HTML</p>" } };
  it.each([
    [[{ partId: "2", type: "text/html" }], [{ partId: "1", type: "text/plain" }], "<p>HTML</p>", "Text"],
    [[{ partId: "1", type: "text/plain" }], [{ partId: "1", type: "text/plain" }, { partId: "1", type: "text/plain" }], null, "Text\nText"],
  ])("html parts %j, text parts %j", (htmlBody, textBody, html, text) => {
    expect(bodyOf({ htmlBody, textBody, bodyValues: values })).toEqual({ html, text });
  });

  it("leaves signatures, reports and inline images out of the attachments", () => {
    const attachments = [
      { partId: "1", type: "application/pdf", name: "a.pdf" },
      { partId: "2", type: "application/pkcs7-signature" },
      { partId: "3", type: "message/global-delivery-status" },
      { partId: "4", type: "image/png", cid: "logo", disposition: "inline" },
      { partId: "5", type: "text/calendar" },
    ];
    const { inline, shown } = partsOf({ attachments }, true);
    expect(inline.map((p) => p.partId)).toEqual(["4"]);
    expect(shown.map((p) => p.partId)).toEqual(["1"]);
  });
});

describe("marks", () => {
  const entry = (header: string | null, keywords: Record<string, boolean> = {}): MailEntry => ({
    id: "m",
    receivedAt: "2026-12-09T10:00:00Z",
    keywords,
    "header:X-Quelmar-Secure-Result:asText": header,
  });
  it.each([
    ["decrypted=1; verified=1", false, { decrypted: true, verified: true }],
    ["Verified=1", false, { decrypted: false, verified: true }],
    ["x=1;  decrypted=1", false, { decrypted: true, verified: false }],
    ["notdecrypted=1", false, { decrypted: false, verified: false }],
    ["decrypted=1; verified=1", true, { decrypted: false, verified: false }],
  ])("%j (message file %s) gives %j", (header, file, marks) => {
    expect(secureMarks(entry(header), file)).toEqual(marks);
  });
  it("never marks a mail imported from a file", () => {
    expect(secureMarks(entry("verified=1", { "qm-file": true }))).toEqual({ decrypted: false, verified: false });
  });
  it.each([
    ["High", null, "high"],
    [null, "2 (High)", "high"],
    [null, "5", "low"],
    ["normal", "1", "high"],
    [null, null, "normal"],
  ])("importance %s, priority %s: %s", (importance, priority, level) => {
    expect(importanceOf({ id: "m", receivedAt: "", "header:Importance:asText": importance, "header:X-Priority:asText": priority })).toBe(level);
  });
});

describe("names", () => {
  it("shows the address when the name holds another one", () => {
    expect(senderName({ name: "service@bank.example", email: "fake@evil.example" })).toBe("fake@evil.example");
    expect(senderName({ name: "Bea <BEA@x.de>", email: "bea@x.de" })).toBe("Bea <BEA@x.de>");
    expect(senderName({ name: " ", email: "a@x.de" })).toBeUndefined();
  });
  const people = (n: number, p: string) => Array.from({ length: n }, (_, i) => ({ name: `${p}${i + 1}`, email: `${p}${i + 1}@x.de` }));
  it.each([
    [2, 1, { to: ["T1", "T2"], cc: ["C1"], more: 0 }],
    [3, 1, { to: ["T1", "T2"], cc: [], more: 2 }],
    [1, 3, { to: ["T1"], cc: ["C1"], more: 2 }],
  ])("To %d and Cc %d", (to, cc, line) => {
    expect(recipientsLine(people(to, "T"), people(cc, "C"))).toEqual(line);
  });
});

describe("conversation", () => {
  const mail = (id: string, hour: number, extra: Partial<MailEntry> = {}): MailEntry => ({
    id,
    receivedAt: new Date(Date.UTC(2026, 11, 9, hour)).toISOString(),
    ...extra,
  });
  const thread = [1, 2, 3, 4, 5, 6].map((h) => mail(`m${h}`, h));

  it("takes the last 50 other mails and leaves drafts, trash and junk out", () => {
    const ids = Array.from({ length: 60 }, (_, i) => `x${i}`);
    expect(contextIds(ids, "x59")).toEqual(ids.slice(9, 59));
    const kept = keepInContext(
      [mail("a", 1), mail("d", 2, { keywords: { $draft: true } }), mail("t", 3, { mailboxIds: { trash: true } }), mail("j", 4, { mailboxIds: { junk: true } })],
      ["trash", "junk"],
    );
    expect(kept.map((e) => e.id)).toEqual(["a"]);
  });

  it.each([
    ["newest", ["m6", "m5", "m4"], ["m2", "m1"]],
    ["oldest", ["m1", "m2"], ["m4", "m5", "m6"]],
  ] as const)("orders a thread of 6 around the middle by %s", (order, above, below) => {
    const open = thread[2];
    const split = splitContext(thread.filter((m) => m !== open), open, order);
    expect(split.above.map((m) => m.id)).toEqual(above);
    expect(split.below.map((m) => m.id)).toEqual(below);
  });

  it("keeps a context for 5 s", async () => {
    let now = 0;
    let loads = 0;
    const cache = new ContextCache<number>(() => now);
    const load = () => Promise.resolve(++loads);
    await cache.get("k", load);
    now = 4_999;
    expect(await cache.get("k", load)).toBe(1);
    now = 5_000;
    expect(await cache.get("k", load)).toBe(2);
  });
});

describe("header block", () => {
  const streamOf = (chunks: Uint8Array[]) => {
    let cancelled = false;
    let i = 0;
    const stream = new ReadableStream<Uint8Array>({
      pull(controller) {
        if (i < chunks.length) controller.enqueue(chunks[i++]);
        else controller.close();
      },
      cancel() {
        cancelled = true;
      },
    });
    return { stream, cancelled: () => cancelled };
  };

  it.each([
    ["CR LF", "Subject: \xe4\r\nFrom: a\r\n\r\nBody", "Subject: \xe4\r\nFrom: a\r\n"],
    ["LF", "Subject: x\nFrom: a\n\nBody", "Subject: x\nFrom: a\n"],
  ])("stops at the first empty line (%s), read as Latin-1", async (_, raw, header) => {
    const bytes = Uint8Array.from(raw, (c) => c.charCodeAt(0));
    const { stream, cancelled } = streamOf([bytes.slice(0, 5), bytes.slice(5), new Uint8Array(10)]);
    expect(await readHeaderBlock(stream)).toBe(header);
    expect(cancelled()).toBe(true);
  });

  it("stops at 256 KiB without an empty line", async () => {
    const chunk = new Uint8Array(100 * 1024).fill(0x41);
    const { stream, cancelled } = streamOf([chunk, chunk, chunk, chunk]);
    expect((await readHeaderBlock(stream)).length).toBe(HEADER_LIMIT);
    expect(cancelled()).toBe(true);
  });
});

describe("action bar", () => {
  it("moves actions into the menu one by one in the order snooze, quick, flag, move, light, archive", () => {
    const offered = ["archive", "move", "flag", "quick", "snooze", "light"] as const;
    const menus = [1, 2, 3, 4, 5, 6].map((n) => splitActions(offered, n).menu);
    expect(menus[5]).toEqual(["snooze", "quick", "flag", "move", "light", "archive"]);
    expect(menus[1]).toEqual(["snooze", "quick"]);
    expect(splitActions(["archive", "flag"], 1)).toEqual({ bar: ["archive"], menu: ["flag"] });
  });
  it.each([
    [0, true, 0, 1],
    [6, true, 0, 6],
    [2, false, 39, 1],
    [2, false, 38, 2],
    [0, false, 100, 0],
  ])("from %d (overflowing %s, gap %d) to %d", (count, overflowing, gap, next) => {
    expect(nextOverflowCount(count, 6, overflowing, gap)).toBe(next);
  });
});

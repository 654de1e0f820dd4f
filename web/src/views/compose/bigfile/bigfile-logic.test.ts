import { describe, expect, it } from "vitest";
import { generatePassword, passwordProblems } from "../../../lib/passwords";
import {
  defaultOptions,
  defaultRetention,
  dialogErrors,
  failedBigFileText,
  failureText,
  goesBig,
  offeredRetentions,
  partPuts,
  prepareBody,
  readFileConfig,
  readMaxDownloads,
  readPrepared,
  readRequestAnswer,
  replyOffered,
  requestBlockHtml,
  requestNotice,
  retryableStatus,
  retryWaitMs,
  statusError,
  summaryLine,
  transferBlockHtml,
  transferIdsIn,
  transfersToCommit,
  transferLine,
  BigFileError,
  type FinishedTransfer,
} from "./bigfile-logic";

const MB = 1024 * 1024;
const rule = (extra: Record<string, unknown> = {}) => readFileConfig({ defaultRetentionDays: 14, rule: { canSend: true, ...extra } });
const format = { size: (n: number) => `${n / MB} MB`, date: (d: Date) => d.toISOString().slice(0, 10) };

describe("retention", () => {
  it.each([
    ["a 3-day maximum", { retentionMaxMinutes: 4_320 }, "1h 4h 8h 1d 2d 3d", "3d"],
    ["no maximum: the default of 14 days", {}, "1h 4h 8h 1d 2d 3d 7d 14d", "14d"],
    ["forever allowed", { retentionMaxMinutes: 43_200, allowForeverRetention: true }, "1h 4h 8h 1d 2d 3d 7d 14d 30d forever", "14d"],
    ["a maximum below an hour: nothing offered", { retentionMaxMinutes: 30 }, "", "7d"],
  ])("%s", (_name, extra, offered, preselected) => {
    const config = rule(extra);
    expect(offeredRetentions(config).map((r) => r.key).join(" ")).toBe(offered);
    expect(defaultRetention(config)).toBe(preselected);
  });

  it("a default below every choice takes the last offered", () => {
    expect(defaultRetention(readFileConfig({ defaultRetentionDays: 0, rule: { canSend: true, retentionMaxMinutes: 4_320 } }))).toBe("3d");
  });
});

describe("options", () => {
  it("follow the rule: password, downloads, link language", () => {
    const o = defaultOptions(rule({ requirePassword: true, maxDownloadsDefault: 5 }), "en");
    expect(o).toMatchObject({ passwordOn: true, maxDownloads: 5, replyEnabled: false, look: { lang: "en", files: true, expiry: true, passwordHint: true, button: false } });
    expect(defaultOptions(rule(), "nl").look.lang).toBe("de");
  });

  it.each([
    [{ rule: { replyEnabledDefault: true }, defaultReplyEnabled: false }, true],
    [{ rule: {}, defaultReplyEnabled: false }, false],
    [{ rule: {} }, true],
  ])("reply switch offered for %j", (answer, offered) => {
    expect(replyOffered(readFileConfig(answer))).toBe(offered);
  });

  it.each([
    ["", 10, null],
    ["0", 10, null],
    ["-3", 10, null],
    ["4", 10, 4],
    ["40", 10, 10],
    ["40", null, 40],
  ])("downloads %j with maximum %j → %j", (text, max, want) => {
    expect(readMaxDownloads(text, max)).toBe(want);
  });

  it("summary line", () => {
    const o = defaultOptions(rule({ retentionMaxMinutes: 4_320 }), "de");
    expect(summaryLine(o)).toBe("Gilt 3 Tage, ohne Kennwort");
    expect(summaryLine({ ...o, passwordOn: true, single: true, replyEnabled: true })).toBe("Gilt 3 Tage, mit Kennwort, nur ein Download, Antwort mit Dateien erlaubt");
  });

  it("dialog errors: sizes by the rule and the configuration, zero knowledge, no rule", () => {
    const files = [{ name: "a.bin", size: 10 }, { name: "b.bin", size: 30 }];
    expect(dialogErrors(files, readFileConfig({ maxFileSizeBytes: 20, rule: { canSend: true } }))).toEqual(["b.bin ist für die Regel Ihrer Firma zu groß."]);
    expect(dialogErrors(files, readFileConfig({ rule: { canSend: true, maxFileSizeBytes: 5 } }))).toHaveLength(2);
    expect(dialogErrors([], readFileConfig({ rule: { canSend: true, requireZeroKnowledge: true } }))[0]).toMatch(/^Die Regel Ihrer Firma verlangt Ende-zu-Ende/);
    expect(dialogErrors([], readFileConfig({}))).toEqual(["Für dieses Postfach gilt keine Regel für große Dateien. Bitte wenden Sie sich an Ihre IT."]);
  });

  it.each([
    [26 * MB, null, false, true],
    [10 * MB, { enabled: true, thresholdBytes: 10 * MB }, true, true],
    [10 * MB, { enabled: true, thresholdBytes: 10 * MB }, false, false],
    [10 * MB, { enabled: false, thresholdBytes: 1 }, true, false],
  ])("size %d with switch %j and recipients %j goes big: %j", (size, autoSwitch, recipients, big) => {
    expect(goesBig(size, 25 * MB, autoSwitch ? readFileConfig({ autoSwitch }) : null, recipients)).toBe(big);
  });
});

describe("passwords", () => {
  it("generated ones hold all four classes and none of the look-alikes", () => {
    for (let i = 0; i < 200; i++) {
      const p = generatePassword(i % 30);
      expect(p.length).toBe(Math.max(16, i % 30));
      expect(passwordProblems(p, { minLength: 16, upper: true, lower: true, number: true, special: true })).toEqual([]);
      expect(p).not.toMatch(/[IOlo01]/);
    }
  });
});

describe("prepare", () => {
  const options = { ...defaultOptions(rule(), "de"), retention: "3d" as const };

  it("carries recipients, file and options; leaves out what is unset", () => {
    expect(prepareBody({ recipients: ["a@x.org"], subject: "", file: { name: "f.pdf", size: 9, type: "" }, options, senderLocale: "de" })).toEqual({
      accessMode: "addressed",
      recipients: ["a@x.org"],
      files: [{ filename: "f.pdf", sizeBytes: 9 }],
      encryptionMode: "server",
      retention: "3d",
      replyEnabled: false,
      senderLocale: "de",
      recipientLocale: "de",
    });
  });

  it("password only when on and set; one download beats the number", () => {
    const body = prepareBody({
      recipients: ["a@x.org"],
      subject: "Vertrag",
      file: { name: "f.pdf", size: 9, type: "application/pdf" },
      options: { ...options, passwordOn: true, password: "geheim", passwordDeliveryMail: true, single: true, maxDownloads: 7 },
      senderLocale: "en",
    });
    expect(body).toMatchObject({ subject: "Vertrag", password: "geheim", passwordDeliveryMail: true, maxDownloads: 1, files: [{ contentType: "application/pdf" }] });
    expect(prepareBody({ recipients: [], subject: "", file: { name: "f", size: 1, type: "" }, options: { ...options, passwordOn: false, password: "x" }, senderLocale: "de" })).not.toHaveProperty("password");
  });
});

describe("parts", () => {
  it("100 MB in 32 MB parts: 32, 32, 32 and 4 MB with transfer, file and part", () => {
    const prepared = readPrepared({ transferId: "t1", shareUrl: "https://files.example.org/s/t1", files: [{ fileId: "f1", mode: "multipart", partCount: 4, partSize: 32 * MB, uploadId: "up" }] }, 100 * MB);
    const puts = partPuts(prepared, 100 * MB);
    expect(puts.map((p) => (p.end - p.start) / MB)).toEqual([32, 32, 32, 4]);
    expect(puts[3].path).toBe("/api/files/part?transfer=t1&file=f1&part=4");
  });

  it("a single file goes whole with its encoded token", () => {
    const prepared = readPrepared({ transferId: "t", shareUrl: "https://files.example.org/s/t", files: [{ fileId: "f", mode: "single", token: "a b/c" }] }, 5);
    expect(partPuts(prepared, 5)).toEqual([{ path: "/api/files/part?token=a%20b%2Fc", start: 0, end: 5, partNumber: null }]);
  });

  it.each([
    [{ transferId: "t", files: [] }, 500],
    [{ transferId: "t", shareUrl: "https://x.org/s", files: [{ fileId: "f", mode: "multipart", partCount: 3, partSize: 32 * MB }] }, 400],
    [{ transferId: "t" }, 500],
    [{ transferId: "t", files: [{ fileId: "f", mode: "multipart", partCount: 3, partSize: 32 * MB }] }, 400],
  ])("a bad answer %j is as status %d", (answer, status) => {
    expect(() => readPrepared(answer, 100 * MB)).toThrow(expect.objectContaining({ status }));
  });

  // The link goes into the mail as it is: only an absolute https address is taken.
  it.each([
    ["javascript:alert(document.cookie)"],
    ["JavaScript:alert(1)"],
    ["data:text/html,<script>alert(1)</script>"],
    ["http://files.example.org/s/t"],
    ["//files.example.org/s/t"],
    ["/s/t"],
    [""],
    [undefined],
    [42],
  ])("a share link %j is refused for good", (shareUrl) => {
    const read = () => readPrepared({ transferId: "t", shareUrl, files: [{ fileId: "f", mode: "single", token: "x" }] }, 5);
    expect(read).toThrow(BigFileError);
    expect(read).toThrow(expect.objectContaining({ retryable: false }));
  });

  it.each([
    [0, true],
    [401, true],
    [408, true],
    [429, true],
    [500, true],
    [503, true],
    [400, false],
    [403, false],
    [404, false],
  ])("status %d retryable: %j", (status, retryable) => {
    expect(retryableStatus(status)).toBe(retryable);
  });

  it("waits 1, 2, 4, 8 s and no longer", () => {
    expect([1, 2, 3, 4, 5].map(retryWaitMs)).toEqual([1_000, 2_000, 4_000, 8_000, 8_000]);
  });

  it.each([
    [statusError(503), "Nicht hochgeladen.", true],
    [statusError(403), "Nicht hochgeladen. Bitte wenden Sie sich an Ihre IT.", false],
    [new BigFileError("Das Kontingent für Dateien ist ausgeschöpft.", false), "Das Kontingent für Dateien ist ausgeschöpft.", false],
  ])("failure chip of %s", (error, text, retryable) => {
    expect(failureText(error)).toEqual({ text, retryable });
  });

  it("a failed big file stops the send first", () => {
    expect(failedBigFileText([{ name: "a.zip", retryable: true }])).toBe("Nicht gesendet: a.zip fehlt. Versuchen Sie es erneut oder entfernen Sie die Datei.");
    expect(failedBigFileText([{ name: "a.zip", retryable: false }])).toBe("Nicht gesendet: a.zip fehlt. Entfernen Sie die Datei, um ohne sie zu senden.");
    expect(failedBigFileText([])).toBeNull();
  });
});

describe("link block", () => {
  const id = "0b8a1c2d-3e4f-4a5b-8c6d-7e8f9a0b1c2d";
  const transfer: FinishedTransfer = {
    transferId: id,
    shareUrl: "https://files.example.org/s/x?a=1&b=2",
    name: "Plan <final>.pdf",
    size: 4 * MB,
    expiresAt: "2027-01-10T12:00:00Z",
    look: { files: true, expiry: true, passwordHint: true, button: false, lang: "de", heading: "", label: "" },
    hasPassword: true,
  };

  it.each([
    [
      "plain, escaped, with expiry and password hint",
      transfer,
      `<strong>Plan &lt;final&gt;.pdf</strong> (4 MB)<br><a href="https://files.example.org/s/x?a=1&amp;b=2">Dateien herunterladen</a> · verfügbar bis 2027-01-10<br>Zum Öffnen ist ein Kennwort nötig.`,
    ],
    [
      "English button with heading and label, without files line",
      { ...transfer, hasPassword: false, look: { ...transfer.look!, files: false, button: true, lang: "en" as const, heading: "Für <dich>", label: "Hol's" } },
      `<strong>Für &lt;dich&gt;</strong><br><a href="https://files.example.org/s/x?a=1&amp;b=2" style="display:inline-block;margin-top:6px;padding:7px 14px;border-radius:6px;background:#111c88;color:#ffffff;text-decoration:none;font-weight:600">Hol&#39;s</a> · available until 2027-01-10`,
    ],
    [
      "without look",
      { ...transfer, look: null, expiresAt: null },
      `<strong>Plan &lt;final&gt;.pdf</strong> (4 MB)<br><a href="https://files.example.org/s/x?a=1&amp;b=2">Herunterladen</a>`,
    ],
  ])("%s", (_name, t, inner) => {
    expect(transferBlockHtml(t, format)).toBe(`<p data-qm-transfer="${id}" style="margin:12px 0;padding:10px 12px;border:1px solid #d8dbe8;border-radius:8px">${inner}</p>`);
  });

  it("text line and the ids found in a body", () => {
    expect(transferLine(transfer, format)).toBe("Plan <final>.pdf (4 MB): https://files.example.org/s/x?a=1&b=2");
    const html = transferBlockHtml(transfer, format) + transferBlockHtml(transfer, format) + '<p data-qm-transfer="kurz"></p>';
    expect(transferIdsIn(html)).toEqual([id]);
  });

  const own = "11111111-1111-1111-1111-111111111111";
  const draft = "22222222-2222-2222-2222-222222222222";
  const quoted = "33333333-3333-3333-3333-333333333333";
  const block = (transferId: string) => `<p data-qm-transfer="${transferId}">x</p>`;
  it.each([
    ["a new mail's own transfer", [own], null, block(own), [own]],
    ["a reply quoting someone else's link block", [own], null, block(own) + `<blockquote>${block(quoted)}</blockquote>`, [own]],
    ["a forward carrying someone else's block only", [], null, block(quoted), []],
    ["the own draft's block still in the body", [], block(draft), block(draft) + block(quoted), [draft]],
    ["the own draft's block taken out again", [own], block(draft), block(own), [own]],
  ])("commits on sending: %s", (_what, mine, draftHtml, body, expected) => {
    expect(transfersToCommit(mine, draftHtml, body)).toEqual(expected);
  });
});

describe("file request", () => {
  it.each([
    [{ invitations: [{ sent: true }], single: true, link: "https://x.org/u?a=<1>" }, "2027-03-01", 'Bitte laden Sie die Unterlagen über diesen Link hoch:<br><a href="https://x.org/u?a=&lt;1&gt;">https://x.org/u?a=&lt;1&gt;</a><br>Frist: 2027-03-01 12'],
    [{ invitations: [{ sent: true }, { sent: true }], single: false, link: "" }, "", "Sie bekommen dazu eine eigene Einladung per E-Mail."],
  ])("block for %j", (answer, due, rest) => {
    const html = requestBlockHtml(answer, due, (d) => `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, "0")}-${String(d.getDate()).padStart(2, "0")} ${d.getHours()}`);
    expect(html).toBe(`<p data-qm-file-request="" style="margin:12px 0;padding:10px 12px;border:1px solid #d8dbe8;border-radius:8px"><strong>Unterlagen hochladen</strong><br>${rest}</p>`);
  });

  it.each([
    [{ invitations: [{ sent: true }], single: true, link: "javascript:alert(document.cookie)" }, null],
    [{ invitations: [{ sent: true }], single: true, link: " javascript:alert(1)" }, null],
    [{ invitations: [{ sent: true }], single: true, link: "http://x.org/u" }, null],
    [{ invitations: [{ sent: true }], single: true, link: "vbscript:x" }, null],
    [{ invitations: [{ sent: true }], single: true }, null],
    [{ invitations: [{ sent: true }], single: true, link: "https://x.org/u/1" }, "https://x.org/u/1"],
    [{ invitations: [{ sent: true }, { sent: false }], single: false, link: "javascript:alert(1)" }, ""],
  ])("the answer %j gives the link %j, or fails", (answer, link) => {
    if (link === null) expect(() => readRequestAnswer(answer)).toThrow("Die Anfrage konnte nicht erstellt werden.");
    else expect(readRequestAnswer(answer).link).toBe(link);
  });

  it.each([
    [{ invitations: [{ sent: true }], single: true, link: "l" }, "Der persönliche Link steht in der Mail.", "info"],
    [{ invitations: [{ sent: true }, { sent: true }], single: false, link: "" }, "2 Einladungen sind verschickt.", "info"],
    [{ invitations: [{ sent: true }, { sent: false }, { sent: false }], single: false, link: "" }, "1 von 3 Einladungen sind verschickt.", "error"],
  ])("notice for %j", (answer, text, tone) => {
    expect(requestNotice(answer)).toEqual({ text, tone });
  });
});

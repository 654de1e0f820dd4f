import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { crc32, writeZip } from "./zip";
import { neutraliseHeaders, neutraliseMail } from "./neutralise";

// Python's zipfile reads the archive back: names, dates, bytes and CRCs.
const READ_BACK = `
import json, sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    bad = z.testzip()
    print(json.dumps({"bad": bad, "entries": [
        {"name": i.filename, "date": list(i.date_time), "method": i.compress_type, "utf8": bool(i.flag_bits & 0x800),
         "data": z.read(i).decode("latin-1")} for i in z.infolist()]}))
`;

function readBack(bytes: Uint8Array): { bad: string | null; entries: { name: string; date: number[]; method: number; utf8: boolean; data: string }[] } {
  const dir = mkdtempSync(join(tmpdir(), "qm-zip-"));
  try {
    const file = join(dir, "a.zip");
    writeFileSync(file, bytes);
    return JSON.parse(execFileSync("python3", ["-c", READ_BACK, file], { encoding: "utf8" }));
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

const bytes = (text: string) => new TextEncoder().encode(text);

describe("ZIP writer", () => {
  it("writes stored entries in order that another reader reads back", { timeout: 30_000 }, () => {
    const files = [
      { name: "Bericht.txt", data: bytes("Hallo Welt\n"), date: new Date(2024, 0, 31, 13, 45, 59) },
      { name: "Grüße/Ümlaut.eml", data: bytes("x".repeat(70_000)), date: new Date(1975, 5, 1, 0, 0, 0) },
      { name: "leer", data: new Uint8Array(0), date: new Date(2030, 11, 24, 23, 59, 30) },
    ];
    const zip = writeZip(files);
    expect(zip.length).toBe(22 + files.reduce((sum, f) => sum + 76 + 2 * bytes(f.name).length + f.data.length, 0));
    const back = readBack(zip);
    expect(back.bad).toBe(null);
    expect(back.entries).toEqual([
      { name: "Bericht.txt", date: [2024, 1, 31, 13, 45, 58], method: 0, utf8: true, data: "Hallo Welt\n" },
      { name: "Grüße/Ümlaut.eml", date: [1980, 6, 1, 0, 0, 0], method: 0, utf8: true, data: "x".repeat(70_000) },
      { name: "leer", date: [2030, 12, 24, 23, 59, 30], method: 0, utf8: true, data: "" },
    ]);
  });

  it("writes an empty archive as the end record alone", () => {
    expect(Array.from(writeZip([]))).toEqual([0x50, 0x4b, 0x05, 0x06, ...new Array(18).fill(0)]);
  });

  it.each([
    ["", 0],
    ["123456789", 0xcbf43926],
    ["The quick brown fox jumps over the lazy dog", 0x414fa339],
  ])("CRC-32 of %j", (text, crc) => {
    expect(crc32(bytes(text))).toBe(crc);
  });
});

describe("header neutralisation", () => {
  it.each([
    [
      "renames trust headers, keeps continuations and the body",
      "Authentication-Results: mx.example;\r\n\tdkim=pass\r\nFrom: a@x.example\r\nX-Quelmar-Secure-Result: verified=1\r\nDKIM-Signature : v=1\r\n\r\nARC-Seal: im Text\r\n",
      "X-Unverified-Authentication-Results: mx.example;\r\n\tdkim=pass\r\nFrom: a@x.example\r\nX-Unverified-X-Quelmar-Secure-Result: verified=1\r\nX-Unverified-DKIM-Signature : v=1\r\n\r\nARC-Seal: im Text\r\n",
    ],
    [
      "every listed name, any case",
      "x-brenlock-score: 1\nArc-Message-Signature: a\nX-Spam-Flag: YES\nReceived-SPF: pass\nDelivered-To: me@x.example\nSubject: hi\n\nbody",
      "X-Unverified-x-brenlock-score: 1\nX-Unverified-Arc-Message-Signature: a\nX-Unverified-X-Spam-Flag: YES\nX-Unverified-Received-SPF: pass\nX-Unverified-Delivered-To: me@x.example\nSubject: hi\n\nbody",
    ],
    ["names that only start alike stay", "Delivered-Toxic: 1\nReceived: from x\n\n", "Delivered-Toxic: 1\nReceived: from x\n\n"],
    ["bytes above 127 pass unchanged", "Subject: \u00e4\u00ff\nX-Spam: \u00fe\n\n\u0080", "Subject: \u00e4\u00ff\nX-Unverified-X-Spam: \u00fe\n\n\u0080"],
  ])("%s", (_name, raw, out) => {
    expect(neutraliseHeaders(raw)).toBe(out);
  });

  it("works on a mail's bytes, UTF-8 in headers and body unchanged", () => {
    const raw = new TextEncoder().encode("Subject: Grüße\r\nX-Spam-Flag: YES\r\n\r\nÄrger\r\n");
    expect(new TextDecoder().decode(neutraliseMail(raw))).toBe("Subject: Grüße\r\nX-Unverified-X-Spam-Flag: YES\r\n\r\nÄrger\r\n");
  });

  it("returns the very input when nothing matches", () => {
    const raw = "From: a\n\nX-Spam: b";
    expect(neutraliseHeaders(raw)).toBe(raw);
  });
});

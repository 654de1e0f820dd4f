import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { deflateRawSync } from "node:zlib";
import { describe, expect, it } from "vitest";
import { writeZip } from "../../../mail-html/zip";
import { openZip, readZipDirectory, readZipEntry, zipText, zipXml } from "./zip-reader";

const bytes = (text: string) => new TextEncoder().encode(text);
const date = new Date(2024, 0, 1);

/** A one-entry container whose entry is `raw` deflated, written as method `method`. */
function deflatedZip(name: string, raw: Uint8Array, method = 8): Uint8Array {
  const packed = new Uint8Array(deflateRawSync(raw));
  const zip = writeZip([{ name, data: packed, date }]);
  const view = new DataView(zip.buffer);
  const central = 30 + bytes(name).length + packed.length;
  view.setUint16(8, method, true);
  view.setUint16(central + 10, method, true);
  view.setUint32(central + 24, raw.length, true);
  return zip;
}

describe("ZIP reader", () => {
  it("reads back what the page's writer stored", async () => {
    const files = [
      { name: "a.txt", data: bytes("eins"), date },
      { name: "Ordner/ü.xml", data: bytes("<x>zwei</x>"), date },
      { name: "leer", data: new Uint8Array(0), date },
    ];
    const zip = writeZip(files);
    const entries = readZipDirectory(zip);
    expect(entries.map((e) => [e.name, e.method, e.size])).toEqual([
      ["a.txt", 0, 4],
      ["Ordner/ü.xml", 0, 11],
      ["leer", 0, 0],
    ]);
    for (const [i, entry] of entries.entries()) expect(Array.from(await readZipEntry(zip, entry))).toEqual(Array.from(files[i].data));
    expect((await zipXml(openZip(zip), "Ordner/ü.xml"))?.documentElement.textContent).toBe("zwei");
  });

  it("reads deflated entries and a comment behind the end record from another writer", { timeout: 30_000 }, async () => {
    const dir = mkdtempSync(join(tmpdir(), "qm-zipr-"));
    try {
      const file = join(dir, "a.zip");
      execFileSync("python3", [
        "-c",
        `import zipfile,sys
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("text.txt", "Hallo " * 5000)
    z.writestr("roh.bin", b"\\x00\\x01", compress_type=zipfile.ZIP_STORED)
    z.comment = b"k" * 60000`,
        file,
      ]);
      const zip = openZip(new Uint8Array(readFileSync(file)));
      expect(await zipText(zip, "text.txt")).toBe("Hallo ".repeat(5000));
      expect(await zipText(zip, "roh.bin")).toBe("\u0000\u0001");
      expect(await zipText(zip, "fehlt")).toBeNull();
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });

  it("takes 4,000 entries and refuses 4,001", () => {
    const many = (n: number) => writeZip(Array.from({ length: n }, (_, i) => ({ name: String(i), data: new Uint8Array(0), date })));
    expect(readZipDirectory(many(4000))).toHaveLength(4000);
    expect(() => readZipDirectory(many(4001))).toThrow("too many entries");
  });

  it("stops a small deflate bomb once more than 64 MiB came out", { timeout: 60_000 }, async () => {
    const zip = deflatedZip("word/document.xml", new Uint8Array(65 * 1024 * 1024));
    expect(zip.length).toBeLessThan(100_000);
    await expect(zipText(openZip(zip), "word/document.xml")).rejects.toThrow("entry too large");
  });

  it.each([
    ["not a container", () => bytes("PK nothing here"), "not a zip"],
    ["a directory beyond the data", () => {
      const zip = writeZip([{ name: "a", data: bytes("x"), date }]);
      new DataView(zip.buffer).setUint32(zip.length - 6, 9999, true);
      return zip;
    }, "broken directory"],
    ["an unknown method", () => deflatedZip("a", bytes("x"), 12), "unbekanntes Verfahren"],
    ["a broken local header", () => {
      const zip = writeZip([{ name: "a", data: bytes("x"), date }]);
      zip[0] = 0;
      return zip;
    }, "broken entry"],
    ["broken XML", () => writeZip([{ name: "a", data: bytes("<a><b></a>"), date }]), "XML kaputt"],
  ])("refuses %s", async (_, make, text) => {
    await expect((async () => zipXml(openZip(make()), "a"))()).rejects.toThrow(text);
  });
});

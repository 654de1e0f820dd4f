// The page's ZIP reader against the bare platform stream: a ZIP of about
// 50 MB (deflated text entries and a few stored ones) is read entry by entry
// through readZipDirectory/readZipEntry, and in the same run every entry's
// bytes go straight through DecompressionStream("deflate-raw"). Prints the
// medians of both and their ratio (aim: at most 1.5).
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { buildPageModule, median } from "./web_packages.mjs";

const RUNS = Number(process.env.RUNS ?? 5);
const dir = mkdtempSync(path.join(tmpdir(), "qm-zip-bench-"));
try {
  // The reader as the page's build compiles it.
  const reader = await buildPageModule("src/views/mail/attachments/zip-reader.ts", dir);

  const file = path.join(dir, "gross.zip");
  execFileSync("python3", [
    "-c",
    `import random, zipfile, sys
random.seed(7)
words = [("wort%d" % i).encode() for i in range(5000)]
with zipfile.ZipFile(sys.argv[1], "w") as z:
    total = 0
    n = 0
    while total < 61_000_000:
        data = b" ".join(random.choice(words) for _ in range(60_000))
        method = zipfile.ZIP_STORED if n % 10 == 0 else zipfile.ZIP_DEFLATED
        info = zipfile.ZipInfo("teil/%04d.txt" % n)
        info.compress_type = method
        z.writestr(info, data)
        total += len(data) if method == zipfile.ZIP_STORED else len(data) // 3
        n += 1`,
    file,
  ]);
  const data = new Uint8Array(readFileSync(file));

  const page = async () => {
    const entries = reader.readZipDirectory(data);
    let out = 0;
    for (const entry of entries) out += (await reader.readZipEntry(data, entry)).length;
    return out;
  };
  // The same entries, their bytes located by hand, each through the bare stream.
  const entries = reader.readZipDirectory(data);
  const view = new DataView(data.buffer, data.byteOffset, data.byteLength);
  const bodies = entries.map((e) => {
    const start = e.offset + 30 + view.getUint16(e.offset + 26, true) + view.getUint16(e.offset + 28, true);
    return { method: e.method, bytes: data.subarray(start, start + e.compressedSize) };
  });
  const bare = async () => {
    let out = 0;
    for (const body of bodies) {
      if (body.method === 0) {
        out += body.bytes.length;
        continue;
      }
      const response = new Response(new Blob([body.bytes]).stream().pipeThrough(new DecompressionStream("deflate-raw")));
      out += (await response.arrayBuffer()).byteLength;
    }
    return out;
  };
  const pageTimes = [];
  const bareTimes = [];
  let bytesOut = 0;
  for (let i = 0; i < RUNS; i++) {
    let t = performance.now();
    bytesOut = await page();
    pageTimes.push(performance.now() - t);
    t = performance.now();
    if ((await bare()) !== bytesOut) throw new Error("the two reads differ");
    bareTimes.push(performance.now() - t);
  }
  const pageMs = median(pageTimes);
  const bareMs = median(bareTimes);
  console.log(JSON.stringify({ zip_bytes: data.length, entries: entries.length, bytes_out: bytesOut, page_ms: +pageMs.toFixed(1), bare_ms: +bareMs.toFixed(1), ratio: +(pageMs / bareMs).toFixed(2) }));
} finally {
  rmSync(dir, { recursive: true, force: true });
}


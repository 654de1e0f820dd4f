// A 200 MiB PST file sent in 10 MiB slices by the import dialog's upload
// (`sendPstFile` with the page's own server calls) against a plain fetch loop
// of the same requests (the plan, the same PUTs of the same slices of the same
// file, the end) to the same loopback server, in turns after warm-up rounds;
// which goes first changes every round. After each upload the server's count
// of received bytes must be the whole file. The medians go to window.__bench.
import { sendPstFile } from "../../web/src/views/mailbox-transfer/transfer-logic";
import { benchRounds, inTurns, report } from "../page_rounds";

const MiB = 1024 * 1024;
const FILE_MIB = 200;

// The file lives only in the page: one MiB of a pattern, 200 times.
const pattern = new Uint8Array(MiB).map((_, i) => (i * 31 + 7) & 255);
const file = new File(Array.from({ length: FILE_MIB }, () => pattern), "alt.pst", { type: "application/vnd.ms-outlook" });

const json = (body: unknown): RequestInit => ({ method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(body) });

async function page(): Promise<void> {
  let shown = 0;
  await sendPstFile(file, (percent) => (shown = percent));
  if (shown !== 100) throw new Error(`Fortschritt ${shown} %`);
}

async function bare(): Promise<void> {
  const plan = (await (await fetch("/api/workspace", json({ op: "import.pst", data: { fileName: file.name, fileBytes: file.size } }))).json()) as { id: string; parts: number; partBytes: number };
  for (let n = 1; n <= plan.parts; n++) {
    const bytes = file.slice((n - 1) * plan.partBytes, Math.min(n * plan.partBytes, file.size));
    const response = await fetch(`/api/files/part?importJob=${plan.id}&part=${n}`, { method: "PUT", headers: { "Content-Type": "application/octet-stream" }, body: bytes });
    if (!response.ok) throw new Error(`Teil ${n}: ${response.status}`);
  }
  await fetch("/api/workspace", json({ op: "import.pstDone", data: { id: plan.id } }));
}

async function timed(upload: () => Promise<void>): Promise<number> {
  const start = performance.now();
  await upload();
  const took = performance.now() - start;
  const got = (await (await fetch("/api/received", { cache: "no-store" })).json()) as { bytes: number; puts: number };
  if (got.bytes !== file.size) throw new Error(`${got.bytes} von ${file.size} Bytes in ${got.puts} PUTs angekommen`);
  return took;
}

report(async () => {
  const rounds = benchRounds();
  const { page_ms, bare_ms } = await inTurns(rounds, { page_ms: () => timed(page), bare_ms: () => timed(bare) }, true);
  return { rounds, file_mib: FILE_MIB, page_ms, bare_ms };
});

// The composer's bank-details scan against one bare pass of its run pattern:
// a body of about 1 MB (German prose with account numbers, dates, IBAN-shaped
// runs that fail the check, one valid IBAN at its very end) goes through
// findIban as the page's build compiles it, and in the same run the upper-cased
// body once through RUN_PATTERN alone. Prints the medians of both and their
// ratio (aim: at most 2).
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { buildPageModule, median } from "./web_packages.mjs";

const RUNS = Number(process.env.RUNS ?? 15);
const dir = mkdtempSync(path.join(tmpdir(), "qm-iban-bench-"));
try {
  const logic = await buildPageModule("src/views/compose/secure/iban-logic.ts", dir);

  // A fixed pseudo-random body: the same text in every run, from the first
  // seed whose IBAN-shaped runs all fail the check, so the scan reads on to
  // the valid IBAN at the end.
  const words = ["Rechnung", "überweisen", "Betrag", "Konto", "bitte", "bis", "zum", "Monatsende", "Grüße", "Kundennummer", "Vertrag", "Zahlung"];
  const makeBody = (seed) => {
    const next = () => (seed = (seed * 1103515245 + 12345) % 2 ** 31);
    const group = () => String(next() % 10000).padStart(4, "0");
    const pieces = [];
    let size = 0;
    while (size < 1_000_000) {
      const r = next() % 40;
      let piece;
      if (r === 0) piece = `DE${String(10 + (next() % 90))} ${group()} ${group()} ${group()} ${group()} 00`;
      else if (r === 1) piece = `AB12-${next().toString(36).toUpperCase()}`;
      else if (r === 2) piece = `${next() % 28}.${next() % 12}.2026`;
      else piece = words[next() % words.length];
      pieces.push(piece);
      size += piece.length + 1;
    }
    return `${pieces.join(" ")} DE89 3704 0044 0532 0130 00`;
  };
  let body = "";
  for (let seed = 7; ; seed++) {
    body = makeBody(seed);
    if (logic.findIban(body) === "DE89370400440532013000") break;
  }

  const bare = () => {
    let runs = 0;
    for (const _ of body.toUpperCase().matchAll(logic.RUN_PATTERN)) runs++;
    return runs;
  };
  const scanTimes = [];
  const bareTimes = [];
  let runs = 0;
  for (let i = 0; i < RUNS; i++) {
    let t = performance.now();
    logic.findIban(body);
    scanTimes.push(performance.now() - t);
    t = performance.now();
    runs = bare();
    bareTimes.push(performance.now() - t);
  }
  const scanMs = median(scanTimes);
  const bareMs = median(bareTimes);
  console.log(JSON.stringify({ body_chars: body.length, runs, scan_ms: +scanMs.toFixed(2), bare_ms: +bareMs.toFixed(2), ratio: +(scanMs / bareMs).toFixed(2) }));
} finally {
  rmSync(dir, { recursive: true, force: true });
}

// The contacts import's reading against only splitting its file into lines:
// a vCard file of 5,000 cards (group prefixes, parameters, folded notes,
// escapes) goes through readVcard and the import plan against 5,000 stored
// cards (half of the file's addresses already stored) as the page's build
// compiles them, and in the same run the same file is only split into lines.
// Prints the medians of both and their ratio (aim: at most 3).
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { buildPageModule, median } from "./web_packages.mjs";

const RUNS = Number(process.env.RUNS ?? 15);
const CARDS = 5_000;
const dir = mkdtempSync(path.join(tmpdir(), "qm-contacts-bench-"));
try {
  const exchange = await buildPageModule("src/views/contacts/exchange-logic.ts", path.join(dir, "exchange"));
  const io = await buildPageModule("src/views/contacts/io-logic.ts", path.join(dir, "io"));

  const lines = [];
  for (let i = 0; i < CARDS; i++) {
    lines.push(
      "BEGIN:VCARD",
      "VERSION:3.0",
      `FN:Person ${i}\\, Abteilung ${i % 40}`,
      `N:Nachname${i};Vorname${i};;;`,
      `item1.EMAIL;TYPE=INTERNET,WORK:Person.${i}@Firma.example`,
      `EMAIL;TYPE=HOME:privat.${i}@mail.example`,
      `TEL;TYPE=CELL:+49 170 ${String(i).padStart(7, "0")}`,
      `ORG:Firma ${i % 100} GmbH;Einkauf`,
      "TITLE:Sachbearbeitung",
      `NOTE:Erste Zeile der Notiz zu Person ${i}\\nzweite Zeile mit \\; und \\, und etwas mehr Text, der gefaltet wird`,
      " und hier weitergeht.",
      "END:VCARD",
    );
  }
  const file = `${lines.join("\r\n")}\r\n`;
  const stored = Array.from({ length: CARDS }, (_, i) => ({
    id: `c${i}`,
    name: { full: `Gespeichert ${i}` },
    emails: { e1: { address: i % 2 === 0 ? `person.${i}@firma.example` : `anders.${i}@firma.example` } },
  }));

  const read = () => io.importPlan(exchange.readVcard(file), stored);
  const bare = () => file.split(/\r\n|\r|\n/).length;
  const readTimes = [];
  const bareTimes = [];
  let plan = null;
  let count = 0;
  // Each arm starts on an empty young heap, so that a collection of the
  // other arm's garbage never lands inside its time.
  const settle = globalThis.gc ?? (() => {});
  for (let i = 0; i < RUNS; i++) {
    settle();
    let t = performance.now();
    plan = read();
    readTimes.push(performance.now() - t);
    settle();
    t = performance.now();
    count = bare();
    bareTimes.push(performance.now() - t);
  }
  if (plan.fresh.length + plan.skipped !== CARDS || plan.skipped !== CARDS / 2) throw new Error(`unexpected plan: ${plan.fresh.length} new, ${plan.skipped} skipped`);
  const readMs = median(readTimes);
  const bareMs = median(bareTimes);
  console.log(JSON.stringify({ file_chars: file.length, lines: count, cards: CARDS, stored: CARDS, read_ms: +readMs.toFixed(2), split_ms: +bareMs.toFixed(2), ratio: +(readMs / bareMs).toFixed(2) }));
} finally {
  rmSync(dir, { recursive: true, force: true });
}

// The frame document of a 500 KB newsletter against bare DOMPurify.sanitize
// of the same HTML, in the same page, interleaved; the medians go to
// window.__bench. The HTML check runs through its worker (a Blob address)
// twice first: on a new worker, then on the started one.
import DOMPurify from "dompurify";
import { check } from "../../web/src/mail-html/check";
import { buildDocument } from "../../web/src/mail-html/document";
import { newsletter } from "../newsletter";

function median(values: number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

async function run() {
  const html = newsletter(500 * 1024);
  const rounds = Number(new URLSearchParams(location.search).get("rounds") ?? 15);
  const smallVerdict = await check("<p>klein</p>");
  let t = performance.now();
  const verdict = await check(html);
  const checkMs = performance.now() - t;
  t = performance.now();
  const warmVerdict = await check(html + "<p>2</p>");
  const warmCheckMs = performance.now() - t;
  const bare: number[] = [];
  const light: number[] = [];
  const dark: number[] = [];
  let built = { blocked: 0, doc: "", dark: false };
  for (let i = 0; i < rounds + 3; i++) {
    let t = performance.now();
    DOMPurify.sanitize(html);
    const a = performance.now() - t;
    t = performance.now();
    built = buildDocument({ html, text: "" }, { showRemote: false, verdict: null, dark: false });
    const b = performance.now() - t;
    t = performance.now();
    const darkBuilt = buildDocument({ html, text: "" }, { showRemote: false, verdict: null, dark: true });
    const c = performance.now() - t;
    if (i < 3) continue; // warm-up
    bare.push(a);
    light.push(b);
    dark.push(c);
    built = { ...built, dark: darkBuilt.dark };
  }
  (window as unknown as { __bench: unknown }).__bench = {
    html_bytes: html.length,
    small_check_verdict: smallVerdict,
    check_verdict: verdict,
    check_ms: Math.round(checkMs),
    warm_check_verdict: warmVerdict,
    warm_check_ms: Math.round(warmCheckMs),
    rounds,
    blocked: built.blocked,
    document_bytes: built.doc.length,
    dark_applied: built.dark,
    sanitize_ms: median(bare),
    build_ms: median(light),
    build_dark_ms: median(dark),
  };
}

void run().catch((error: unknown) => {
  (window as unknown as { __bench: unknown }).__bench = { error: String(error) };
});

import { createHash } from "node:crypto";
import { Worker as NodeWorker } from "node:worker_threads";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { cachedResult, check, markFine, resetCheck, type CheckWorker, warmCheck, WORKER_UNAVAILABLE_LINE } from "./check";
import { fakeCheckWorkers, type FakeCheckWorker } from "../test/check-worker";
import { HTML_CHECK_WORKER } from "./html-check-worker.generated";
import { measureHtml } from "./html-check-worker";
import { DEFAULT_LIMITS } from "./scanner";
import { sha256Hex, sha256HexOwn } from "./sha256";

// The built worker text, run in a Node worker thread with the little of a
// dedicated worker's global scope it uses.
const PRELUDE = `const { parentPort } = require("node:worker_threads");
globalThis.self = globalThis;
globalThis.postMessage = (message) => parentPort.postMessage(message);
parentPort.on("message", (data) => globalThis.onmessage && globalThis.onmessage({ data }));
`;


// The worker script in a thread of its own, handed over at once as the page
// gets its worker: the check itself waits until the script says it is ready.
function realWorker(started: FakeCheckWorker[]): () => Promise<CheckWorker> {
  return async () => {
    const thread = new NodeWorker(PRELUDE + HTML_CHECK_WORKER, { eval: true });
    let terminated = false;
    const posted: unknown[] = [];
    const worker: CheckWorker = {
      onmessage: null,
      onerror: null,
      postMessage(message) {
        posted.push(message);
        thread.postMessage(message);
      },
      terminate() {
        terminated = true;
        void thread.terminate();
      },
    };
    thread.on("message", (data) => worker.onmessage?.({ data }));
    thread.on("error", (error) => worker.onerror?.(error));
    started.push({ worker, posted, terminated: () => terminated });
    return worker;
  };
}

/** Waits, without timers, until `ready` holds. */
async function until(ready: () => boolean): Promise<void> {
  for (let i = 0; i < 10_000 && !ready(); i++) await new Promise((resolve) => setImmediate(resolve));
  expect(ready()).toBe(true);
}

const fakeTimeouts = () => vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });

const nested = (n: number) => "<div>".repeat(n) + "x" + "</div>".repeat(n);
const spans = (n: number) => "<span>a</span>".repeat(n);

let started: FakeCheckWorker[] = [];
let fetches: { url: string; body: string }[] = [];

beforeEach(() => {
  started = [];
  fetches = [];
  vi.stubGlobal("fetch", async (url: string, init: RequestInit) => {
    fetches.push({ url, body: String(init.body) });
    return new Response('{"ok":true}', { status: 200 });
  });
});

afterEach(() => {
  resetCheck();
  vi.unstubAllGlobals();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("the parser worker", () => {
  it.each([
    ["400 nested divs", nested(400), true, null],
    ["401 nested divs", nested(401), true, "deep"],
    ["a template's content counts", "<template>" + nested(401) + "</template>", true, "deep"],
  ])("%s", { timeout: 30_000 }, async (_name, html, full, verdict) => {
    resetCheck(realWorker(started));
    expect(await check(html, full)).toBe(verdict);
  });

  it("measures the tree below body", { timeout: 30_000 }, () => {
    expect(measureHtml("<html><body>" + nested(400) + "</body></html>", DEFAULT_LIMITS)).toBe(null);
    expect(measureHtml(nested(3), { depth: 2, tags: 10, work: 100 })).toBe("deep");
    expect(measureHtml(spans(11), { depth: 2, tags: 10, work: 100 })).toBe("tags");
    expect(measureHtml(spans(50_001), DEFAULT_LIMITS)).toBe("tags");
    expect(measureHtml(spans(50_001), { ...DEFAULT_LIMITS, tags: Number.POSITIVE_INFINITY })).toBe(null);
  });

  it("is one script text that needs no module loader", () => {
    expect(HTML_CHECK_WORKER).not.toMatch(/^\s*(import|export)\b/m);
    expect(HTML_CHECK_WORKER.length).toBeGreaterThan(10_000);
  });
});

describe("the check", () => {
  it("answers empty HTML at once and refuses HTML over 10 MiB", async () => {
    resetCheck(fakeCheckWorkers(started, "never"));
    expect(await check("")).toBe(null);
    expect(await check("x".repeat(10_485_761))).toBe("fail");
    expect(started).toHaveLength(0);
  });

  it("decides obviously deep HTML on the main thread", async () => {
    resetCheck(fakeCheckWorkers(started, "never"));
    expect(await check(nested(513))).toBe("deep");
    expect(started).toHaveLength(0);
  });

  it("shares one check between concurrent callers and keeps its verdict", async () => {
    resetCheck(fakeCheckWorkers(started, null));
    const html = "<p>geteilt</p>";
    const [a, b] = await Promise.all([check(html), check(html)]);
    expect([a, b]).toEqual([null, null]);
    expect(started[0].posted).toHaveLength(1);
    expect(cachedResult(html)).toBe(null);
    expect(cachedResult(html, true)).toBe(undefined);
    expect(await check(html)).toBe(null);
    expect(started[0].posted).toHaveLength(1);
  });

  it("runs one job at a time in order", async () => {
    resetCheck(fakeCheckWorkers(started, null));
    const order: string[] = [];
    await Promise.all(
      ["<b>1</b>", "<b>2</b>", "<b>3</b>"].map((html) => check(html).then(() => order.push(html))),
    );
    expect(order).toEqual(["<b>1</b>", "<b>2</b>", "<b>3</b>"]);
    expect(started[0].posted.map((m) => (m as { id: number }).id)).toEqual([1, 2, 3]);
  });

  it("queues checks in the order they were asked for even when the first digest finishes last", async () => {
    resetCheck(fakeCheckWorkers(started, null));
    const digest = crypto.subtle.digest.bind(crypto.subtle);
    let calls = 0;
    const slow = vi.spyOn(crypto.subtle, "digest").mockImplementation(async (algorithm, data) => {
      if (calls++ === 0) await new Promise((resolve) => setTimeout(resolve, 30));
      return digest(algorithm, data);
    });
    try {
      const order: string[] = [];
      await Promise.all(["<i>1</i>", "<i>2</i>"].map((html) => check(html).then(() => order.push(html))));
      expect(order).toEqual(["<i>1</i>", "<i>2</i>"]);
      expect(started[0].posted.map((m) => (m as { html: string }).html)).toEqual(["<i>1</i>", "<i>2</i>"]);
    } finally {
      slow.mockRestore();
    }
  });

  it("ends a silent worker after 500 ms, keeps no timeout, and starts a new worker with 5,000 ms for a full check", async () => {
    fakeTimeouts();
    resetCheck(fakeCheckWorkers(started, "never"));
    const html = "<p>langsam</p>";
    const first = check(html);
    await until(() => started[0]?.posted.length === 1);
    await vi.advanceTimersByTimeAsync(499);
    expect(started[0].terminated()).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(await first).toBe("timeout");
    expect(started[0].terminated()).toBe(true);
    expect(cachedResult(html)).toBe(undefined);
    const full = check(html, true);
    await until(() => started[1]?.posted.length === 1);
    await vi.advanceTimersByTimeAsync(4_999);
    expect(started).toHaveLength(2);
    expect(started[1].terminated()).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(await full).toBe("timeout");
  });

  it("times a check only from the worker's ready word, so a slow start never counts against the mail", async () => {
    fakeTimeouts();
    // A worker whose script takes 2 s to load; it answers each check 100 ms after it could read it.
    const posted: number[] = [];
    resetCheck(async () => {
      let loaded = false;
      const waiting: number[] = [];
      const answer = (id: number) => setTimeout(() => worker.onmessage?.({ data: { id, limit: null } }), 100);
      const worker: CheckWorker = {
        onmessage: null,
        onerror: null,
        postMessage(message) {
          const { id } = message as { id: number };
          posted.push(id);
          if (loaded) answer(id);
          else waiting.push(id);
        },
        terminate: () => undefined,
      };
      setTimeout(() => {
        loaded = true;
        worker.onmessage?.({ data: { ready: true } });
        waiting.forEach(answer);
      }, 2_000);
      return worker;
    });
    warmCheck();
    const pending = check("<p>früh</p>");
    await vi.advanceTimersByTimeAsync(2_000);
    await until(() => posted.length === 1);
    await vi.advanceTimersByTimeAsync(100);
    expect(await pending).toBe(null);
  });

  it("ignores answers for another job", async () => {
    resetCheck(fakeCheckWorkers(started, "never"));
    const pending = check("<i>x</i>");
    await until(() => started[0]?.posted.length === 1);
    started[0].worker.onmessage?.({ data: { id: 99, limit: "deep" } });
    started[0].worker.onmessage?.({ data: { id: 1, limit: "tags" } });
    expect(await pending).toBe("tags");
  });

  it("keeps at most 64 verdicts, the oldest leaving first, reading not reordering", async () => {
    resetCheck(fakeCheckWorkers(started, null));
    const htmls = Array.from({ length: 65 }, (_, i) => `<p>${i}</p>`);
    for (const html of htmls.slice(0, 64)) await check(html);
    expect(cachedResult(htmls[0])).toBe(null);
    await check(htmls[64]);
    expect(cachedResult(htmls[0])).toBe(undefined);
    expect(cachedResult(htmls[1])).toBe(null);
    expect(cachedResult(htmls[64])).toBe(null);
  });

  it("shares the verdict of HTML that differs only in an inline base64 picture", async () => {
    resetCheck(fakeCheckWorkers(started, null));
    const picture = (letter: string) => `<img src="data:image/png;base64,${letter.repeat(1_000_000)}">`;
    await check(picture("A"));
    expect(cachedResult(picture("B"))).toBe(null);
  });

  it("marks HTML of the page's own as fine without overwriting a verdict", async () => {
    resetCheck(fakeCheckWorkers(started, null));
    markFine("<p>eigen</p>");
    expect(cachedResult("<p>eigen</p>")).toBe(null);
    await check(nested(600));
    markFine(nested(600));
    expect(cachedResult(nested(600))).toBe("deep");
  });

  it("without a worker: every check fails, one console line and one note per page", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    resetCheck(async () => {
      throw new Error("no workers here");
    });
    expect(await check("<p>a</p>")).toBe("fail");
    expect(await check("<p>b</p>")).toBe("fail");
    expect(warn.mock.calls).toEqual([[WORKER_UNAVAILABLE_LINE]]);
    await vi.waitFor(() => expect(fetches).toHaveLength(1));
    expect(fetches[0]).toEqual({ url: "/app/note", body: '{"code":"html-check-worker-unavailable"}' });
  });

  it("a worker error ends the job with fail and is reported once", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    resetCheck(fakeCheckWorkers(started, "never"));
    const pending = check("<p>kaputt</p>");
    await until(() => started[0]?.posted.length === 1);
    started[0].worker.onerror?.(new Error("boom"));
    expect(await pending).toBe("fail");
    expect(started[0].terminated()).toBe(true);
    expect(warn).toHaveBeenCalledTimes(1);
  });
});

describe("SHA-256", () => {
  it.each(["", "abc", "a".repeat(55), "a".repeat(56), "a".repeat(64), "Grüße 📨 ".repeat(300)])("own digest equals the platform's for %#", async (text) => {
    const expected = createHash("sha256").update(text, "utf8").digest("hex");
    expect(sha256HexOwn(text)).toBe(expected);
    expect(await sha256Hex(text)).toBe(expected);
  });
});

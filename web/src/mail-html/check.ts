// The HTML check the page runs before any mail HTML meets a browser parser:
// the linear scanner on the first 256 KiB, then the real parser in a worker
// of its own with a time limit. Verdicts are kept by content digest.

import { appCommand } from "../lib/commands";
import { normaliseHtml, PRECHECK_LIMITS, PRECHECK_WINDOW, scanHtml } from "./scanner";
import { sha256Hex, sha256HexOwn } from "./sha256";
import type { Verdict } from "./types";

/** HTML longer than this is never checked (nor parsed). */
export const MAX_CHECKED = 10_485_760;
const CACHE_SIZE = 64;
const TIME_LIMIT_MS = 500;
const FULL_TIME_LIMIT_MS = 5_000;
/** How long a new worker may take to load its script; this is not a mail's time. */
export const START_LIMIT_MS = 20_000;
export const WORKER_UNAVAILABLE_LINE = "Quelmar Mail: Worker nicht verfuegbar, HTML-Mails nur als Textfassung";
export const WORKER_UNAVAILABLE_NOTE = "html-check-worker-unavailable";

/** The part of a Worker the check uses. */
export type CheckWorker = {
  postMessage(message: unknown): void;
  terminate(): void;
  onmessage: ((event: { data: unknown }) => void) | null;
  onerror: ((event: unknown) => void) | null;
};

let workerAddress: string | undefined;

/** Resolves with a new worker once it said it is ready; fails when it errs or stays silent for `START_LIMIT_MS`. */
export function whenReady(made: CheckWorker): Promise<CheckWorker> {
  return new Promise((resolve, reject) => {
    const done = (ok: boolean) => {
      clearTimeout(timer);
      made.onmessage = null;
      made.onerror = null;
      if (ok) resolve(made);
      else {
        made.terminate();
        reject(new Error("worker did not start"));
      }
    };
    const timer = setTimeout(() => done(false), START_LIMIT_MS);
    made.onmessage = (event) => {
      if ((event.data as { ready?: unknown } | null)?.ready === true) done(true);
    };
    made.onerror = () => done(false);
  });
}

async function startWorker(): Promise<CheckWorker> {
  if (!workerAddress) {
    const { HTML_CHECK_WORKER } = await import("./html-check-worker.generated");
    workerAddress = URL.createObjectURL(new Blob([HTML_CHECK_WORKER], { type: "text/javascript" }));
  }
  return new Worker(workerAddress) as CheckWorker;
}

type Job = { html: string; full: boolean; done: (verdict: Verdict) => void };

let createWorker: () => Promise<CheckWorker> = startWorker;
let worker: CheckWorker | null = null;
/** A worker being started (by a warm-up or a check), ready or not yet. */
let starting: Promise<CheckWorker> | null = null;
let nextId = 1;
let running = false;
const queue: Job[] = [];
const cache = new Map<string, Verdict>();
const inflight = new Map<string, Promise<Verdict>>();
/** Normalised HTML → its digest, for the synchronous look-ups. */
const keys = new Map<string, string>();
// Digests are taken one after another, so checks reach the queue in the
// order they were asked for (the platform's digests may finish in any order).
let hashing: Promise<unknown> = Promise.resolve();
let unavailableReported = false;

function workerUnavailable(): void {
  if (unavailableReported) return;
  unavailableReported = true;
  console.warn(WORKER_UNAVAILABLE_LINE);
  void appCommand("note", { code: WORKER_UNAVAILABLE_NOTE });
}

function stopWorker(): void {
  worker?.terminate();
  worker = null;
}

/** The ready worker, started when there is none; one start at a time. */
function readyWorker(): Promise<CheckWorker> {
  if (worker) return Promise.resolve(worker);
  if (!starting) {
    const mine = createWorker()
      .then(whenReady)
      .then(
      (made) => {
        if (starting === mine) {
          worker = made;
          starting = null;
        }
        return made;
      },
      (error: unknown) => {
        if (starting === mine) starting = null;
        throw error;
      },
    );
    starting = mine;
  }
  return starting;
}

/**
 * Starts the check's worker ahead of the first mail, so that its start is
 * done before a mail is checked. Failures are left to that check.
 */
export function warmCheck(): void {
  readyWorker().catch(() => undefined);
}

function answerOf(data: unknown, id: number): Verdict | undefined {
  if (data === null || typeof data !== "object") return undefined;
  const { id: answered, limit } = data as { id?: unknown; limit?: unknown };
  if (answered !== id) return undefined;
  return limit === null || limit === "deep" || limit === "tags" || limit === "fail" ? limit : "fail";
}

async function runJob(job: Job): Promise<Verdict> {
  let current: CheckWorker;
  try {
    current = await readyWorker();
  } catch {
    workerUnavailable();
    return "fail";
  }
  const id = nextId++;
  return new Promise<Verdict>((resolve) => {
    const finish = (verdict: Verdict) => {
      clearTimeout(timer);
      current.onmessage = null;
      current.onerror = null;
      resolve(verdict);
    };
    const timer = setTimeout(() => {
      stopWorker();
      finish("timeout");
    }, job.full ? FULL_TIME_LIMIT_MS : TIME_LIMIT_MS);
    current.onmessage = (event) => {
      const verdict = answerOf(event.data, id);
      if (verdict !== undefined) finish(verdict);
    };
    current.onerror = () => {
      workerUnavailable();
      stopWorker();
      finish("fail");
    };
    try {
      current.postMessage({ id, html: job.html, full: job.full });
    } catch {
      stopWorker();
      finish("fail");
    }
  });
}

let generation = 0;

async function pump(): Promise<void> {
  if (running) return;
  running = true;
  const mine = generation;
  for (let job = queue.shift(); job; job = queue.shift()) {
    const verdict = await runJob(job);
    if (mine !== generation) return;
    job.done(verdict);
  }
  running = false;
}

function inWorker(html: string, full: boolean): Promise<Verdict> {
  return new Promise((done) => {
    queue.push({ html, full, done });
    void pump();
  });
}

function remember(key: string, verdict: Verdict): void {
  cache.delete(key);
  cache.set(key, verdict);
  while (cache.size > CACHE_SIZE) cache.delete(cache.keys().next().value!);
}

function keyOf(full: boolean, digest: string): string {
  return `${full ? "1" : "0"}:${digest}`;
}

function rememberDigest(normal: string, digest: string): void {
  keys.delete(normal);
  keys.set(normal, digest);
  while (keys.size > CACHE_SIZE) keys.delete(keys.keys().next().value!);
}

function digestNow(normal: string): string {
  let digest = keys.get(normal);
  if (digest === undefined) {
    digest = sha256HexOwn(normal);
    rememberDigest(normal, digest);
  }
  return digest;
}

/** Whether the HTML is fine to parse: null, or why not. Never throws. */
export async function check(html: string, full = false): Promise<Verdict> {
  if (!html) return null;
  if (html.length > MAX_CHECKED) return "fail";
  const normal = normaliseHtml(html);
  let digest = keys.get(normal);
  if (digest === undefined) {
    const taken = hashing.then(() => sha256Hex(normal));
    hashing = taken.catch(() => undefined);
    digest = await taken;
    rememberDigest(normal, digest);
  }
  const key = keyOf(full, digest);
  if (cache.has(key)) return cache.get(key)!;
  const pending = inflight.get(key);
  if (pending) return pending;
  const checked = (scanHtml(normal.slice(0, PRECHECK_WINDOW), PRECHECK_LIMITS) === "deep" ? Promise.resolve<Verdict>("deep") : inWorker(normal, full)).then(
    (verdict) => {
      inflight.delete(key);
      if (verdict !== "timeout") remember(key, verdict);
      return verdict;
    },
  );
  inflight.set(key, checked);
  return checked;
}

/** The verdict already known for the HTML, or undefined. */
export function cachedResult(html: string, full = false): Verdict | undefined {
  if (!html) return null;
  if (html.length > MAX_CHECKED) return undefined;
  const key = keyOf(full, digestNow(normaliseHtml(html)));
  return cache.has(key) ? cache.get(key) : undefined;
}

/** Marks HTML the page built itself as fine, unless a verdict is known. */
export function markFine(html: string): void {
  if (!html || html.length > MAX_CHECKED) return;
  const key = keyOf(false, digestNow(normaliseHtml(html)));
  if (!cache.has(key)) remember(key, null);
}

/** Starts over with another way of making the worker (tests). */
export function resetCheck(make: () => Promise<CheckWorker> = startWorker): void {
  stopWorker();
  starting = null;
  createWorker = make;
  cache.clear();
  inflight.clear();
  keys.clear();
  hashing = Promise.resolve();
  queue.length = 0;
  generation++;
  running = false;
  nextId = 1;
  unavailableReported = false;
}

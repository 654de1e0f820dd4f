// A real HTTP server that plays the local API for page tests. The page under
// test runs on the server's origin, so its same-origin requests reach it.

import { createServer, type IncomingMessage, type Server, type ServerResponse } from "node:http";
import type { AddressInfo } from "node:net";
import { configure } from "@testing-library/dom";
import { afterAll, beforeAll, beforeEach, vi } from "vitest";
import { installRequestOverride } from "../lib/request-override";

/**
 * How long a test waits for a state before it gives up. Tests wait for the
 * state itself, never for a time; this bound only ends a test that hangs, and
 * is long enough for a machine busy with other builds.
 */
export const STATE_WAIT_MS = 30_000;
/** Options for vi.waitFor with the same bound. */
export const STATE_WAIT = { timeout: STATE_WAIT_MS } as const;

/**
 * For a test file whose tests render pages or talk to a real server: on a
 * machine busy with builds that takes seconds, so a test may take as long as
 * its waits.
 */
export function allowBusyMachine(): void {
  vi.setConfig({ testTimeout: 2 * STATE_WAIT_MS, hookTimeout: STATE_WAIT_MS });
}

// findBy… and waitFor of the testing library wait as long.
configure({ asyncUtilTimeout: STATE_WAIT_MS });

export type Seen = { method: string; path: string; headers: IncomingMessage["headers"]; body: string };
export type Reply = { status?: number; json?: unknown; text?: string; headers?: Record<string, string> } | "drop" | "hang";
export type Handler = (seen: Seen) => Reply | Promise<Reply>;

export type LocalApi = {
  origin: string;
  seen: Seen[];
  /** Replies by "METHOD /path" (path without query); unknown calls get 404 not_found. */
  routes: Map<string, Handler>;
  on(key: string, reply: Reply | Handler): void;
  calls(key: string): Seen[];
  /** The JSON body of the call number `index` (from 0) to `key`. */
  bodyOf(key: string, index?: number): Record<string, unknown>;
  reset(): void;
  close(): Promise<void>;
};

export async function startLocalApi(): Promise<LocalApi> {
  const seen: Seen[] = [];
  const routes = new Map<string, Handler>();
  const open = new Set<ServerResponse>();
  const server: Server = createServer((req, res) => {
    const chunks: Buffer[] = [];
    req.on("data", (c: Buffer) => chunks.push(c));
    req.on("end", async () => {
      const path = (req.url ?? "").split("?")[0];
      const s: Seen = { method: req.method ?? "", path: req.url ?? "", headers: req.headers, body: Buffer.concat(chunks).toString() };
      seen.push(s);
      const handler = routes.get(`${s.method} ${path}`);
      const reply: Reply = handler ? await handler(s) : { status: 404, json: { error: "not_found" } };
      if (reply === "drop") {
        res.socket?.destroy();
        return;
      }
      if (reply === "hang") {
        open.add(res);
        return;
      }
      const headers: Record<string, string> = { ...reply.headers };
      let body = reply.text ?? "";
      if (reply.json !== undefined) {
        headers["content-type"] = "application/json";
        body = JSON.stringify(reply.json);
      }
      res.writeHead(reply.status ?? 200, headers).end(body);
    });
  });
  // The server never ends an idle kept-alive connection itself: on a busy
  // machine the page's next POST could otherwise go out on a socket the server
  // is just closing and fail as "no connection" (POSTs are not retried).
  server.keepAliveTimeout = 0;
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const origin = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
  const calls = (key: string) => seen.filter((s) => `${s.method} ${s.path.split("?")[0]}` === key);
  return {
    origin,
    seen,
    routes,
    on(key, reply) {
      routes.set(key, typeof reply === "function" ? reply : () => reply);
    },
    calls,
    bodyOf(key, index = 0) {
      const call = calls(key)[index];
      if (!call) throw new Error(`no call ${index} to ${key}`);
      return JSON.parse(call.body) as Record<string, unknown>;
    },
    reset() {
      seen.length = 0;
      routes.clear();
      for (const res of open) res.socket?.destroy();
      open.clear();
    },
    close() {
      for (const res of open) res.socket?.destroy();
      server.closeAllConnections();
      return new Promise((resolve) => server.close(() => resolve()));
    },
  };
}

/**
 * One local API for the tests of a file: started (and the page's requests
 * sent to it) before them, emptied before each, closed after them. Call it at
 * the top level before the file's own hooks; the returned object stands for
 * the running API.
 */
export function setUpLocalApi(): LocalApi {
  let started: LocalApi | undefined;
  const current = (): LocalApi => {
    if (!started) throw new Error("local API not started");
    return started;
  };
  allowBusyMachine();
  beforeAll(async () => {
    started = await startLocalApi();
    installRequestOverride();
  });
  afterAll(() => started?.close());
  beforeEach(() => current().reset());
  return {
    get origin() {
      return current().origin;
    },
    get seen() {
      return current().seen;
    },
    get routes() {
      return current().routes;
    },
    on: (key, reply) => current().on(key, reply),
    calls: (key) => current().calls(key),
    bodyOf: (key, index) => current().bodyOf(key, index),
    reset: () => current().reset(),
    close: () => current().close(),
  };
}

/** Puts the jsdom page on `url`. */
export function movePage(url: string): void {
  (globalThis as unknown as { jsdom: { reconfigure(o: { url: string }): void } }).jsdom.reconfigure({ url });
}

/**
 * Waits until `check` passes, in real time, without touching timers: usable
 * while a test fakes setTimeout (vi.waitFor would move fake time on).
 */
export async function until(check: () => void, ms = STATE_WAIT_MS): Promise<void> {
  const end = performance.now() + ms;
  for (;;) {
    try {
      check();
      return;
    } catch (error) {
      if (performance.now() > end) throw error;
      await new Promise((resolve) => setImmediate(resolve));
    }
  }
}

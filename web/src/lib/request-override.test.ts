import { Blob as NodeBlob } from "node:buffer";
import { createServer, type IncomingHttpHeaders, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { installRequestOverride, isSameOrigin } from "./request-override";

type Seen = { method: string; url: string; headers: IncomingHttpHeaders; body: string };

// A real HTTP server stands in for the page's own origin, a second one for a
// foreign origin; both record what reaches them.
function recordingServer(log: Seen[]): Promise<{ server: Server; origin: string }> {
  const server = createServer((req, res) => {
    const chunks: Buffer[] = [];
    req.on("data", (c: Buffer) => chunks.push(c));
    req.on("end", () => {
      if (req.method !== "OPTIONS") {
        log.push({ method: req.method ?? "", url: req.url ?? "", headers: req.headers, body: Buffer.concat(chunks).toString() });
      }
      if (req.method === "OPTIONS") {
        // jsdom keeps the origin it started with and so preflights requests to
        // both servers; the override itself follows the reconfigured location.
        res.writeHead(204, {
          "access-control-allow-origin": "*",
          "access-control-allow-headers": "*",
          "access-control-allow-methods": "*",
        }).end();
        return;
      }
      if (req.url === "/redirect") {
        res.writeHead(302, { location: "/after" }).end();
        return;
      }
      if (req.url === "/slow") {
        setTimeout(() => res.end("late"), 2000);
        return;
      }
      res.writeHead(200, { "access-control-allow-origin": "*", "content-type": "text/plain" }).end("ok");
    });
  });
  return new Promise((resolve) =>
    server.listen(0, "127.0.0.1", () => {
      resolve({ server, origin: `http://127.0.0.1:${(server.address() as AddressInfo).port}` });
    }),
  );
}

const own: Seen[] = [];
const foreign: Seen[] = [];
let ownServer: { server: Server; origin: string };
let foreignServer: { server: Server; origin: string };

beforeAll(async () => {
  ownServer = await recordingServer(own);
  foreignServer = await recordingServer(foreign);
  (globalThis as unknown as { jsdom: { reconfigure(o: { url: string }): void } }).jsdom.reconfigure({ url: `${ownServer.origin}/mail` });
  installRequestOverride();
  installRequestOverride(); // a second install must not wrap again
});

afterAll(() => {
  ownServer.server.close();
  foreignServer.server.close();
});

beforeEach(() => {
  own.length = 0;
  foreign.length = 0;
});

function xhr(method: string, url: string, body?: Blob | string, header?: [string, string]): Promise<number> {
  return new Promise((resolve, reject) => {
    const request = new XMLHttpRequest();
    request.open(method, url);
    if (header) request.setRequestHeader(...header);
    request.onload = () => resolve(request.status);
    request.onerror = () => reject(new Error("xhr failed"));
    request.send(body);
  });
}

describe("isSameOrigin", () => {
  it.each([
    ["/api/app/bootstrap", "quelmar://localhost/mail", true],
    ["quelmar://localhost/app/events", "quelmar://localhost/mail", true],
    ["quelmar://other/app/events", "quelmar://localhost/mail", false],
    ["https://localhost/api", "quelmar://localhost/mail", false],
    ["//example.org/api", "quelmar://localhost/mail", false],
    ["http://127.0.0.1:8081/x", "http://127.0.0.1:8080/", false],
    ["http://[::1", "http://127.0.0.1:8080/", false],
  ])("%s against %s → %s", (url, base, expected) => {
    expect(isSameOrigin(url, base)).toBe(expected);
  });
});

describe("fetch", () => {
  it.each([
    ["a relative path", () => fetch("/api/app/bootstrap", { cache: "no-store" })],
    ["an absolute URL", () => fetch(new URL("/api/app/bootstrap", ownServer.origin))],
    ["a Request", () => fetch(new Request(`${ownServer.origin}/api/app/bootstrap`, { headers: { accept: "application/json" } }))],
  ])("marks a same-origin GET given as %s", async (_, call) => {
    const response = await call();
    expect(response.status).toBe(200);
    expect(own).toHaveLength(1);
    expect(own[0]).toMatchObject({ method: "GET", url: "/api/app/bootstrap" });
    expect(own[0].headers["x-quelmar-app"]).toBe("1");
  });

  it("keeps the caller's headers next to the mark", async () => {
    await fetch(new Request(`${ownServer.origin}/x`, { headers: { accept: "application/json" } }));
    expect(own[0].headers.accept).toBe("application/json");
  });

  it.each([
    ["a text body", () => fetch("/app/events", { method: "POST", body: '{"a":1}', headers: { "content-type": "application/json" } }), '{"a":1}', "application/json"],
    // fetch here is Node's, which reads its own Blob class, not jsdom's.
    ["a Blob body", () => fetch("/api/upload", { method: "PUT", body: new NodeBlob(["bytes"], { type: "message/rfc822" }) as Blob }), "bytes", "message/rfc822"],
    ["a Request with a body", () => fetch(new Request(`${ownServer.origin}/app/x`, { method: "POST", body: "abc" })), "abc", "text/plain;charset=UTF-8"],
  ])("sends %s with the mark and the same bytes", async (_, call, body, type) => {
    await call();
    expect(own).toHaveLength(1);
    expect(own[0].body).toBe(body);
    expect(own[0].headers["content-type"]).toBe(type);
    expect(own[0].headers["content-length"]).toBe(String(body.length));
    expect(own[0].headers["x-quelmar-app"]).toBe("1");
  });

  it("leaves requests to other origins unchanged", async () => {
    await fetch(`${foreignServer.origin}/api/app/bootstrap`, { method: "POST", body: "x" });
    expect(own).toHaveLength(0);
    expect(foreign).toHaveLength(1);
    expect(foreign[0].headers["x-quelmar-app"]).toBeUndefined();
    expect(foreign[0].body).toBe("x");
  });

  it("keeps the redirect mode", async () => {
    const followed = await fetch("/redirect");
    expect(followed.status).toBe(200);
    expect(own.map((s) => s.url)).toEqual(["/redirect", "/after"]);
    expect(own[1].headers["x-quelmar-app"]).toBe("1");

    own.length = 0;
    const manual = await fetch("/redirect", { redirect: "manual" });
    expect(manual.status).not.toBe(200);
    expect(own.map((s) => s.url)).toEqual(["/redirect"]);
  });

  it("keeps the abort signal", async () => {
    const controller = new AbortController();
    const pending = fetch("/slow", { signal: controller.signal });
    setTimeout(() => controller.abort(), 50);
    await expect(pending).rejects.toMatchObject({ name: "AbortError" });
  });
});

describe("XMLHttpRequest", () => {
  it("marks a same-origin request once, even after a second install", async () => {
    expect(await xhr("GET", "/api/app/bootstrap")).toBe(200);
    expect(own[0].headers["x-quelmar-app"]).toBe("1");
  });

  it("leaves requests to other origins unchanged", async () => {
    expect(await xhr("GET", `${foreignServer.origin}/api/app/bootstrap`)).toBe(200);
    expect(own).toHaveLength(0);
    expect(foreign[0].headers["x-quelmar-app"]).toBeUndefined();
  });

  it.each([
    ["takes the Blob's type", undefined, "message/rfc822"],
    ["keeps a type the caller set", ["Content-Type", "application/octet-stream"] as [string, string], "application/octet-stream"],
  ])("sends a Blob body as its bytes and %s", async (_, header, type) => {
    expect(await xhr("POST", "/api/upload", new Blob(["raw mail"], { type: "message/rfc822" }), header)).toBe(200);
    expect(own[0].body).toBe("raw mail");
    expect(own[0].headers["content-type"]).toBe(type);
    expect(own[0].headers["x-quelmar-app"]).toBe("1");
  });

  it("sends nothing when aborted while the Blob is read", async () => {
    const request = new XMLHttpRequest();
    let started = false;
    request.addEventListener("loadstart", () => (started = true));
    const blob = new Blob(["never"]);
    request.open("POST", "/api/upload");
    request.send(blob);
    request.abort();
    await blob.arrayBuffer(); // a later read of the same Blob ends after the override's
    await xhr("GET", "/after-abort");
    expect(started).toBe(false);
    expect(own.map((s) => s.url)).toEqual(["/after-abort"]);
  });
});

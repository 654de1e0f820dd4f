import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { movePage, until, setUpLocalApi } from "../test/local-api";
import { recordAssigned } from "../test/dom";
import {
  ApiError,
  base64FromBytes,
  blobUrl,
  bytesFromBase64,
  deleteForAnswer,
  isOnline,
  jmapCall,
  NetworkError,
  retryAfterSeconds,
  setOnline,
  signOut,
  uploadBlob,
  workspaceOp,
  workspaceOpRetry,
  WorkspaceError,
} from "./api";
import { SESSION } from "./storage-keys";
import { de } from "./texts/de";
import { listen } from "./events";

const api = setUpLocalApi();
const assigned = recordAssigned();

beforeAll(() => movePage(`${api.origin}/mail`));
beforeEach(() => {
  vi.spyOn(console, "warn").mockImplementation(() => undefined);
  sessionStorage.clear();
  window.__qmNoPortal = undefined;
  setOnline(true);
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("jmapCall", () => {
  it("sends the batch with its account and keeps the first response per call id", async () => {
    api.on("POST /api/jmap", {
      json: {
        methodResponses: [
          ["Email/query", { ids: ["m1"] }, "q"],
          ["Email/get", { list: [{ id: "m1" }] }, "g"],
          ["Email/get", { list: [] }, "g"],
        ],
      },
    });
    const calls: [string, Record<string, unknown>, string][] = [
      ["Email/query", { filter: {} }, "q"],
      ["Email/get", { "#ids": { resultOf: "q", name: "Email/query", path: "/ids" } }, "g"],
    ];
    const results = await jmapCall(calls, "ext:1");
    const sent = api.calls("POST /api/jmap")[0];
    expect(JSON.parse(sent.body)).toEqual({ calls, accountId: "ext:1" });
    expect(sent.headers["content-type"]).toBe("application/json");
    expect(sent.headers["x-quelmar-app"]).toBe("1");
    expect(results.get("q")).toEqual({ name: "Email/query", args: { ids: ["m1"] } });
    expect(results.get("g")?.args).toEqual({ list: [{ id: "m1" }] });

    await jmapCall([["Mailbox/get", {}, "m"]]);
    expect(JSON.parse(api.calls("POST /api/jmap")[1].body)).not.toHaveProperty("accountId");
  });

  it("skips error responses of tolerated call ids and throws on others", async () => {
    api.on("POST /api/jmap", {
      json: {
        methodResponses: [
          ["error", { type: "notFound", description: "gone" }, "a"],
          ["Mailbox/get", { list: [] }, "b"],
        ],
      },
    });
    const results = await jmapCall([], null, ["a"]);
    expect(results.has("a")).toBe(false);
    expect(results.has("b")).toBe(true);
    await expect(jmapCall([])).rejects.toMatchObject({ message: de.errors.server, type: "notFound" });
    expect(console.warn).toHaveBeenCalledWith("jmap", "notFound", "gone");

    api.on("POST /api/jmap", { json: { methodResponses: [["error", { type: "overQuota" }, "x"]] } });
    await expect(jmapCall([])).rejects.toMatchObject({ message: de.errors.quotaFull, type: "overQuota" });
  });

  it.each([
    // Another provider's mailbox answers through the local bridge: its words are the reason.
    ["ext:1", "overQuota", "[OVERQUOTA] Quota exceeded", `${de.errors.quotaFull} Grund: [OVERQUOTA] Quota exceeded`],
    ["ext:1", "notFound", "[NONEXISTENT] Mailbox doesn't exist: Projekt", `${de.errors.server} Grund: [NONEXISTENT] Mailbox doesn't exist: Projekt`],
    ["ext:1", "serverFail", "  ", de.errors.server],
    // The own server's description is never shown.
    [null, "notFound", "gone", de.errors.server],
  ])("for account %s a %s error shows %j as", async (accountId, type, description, message) => {
    api.on("POST /api/jmap", { json: { methodResponses: [["error", { type, description }, "s"]] } });
    await expect(jmapCall([["Email/set", {}, "s"]], accountId)).rejects.toMatchObject({ message, type });
  });

  it.each([
    [503, NetworkError, de.errors.noResponse, true],
    [500, NetworkError, de.errors.noResponse, true],
    [409, ApiError, de.errors.serverUnreachable, true],
    [403, ApiError, de.errors.serverUnreachable, true],
  ])("turns status %i into %s without changing the connection state", async (status, type, message, online) => {
    api.on("POST /api/jmap", { status, json: { error: "offline" } });
    const failure = await jmapCall([]).catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(type);
    expect(failure).toMatchObject({ message });
    expect(isOnline()).toBe(online);
    expect(assigned).toEqual([]);
  });

  it("marks the page offline when the request fails and online again on an answer", async () => {
    const seen: unknown[] = [];
    const stop = listen("qm:connection", (online) => seen.push(online));
    api.on("POST /api/jmap", "drop");
    const failure = await jmapCall([]).catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(NetworkError);
    expect(failure).toMatchObject({ message: de.errors.noConnection });
    expect(isOnline()).toBe(false);

    api.on("POST /api/jmap", { json: { methodResponses: [] } });
    await jmapCall([]);
    expect(isOnline()).toBe(true);
    stop();
    expect(seen).toEqual([false, true]);
  });

  // The device answers in the server's place while the server is away: a
  // stored answer (marked) or a change kept in the outbox (account "offline").
  // The bridge of another provider's mailbox may answer from its own tables
  // without reaching that server (marked): that proves nothing either way.
  const threads = { methodResponses: [["Thread/get", { accountId: "ext:1", list: [] }, "t"]] };
  it.each([
    ["a stored answer", { headers: { "x-quelmar-offline": "1" }, json: { methodResponses: [["Email/query", { accountId: "a", ids: [] }, "q"]] } }, true, false],
    ["a change kept in the outbox", { json: { methodResponses: [["Email/set", { accountId: "offline", updated: { m1: null } }, "s"]] } }, true, false],
    ["the server's answer", { json: { methodResponses: [["Email/set", { accountId: "a", updated: { m1: null } }, "s"]] } }, false, true],
    ["the bridge's answer that reached its server", { json: threads }, false, true],
    ["the bridge's answer that reached no server, while offline", { headers: { "x-quelmar-no-server": "1" }, json: threads }, false, false],
    ["the bridge's answer that reached no server, while online", { headers: { "x-quelmar-no-server": "1" }, json: threads }, true, true],
    ["a stored answer of the bridge", { headers: { "x-quelmar-offline": "1", "x-quelmar-no-server": "1" }, json: threads }, true, false],
  ])("takes %s for the connection state", async (_name, reply, before, online) => {
    setOnline(before);
    api.on("POST /api/jmap", reply);
    await jmapCall([["Email/set", {}, "s"]]);
    expect(isOnline()).toBe(online);
  });

  it("gives 'no response' when its time-out ends the request", async () => {
    api.on("POST /api/jmap", "hang");
    await expect(jmapCall([], null, [], 50)).rejects.toMatchObject({ message: de.errors.noResponse });
    expect(isOnline()).toBe(false);
  });

  it("sends the window to the sign-in page on 401, but not a fourth time within a minute", async () => {
    api.on("POST /api/jmap", { status: 401, json: { error: "signed_out" } });
    for (let i = 0; i < 4; i++) {
      await expect(jmapCall([])).rejects.toMatchObject({ message: de.errors.sessionExpired });
    }
    expect(assigned).toEqual(["/login", "/login", "/login"]);
    expect(JSON.parse(sessionStorage.getItem(SESSION.signInJumps) ?? "[]")).toHaveLength(3);
  });

  it("counts a request slow from second 10 until it ends", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    let release: () => void = () => undefined;
    api.on("POST /api/jmap", () => new Promise((resolve) => (release = () => resolve({ json: { methodResponses: [] } }))));
    const events: unknown[] = [];
    const stop = listen("qm:connection", (online) => events.push(online));

    const pending = jmapCall([]);
    await until(() => expect(api.calls("POST /api/jmap")).toHaveLength(1));
    await vi.advanceTimersByTimeAsync(9_999);
    expect(events).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(events).toEqual([true]); // the slow state flipped on
    release();
    await pending;
    expect(events).toEqual([true, true]); // and off again
    stop();
  });
});

describe("uploadBlob", () => {
  it("posts the file with its type and the account", async () => {
    api.on("POST /api/upload", { json: { blobId: "B1", type: "message/rfc822", size: 3 } });
    const answer = await uploadBlob(new Blob(["abc"], { type: "message/rfc822" }), "ext:2");
    expect(answer.blobId).toBe("B1");
    const sent = api.calls("POST /api/upload")[0];
    expect(sent.path).toBe("/api/upload?account=ext%3A2");
    expect(sent.headers["content-type"]).toBe("message/rfc822");
    expect(sent.body).toBe("abc");
  });

  it.each([
    [{ status: 413, json: { maxMb: 25 } }, `${de.errors.fileTooLarge} (max. 25 MB)`],
    [{ status: 413, text: "too big" }, de.errors.fileTooLarge],
    [{ status: 429, json: {} }, de.errors.tooManyUploads],
    [{ status: 400, json: {} }, de.errors.uploadFailed],
  ])("turns %j into its text", async (reply, message) => {
    api.on("POST /api/upload", reply);
    await expect(uploadBlob(new Blob(["x"]))).rejects.toMatchObject({ message });
  });

  it.each([
    ["30", 5],
    ["0", 1],
    ["3", 3],
    [null, 1],
    ["soon", 1],
  ])("waits for Retry-After %s as %i s", (header, seconds) => {
    expect(retryAfterSeconds(header)).toBe(seconds);
  });

  it("sends once more after a 503, when Retry-After has passed", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    let n = 0;
    api.on("POST /api/upload", () =>
      ++n === 1 ? { status: 503, json: {}, headers: { "retry-after": "30" } } : { json: { blobId: "B2", type: "", size: 1 } },
    );
    const pending = uploadBlob(new Blob(["x"]));
    await until(() => expect(n).toBe(1));
    await vi.advanceTimersByTimeAsync(4_900);
    expect(n).toBe(1);
    await vi.advanceTimersByTimeAsync(200);
    await expect(pending).resolves.toMatchObject({ blobId: "B2" });
    expect(n).toBe(2);
  });
});

describe("workspace operations", () => {
  it("posts op and data and throws the status and code of a failure", async () => {
    api.on("POST /api/workspace", (s) =>
      JSON.parse(s.body).op === "notice" ? { json: { ok: 1 } } : { status: 403, json: { error: "policy_off" } },
    );
    await expect(workspaceOp("notice", { a: 1 })).resolves.toEqual({ ok: 1 });
    expect(JSON.parse(api.seen[0].body)).toEqual({ op: "notice", data: { a: 1 } });
    const failure = await workspaceOp("files.list").catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(WorkspaceError);
    expect(failure).toMatchObject({ status: 403, code: "policy_off", message: de.errors.server });

    api.on("POST /api/workspace", { status: 502, text: "<html>" });
    await expect(workspaceOp("x")).rejects.toMatchObject({ status: 502, code: "unavailable" });
  });

  it("refuses every call at once in device-only mode", async () => {
    window.__qmNoPortal = true;
    await expect(workspaceOp("prefs.get")).rejects.toMatchObject({ status: 404, code: "not_available" });
    expect(api.seen).toEqual([]);
  });

  it.each([401, 403, 404])("does not retry status %i", async (status) => {
    api.on("POST /api/workspace", { status, json: { error: "no" } });
    await expect(workspaceOpRetry("prefs.get")).rejects.toMatchObject({ status });
    expect(api.seen).toHaveLength(1);
  });

  it("tries three times, 1.5 s and 5 s apart, with empty data", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    api.on("POST /api/workspace", { status: 500, json: {} });
    const failure = workspaceOpRetry("prefs.get").catch((e: unknown) => e);
    await until(() => expect(api.seen).toHaveLength(1));
    await vi.advanceTimersByTimeAsync(1_499);
    expect(api.seen).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    await until(() => expect(api.seen).toHaveLength(2));
    await vi.advanceTimersByTimeAsync(5_000);
    await until(() => expect(api.seen).toHaveLength(3));
    expect(await failure).toMatchObject({ status: 500 });
    expect(api.seen.map((s) => JSON.parse(s.body))).toEqual(Array(3).fill({ op: "prefs.get", data: {} }));
  });
});

describe("signOut", () => {
  it.each([
    [{ portalSignOut: "https://portal.example/bye" }, "https://portal.example/bye"],
    [{ portalSignOut: "javascript:alert(1)", next: "https://other" }, "/mail"],
    [{ portalSignOut: "javascript:alert(1)" }, "/login?sso=signed_out"],
    [{ next: "https://other.example" }, "/mail"],
    [{}, "/login?sso=signed_out"],
  ])("after %j goes to %s", async (answer, target) => {
    api.on("POST /api/logout", { json: answer });
    await signOut();
    expect(assigned).toEqual([target]);
  });

  it("goes to the sign-in page when the answer is unreadable", async () => {
    api.on("POST /api/logout", "drop");
    await signOut();
    expect(assigned).toEqual(["/login?sso=signed_out"]);
  });
});

it("builds blob addresses", () => {
  expect(blobUrl("a/b c", "Brief.pdf", "application/pdf")).toBe("/api/blob/a%2Fb%20c?name=Brief.pdf&type=application%2Fpdf");
  expect(blobUrl("x", "n", "t", true, "ext:1")).toBe("/api/blob/x?name=n&type=t&inline=1&account=ext%3A1");
});

describe("REST calls and base64", () => {
  it("DELETEs with a JSON body and reads the answer; a refusal is not OK", async () => {
    api.on("DELETE /api/security/app-passwords", (s) => (JSON.parse(s.body).id === "ap1" ? { json: { ok: true } } : { status: 404, json: { error: "not_found" } }));
    await expect(deleteForAnswer("/api/security/app-passwords", { id: "ap1" })).resolves.toEqual({ ok: true, status: 200, answer: { ok: true } });
    expect(api.calls("DELETE /api/security/app-passwords")[0].headers["content-type"]).toBe("application/json");
    await expect(deleteForAnswer("/api/security/app-passwords", { id: "x" })).resolves.toMatchObject({ ok: false, status: 404, answer: { error: "not_found" } });
  });

  it.each([0, 1, 3, 0x8000, 0x8000 * 3 + 5])("turns %i bytes into base64 and back", (size) => {
    const bytes = new Uint8Array(size).map((_, i) => (i * 37 + 11) & 255);
    const text = base64FromBytes(bytes);
    expect(text).toMatch(/^[A-Za-z0-9+/]*={0,2}$/);
    expect(bytesFromBase64(text)).toEqual(bytes);
  });

  it("writes standard base64", () => {
    expect(base64FromBytes(new Uint8Array([0xfb, 0xff, 0xbf]))).toBe("+/+/");
    expect(base64FromBytes(new TextEncoder().encode("ab"))).toBe("YWI=");
  });
});

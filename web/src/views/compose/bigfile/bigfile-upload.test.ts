import { afterEach, describe, expect, it, vi } from "vitest";
import { defaultOptions, failureText, readFileConfig } from "./bigfile-logic";
import { pageDeps, UploadAborted, uploadBigFile, type UploadDeps } from "./bigfile-upload";

const MB = 1024 * 1024;

type Put = { path: string; size: number };

/** A server that prepares one file as given and answers PUTs from `statuses` (then 200). */
function server(file: Record<string, unknown>, statuses: number[] = [], prepare: { ok: boolean; status: number; answer: Record<string, unknown> } | null = null) {
  const puts: Put[] = [];
  const ops: [string, Record<string, unknown>][] = [];
  const waits: number[] = [];
  const deps: UploadDeps = {
    post: async () => prepare ?? { ok: true, status: 200, answer: { transferId: "t1", shareUrl: "https://s/1", expiresAt: null, files: [file] } },
    put: async (path, bytes) => {
      puts.push({ path, size: bytes.size });
      const status = statuses.shift() ?? 200;
      return { ok: status === 200, status, answer: status === 200 ? { etag: `e${puts.length}` } : {} };
    },
    workspace: async (op, data) => (ops.push([op, data]), {}),
    sleep: (ms, signal) => (waits.push(ms), pageDeps.sleep(ms, signal)),
  };
  return { deps, puts, ops, waits };
}

function input(size: number, signal = new AbortController().signal) {
  const progress: number[] = [];
  return {
    progress,
    value: {
      // Only sizes matter here: the slices stand in for the bytes.
      file: { name: "gross.bin", type: "application/octet-stream", size, slice: (start: number, end: number) => ({ size: end - start }) } as unknown as File,
      recipients: ["ben@example.org"],
      subject: "Pläne",
      options: defaultOptions(readFileConfig({ rule: { canSend: true } }), "de"),
      senderLocale: "de",
      onProgress: (p: number) => progress.push(p),
      signal,
    },
  };
}

afterEach(() => vi.useRealTimers());

describe("uploadBigFile", () => {
  it("puts 100 MB as 32, 32, 32 and 4 MB and attaches the four etags", async () => {
    const s = server({ fileId: "f1", mode: "multipart", partCount: 4, partSize: 32 * MB, uploadId: "u1" });
    const run = input(100 * MB);
    const done = await uploadBigFile(run.value, s.deps);
    expect(s.puts.map((p) => p.size / MB)).toEqual([32, 32, 32, 4]);
    expect(s.ops).toEqual([
      [
        "files.attach",
        {
          transferId: "t1",
          files: [{ fileId: "f1", mode: "multipart", uploadId: "u1", parts: [1, 2, 3, 4].map((n) => ({ partNumber: n, etag: `e${n}` })) }],
        },
      ],
    ]);
    expect(run.progress).toEqual([0, 32, 64, 96, 99, 100]);
    expect(done).toMatchObject({ transferId: "t1", shareUrl: "https://s/1", name: "gross.bin", size: 100 * MB, hasPassword: false });
  });

  it("a part answered 503 three times goes through after waits of 1, 2 and 4 s", async () => {
    vi.useFakeTimers();
    const s = server({ fileId: "f", mode: "single", token: "tok" }, [503, 503, 503]);
    const running = uploadBigFile(input(10).value, s.deps);
    await vi.advanceTimersByTimeAsync(999);
    expect(s.puts).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1 + 2_000 + 4_000);
    await expect(running).resolves.toMatchObject({ transferId: "t1" });
    expect(s.waits).toEqual([1_000, 2_000, 4_000]);
    expect(s.puts.map((p) => p.path)).toEqual(Array(4).fill("/api/files/part?token=tok"));
  });

  it("a 403 fails at once and aborts the transfer", async () => {
    const s = server({ fileId: "f", mode: "single", token: "tok" }, [403]);
    const error = await uploadBigFile(input(10).value, s.deps).catch((e: unknown) => e);
    expect(failureText(error)).toEqual({ text: "Nicht hochgeladen. Bitte wenden Sie sich an Ihre IT.", retryable: false });
    expect(s.puts).toHaveLength(1);
    expect(s.ops).toEqual([["files.abort", { transferId: "t1" }]]);
  });

  it("four 500s end retryable after the third wait", async () => {
    vi.useFakeTimers();
    const s = server({ fileId: "f", mode: "single", token: "tok" }, [500, 500, 500, 500]);
    const running = uploadBigFile(input(10).value, s.deps).catch((e: unknown) => e);
    await vi.advanceTimersByTimeAsync(7_000);
    expect(failureText(await running)).toEqual({ text: "Nicht hochgeladen.", retryable: true });
    expect(s.puts).toHaveLength(4);
    expect(s.ops.map(([op]) => op)).toEqual(["files.abort"]);
  });

  it.each([
    [{ ok: false, status: 507, answer: { error: "quota_exceeded" } }, "Das Kontingent für Dateien ist ausgeschöpft.", false],
    [{ ok: false, status: 0, answer: {} }, "Nicht hochgeladen.", true],
  ])("prepare answering %j fails with %j", async (prepare, text, retryable) => {
    const s = server({}, [], prepare);
    expect(failureText(await uploadBigFile(input(10).value, s.deps).catch((e: unknown) => e))).toEqual({ text, retryable });
    expect(s.ops).toEqual([]);
  });

  it("an abort while waiting stops without another attempt and aborts the transfer", async () => {
    vi.useFakeTimers();
    const control = new AbortController();
    const s = server({ fileId: "f", mode: "single", token: "tok" }, [503, 503]);
    const running = uploadBigFile(input(10, control.signal).value, s.deps).catch((e: unknown) => e);
    await vi.advanceTimersByTimeAsync(500);
    control.abort();
    expect(await running).toBeInstanceOf(UploadAborted);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(s.puts).toHaveLength(1);
    expect(s.ops).toEqual([["files.abort", { transferId: "t1" }]]);
  });
});

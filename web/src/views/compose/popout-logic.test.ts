import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { answerWho, composeWindowPath, editedElsewhere, handOver, newToken, receiveDraft, windowAlive, type Channel, type WindowMessage } from "./popout-logic";

// Two ends of one broadcast channel: a message reaches the other ends only, asynchronously.
function channelPair(): [Channel & { sent: WindowMessage[] }, Channel & { sent: WindowMessage[] }] {
  const make = () => {
    const listeners = new Set<(e: { data: unknown }) => void>();
    const end = {
      sent: [] as WindowMessage[],
      listeners,
      peer: null as null | { listeners: Set<(e: { data: unknown }) => void> },
      postMessage(m: WindowMessage) {
        end.sent.push(m);
        const targets = [...end.peer!.listeners];
        queueMicrotask(() => targets.forEach((l) => l({ data: m })));
      },
      addEventListener: (_: "message", l: (e: { data: unknown }) => void) => listeners.add(l),
      removeEventListener: (_: "message", l: (e: { data: unknown }) => void) => listeners.delete(l),
    };
    return end;
  };
  const a = make();
  const b = make();
  a.peer = b;
  b.peer = a;
  return [a, b];
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("hand-over", () => {
  it("moves the draft to the new window", async () => {
    const [main, popup] = channelPair();
    const given = handOver(main, "t1", async () => "draft-7");
    const taken = receiveDraft(popup, "t1");
    await vi.advanceTimersByTimeAsync(0);
    expect(await given).toBe(true);
    expect(await taken).toEqual({ draftId: "draft-7" });
    expect(main.sent).toEqual([{ type: "draft", token: "t1", id: "draft-7" }]);
  });

  it("keeps the draft when the new window never says hello within 8 s", async () => {
    const [main] = channelPair();
    const save = vi.fn(async () => "d");
    let done: boolean | undefined;
    void handOver(main, "t1", save).then((r) => (done = r));
    await vi.advanceTimersByTimeAsync(7_999);
    expect(done).toBeUndefined();
    await vi.advanceTimersByTimeAsync(1);
    expect(done).toBe(false);
    expect(save).not.toHaveBeenCalled();
    expect(main.sent).toEqual([{ type: "cancel", token: "t1" }]);
  });

  it("ignores a hello with another token and cancels when the draft cannot be saved", async () => {
    const [main, popup] = channelPair();
    const given = handOver(main, "t1", async () => null);
    popup.postMessage({ type: "hello", token: "other" });
    await vi.advanceTimersByTimeAsync(600);
    popup.postMessage({ type: "hello", token: "t1" });
    await vi.advanceTimersByTimeAsync(0);
    expect(await given).toBe(false);
    expect(main.sent).toEqual([{ type: "cancel", token: "t1" }]);
  });

  it("the new window greets every 500 ms and gives up after 15 s", async () => {
    const [, popup] = channelPair();
    let result: unknown;
    void receiveDraft(popup, "t2").then((r) => (result = r));
    await vi.advanceTimersByTimeAsync(1_000);
    expect(popup.sent.filter((m) => m.type === "hello")).toHaveLength(3);
    await vi.advanceTimersByTimeAsync(14_000);
    expect(result).toBe("late");
    const count = popup.sent.length;
    await vi.advanceTimersByTimeAsync(2_000);
    expect(popup.sent).toHaveLength(count);
  });

  it("the new window closes on cancel", async () => {
    const [main, popup] = channelPair();
    const taken = receiveDraft(popup, "t3");
    main.postMessage({ type: "cancel", token: "t3" });
    await vi.advanceTimersByTimeAsync(0);
    expect(await taken).toBe("cancel");
  });
});

describe("who edits a draft", () => {
  it.each([
    ["the draft open there", "d1", true],
    ["another draft", "d2", false],
  ])("answers for %s", async (_name, asked, expected) => {
    const [main, popup] = channelPair();
    answerWho(popup, () => "d1");
    const result = editedElsewhere(main, asked, "ask-1");
    await vi.advanceTimersByTimeAsync(400);
    expect(await result).toBe(expected);
  });
  it.each([
    [null, false],
    ["1000", true],
    ["-40000", false],
    ["kaputt", true],
  ])("heartbeat %j alive: %s", (stored, alive) => expect(windowAlive(stored, 30_999)).toBe(alive));
});

it("makes 18-digit tokens and window addresses", () => {
  expect(newToken(() => new Uint8Array([0, 1, 2, 3, 4, 5, 6, 7, 255]))).toBe("0001020304050607ff");
  expect(newToken()).toMatch(/^[0-9a-f]{18}$/);
  expect(composeWindowPath(null, "ab")).toBe("/window/compose/neu?t=ab");
  expect(composeWindowPath("M a")).toBe("/window/compose/M%20a");
});

import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { SendHold } from "./hold-logic";

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

function events() {
  const log: string[] = [];
  return { log, tick: (n: number) => log.push(`tick ${n}`), committed: () => log.push("committed"), failed: (t: string) => log.push(`failed ${t}`) };
}

it("counts down once per second and sends at zero, not before", async () => {
  const e = events();
  const send = vi.fn(async () => ({ ok: true as const }));
  new SendHold(5, send, e);
  await vi.advanceTimersByTimeAsync(4_999);
  expect(send).not.toHaveBeenCalled();
  await vi.advanceTimersByTimeAsync(1);
  expect(send).toHaveBeenCalledTimes(1);
  expect(e.log).toEqual(["tick 5", "tick 4", "tick 3", "tick 2", "tick 1", "committed"]);
});

it("undo within the time sends nothing", async () => {
  const send = vi.fn(async () => ({ ok: true as const }));
  const hold = new SendHold(5, send, events());
  await vi.advanceTimersByTimeAsync(3_000);
  expect(hold.undo()).toBe(true);
  await vi.advanceTimersByTimeAsync(10_000);
  expect(send).not.toHaveBeenCalled();
  expect(hold.undo()).toBe(false);
});

it.each([
  ["a refused send", async () => ({ ok: false as const, text: "Nicht gesendet. Die Mail bleibt offen." }), "failed Nicht gesendet. Die Mail bleibt offen."],
  ["a thrown send", async () => Promise.reject(new Error("x")), "failed Die Mail konnte nicht gesendet werden. Bitte versuchen Sie es erneut."],
])("%s at zero brings the composer back with the error", async (_name, send, last) => {
  const e = events();
  const hold = new SendHold(1, send, e);
  await vi.advanceTimersByTimeAsync(1_000);
  expect(e.log.at(-1)).toBe(last);
  expect(hold.undo()).toBe(false);
});

it("an early commit sends once", async () => {
  const send = vi.fn(async () => ({ ok: true as const }));
  const hold = new SendHold(5, send, events());
  await hold.commit();
  await hold.commit();
  await vi.advanceTimersByTimeAsync(10_000);
  expect(send).toHaveBeenCalledTimes(1);
});

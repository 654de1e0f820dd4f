// Stand-ins for the HTML check's worker in page tests: they record what they
// were sent and answer as the test says (at once, or never).

import type { CheckWorker } from "../mail-html/check";

export type FakeCheckWorker = { worker: CheckWorker; posted: unknown[]; terminated: () => boolean };

/**
 * A way of making workers for `resetCheck`; each made worker is added to
 * `made`. With a `limit` every request is answered with it right after it
 * was sent; with `"never"` nothing is answered.
 */
export function fakeCheckWorkers(made: FakeCheckWorker[], limit: string | null | "never"): () => Promise<CheckWorker> {
  return async () => {
    let terminated = false;
    const posted: unknown[] = [];
    let handler: CheckWorker["onmessage"] = null;
    let readySaid = false;
    const worker: CheckWorker = {
      // A worker says it is ready once its script ran: here as soon as someone listens.
      get onmessage() {
        return handler;
      },
      set onmessage(next) {
        handler = next;
        if (next && !readySaid) {
          readySaid = true;
          queueMicrotask(() => handler?.({ data: { ready: true } }));
        }
      },
      onerror: null,
      postMessage(message) {
        posted.push(message);
        if (limit === "never") return;
        setTimeout(() => worker.onmessage?.({ data: { id: (message as { id: number }).id, limit } }), 0);
      },
      terminate: () => void (terminated = true),
    };
    made.push({ worker, posted, terminated: () => terminated });
    return worker;
  };
}

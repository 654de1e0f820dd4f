// A JMAP server for page tests that answers "<type>/query" as RFC 8620 asks:
// at most `cap` ids from "position", `total` only when `calculateTotal` was
// asked, and the `limit` it used when it cut a page below the asked one. The
// "/get" of the same batch gives the objects of those ids; other calls get
// an empty list. Every batch is recorded.

import type { JmapCallTriple, JmapResults } from "../lib/api";

export function pagedServer(objects: readonly Record<string, unknown>[], cap: number) {
  const batches: JmapCallTriple[][] = [];
  const send = async (calls: JmapCallTriple[]): Promise<JmapResults> => {
    batches.push(calls);
    const results: JmapResults = new Map();
    let found: Record<string, unknown>[] = [];
    for (const [name, args, id] of calls) {
      if (name.endsWith("/query")) {
        const position = typeof args.position === "number" ? args.position : 0;
        const asked = typeof args.limit === "number" ? args.limit : Infinity;
        const limit = Math.min(asked, cap);
        found = objects.slice(position, position + limit);
        const answer: Record<string, unknown> = { ids: found.map((o) => o.id), position };
        if (args.calculateTotal === true) answer.total = objects.length;
        if (limit < asked) answer.limit = limit;
        results.set(id, { name, args: answer });
      } else if (name.endsWith("/get") && "#ids" in args) {
        results.set(id, { name, args: { list: found } });
      } else {
        results.set(id, { name, args: { list: [] } });
      }
    }
    return results;
  };
  return { send, batches };
}

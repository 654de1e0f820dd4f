import { describe, expect, it } from "vitest";
import { pagedServer } from "../test/paged-server";
import { pagedBatches, type JmapCallTriple } from "./api";

const calls = (position: number): JmapCallTriple[] => [
  ["Thing/query", position > 0 ? { position } : {}, "q"],
  ["Thing/get", { "#ids": { resultOf: "q", name: "Thing/query", path: "/ids" } }, "g"],
];

describe("paged queries", () => {
  it.each([
    ["a server that caps at 50 without a total", 120, 50, [0, 50, 100]],
    ["a last page exactly full asks once more", 100, 50, [0, 50, 100]],
    ["a server without a cap answers at once", 120, Infinity, [0]],
    ["an empty book", 0, 50, [0]],
  ])("%s", async (_, count, cap, positions) => {
    const things = Array.from({ length: count }, (_, i) => ({ id: `t${i}` }));
    const server = pagedServer(things, cap);
    const replies = await pagedBatches(server.send, calls(0), calls);
    expect(replies.flatMap((r) => r.get("g")?.args.list as unknown[])).toEqual(things);
    expect(server.batches.map((b) => (b[0][1].position as number | undefined) ?? 0)).toEqual(positions);
  });
});

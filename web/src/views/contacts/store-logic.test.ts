import { describe, expect, it } from "vitest";
import { pagedServer } from "../../test/paged-server";
import { loadStore } from "./store-logic";

describe("loading the address book", () => {
  it.each([
    ["a server that caps at 50 and sends no total", 120, 50, [undefined, 50, 100]],
    ["a server without a cap", 120, Infinity, [undefined]],
  ])("reads every card from %s", async (_, count, cap, positions) => {
    const cards = Array.from({ length: count }, (_, i) => ({ id: `c${i}`, name: { full: `Person ${i}` } }));
    const server = pagedServer(cards, cap);
    const store = await loadStore(server.send);
    expect(store.cards.map((c) => c.id)).toEqual(cards.map((c) => c.id));
    expect(server.batches.map((b) => b.find((c) => c[0] === "ContactCard/query")?.[1].position)).toEqual(positions);
  });
});

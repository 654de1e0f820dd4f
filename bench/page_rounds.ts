// What the measured pages share: the rounds asked for in the address, arms
// timed in turns after warm-up rounds, their medians, and the result (or the
// failure) left in window.__bench for the driver.

const WARM_UP = 3;

export function median(values: number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

/** The rounds to measure: "?rounds=" of the address, else 15. */
export function benchRounds(): number {
  return Number(new URLSearchParams(location.search).get("rounds") ?? 15);
}

/**
 * Runs each arm once per round, in the given order (or, with `alternate`,
 * reversed every second round), for 3 warm-up rounds and then `rounds`
 * measured ones; gives the median of each arm's measured times by its name.
 */
export async function inTurns(rounds: number, arms: Record<string, () => Promise<number>>, alternate = false): Promise<Record<string, number>> {
  const names = Object.keys(arms);
  const times: Record<string, number[]> = Object.fromEntries(names.map((n) => [n, []]));
  for (let i = 0; i < rounds + WARM_UP; i++) {
    for (const name of alternate && i % 2 === 1 ? [...names].reverse() : names) {
      const took = await arms[name]();
      if (i >= WARM_UP) times[name].push(took);
    }
  }
  return Object.fromEntries(names.map((n) => [n, median(times[n])]));
}

/** Leaves what `run` gives, or its failure as {error}, in window.__bench. */
export function report(run: () => Promise<Record<string, unknown>>): void {
  const done = (value: unknown) => ((window as unknown as { __bench: unknown }).__bench = value);
  run().then(done, (e) => done({ error: String(e) }));
}

/**
 * Answers every fetch of the page with `route`'s JSON value at once. An answer
 * counts as pending until the page has read its body; `pending()` tells how
 * many are.
 */
export function standInFetch(route: (url: string, init?: RequestInit) => unknown): { pending: () => number } {
  let pending = 0;
  window.fetch = (input: RequestInfo | URL, init?: RequestInit) => {
    pending++;
    const url = String(input instanceof Request ? input.url : input);
    const response = new Response(JSON.stringify(route(url, init)), { headers: { "Content-Type": "application/json" } });
    const json = response.json.bind(response);
    response.json = () => json().finally(() => pending--);
    return Promise.resolve(response);
  };
  return { pending: () => pending };
}

// Counts as the page reads and shows them (badges, the title, the bell).

/** A count for a badge: "99+" above 99. */
export const countText = (n: number) => (n > 99 ? "99+" : String(n));

/** A count from an event, answer or cache: a whole number ≥ 0; anything but a number counts as 0. */
export function countOf(value: unknown): number {
  return typeof value === "number" && Number.isFinite(value) && value > 0 ? Math.floor(value) : 0;
}

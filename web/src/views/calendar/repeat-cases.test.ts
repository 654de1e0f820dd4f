// The repeat-rule table: series with rules by day, set position, end day and
// count, exclusions, moved and changed occurrences, all-day ones and both
// clock changes, as the stand-in server answers a range for them (its store
// expands rules with dateutil), loaded, merged and timed by the page, against
// the occurrences Debian's python3-recurring-ical-events gives for the same
// series written as iCalendar. fixtures/repeat_cases.py writes the table.

import { describe, expect, it } from "vitest";
import type { JmapCallTriple, JmapResults } from "../../lib/api";
import { loadRange } from "./data-logic";
import cases from "./fixtures/repeat-cases.json";
import { DAY_MS, dayKey, occurrenceOf } from "./time-logic";

type Case = { name: string; from: string; to: string; server: { ids: string[]; list: Record<string, unknown>[]; bases: Record<string, unknown>[] }; expected: (string | number)[][] };

function serverOf(answers: Case["server"]) {
  return async (calls: JmapCallTriple[]): Promise<JmapResults> => {
    const results: JmapResults = new Map();
    for (const [name, , id] of calls) {
      if (id === "c") results.set(id, { name, args: { list: [{ id: "cal1", name: "Kalender", isDefault: true }] } });
      else if (id === "q") results.set(id, { name, args: { ids: answers.ids, position: 0 } });
      else if (id === "g") results.set(id, { name, args: { list: structuredClone(answers.list) } });
      else if (id === "b") results.set(id, { name, args: { list: structuredClone(answers.bases) } });
    }
    return results;
  };
}

describe("repeat rules against an independent expansion", () => {
  it("holds at least 30 cases", () => {
    expect(cases.length).toBeGreaterThanOrEqual(30);
  });

  // Once as the stand-in answers, and once without its instants, so the page
  // times every occurrence from its wall time and zone itself.
  const withoutInstants = (answers: Case["server"]): Case["server"] => ({
    ...answers,
    list: answers.list.map((entry) => Object.fromEntries(Object.entries(entry).filter(([key]) => key !== "utcStart" && key !== "utcEnd"))),
  });
  const table = (cases as Case[]).flatMap((c) => [
    [c.name, c] as const,
    [`${c.name}, without the server's instants`, { ...c, server: withoutInstants(c.server) }] as const,
  ]);

  it.each(table)("%s", async (_, c) => {
    const { events } = await loadRange(new Date(c.from), new Date(c.to), serverOf(c.server));
    const shown = events.map((ev) => {
      const occ = occurrenceOf(ev);
      const title = String(ev.title);
      return occ.allDay
        ? ["day", dayKey(occ.start), Math.round((occ.end.getTime() - occ.start.getTime()) / DAY_MS), title]
        : ["time", occ.start.toISOString(), occ.end.toISOString(), title];
    });
    expect(shown.sort()).toEqual([...c.expected].sort());
  });
});

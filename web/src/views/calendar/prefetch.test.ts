import { beforeAll, expect, it } from "vitest";
import { movePage, setUpLocalApi } from "../../test/local-api";
import { calendarCache, prefetchCalendar } from "./prefetch";

const api = setUpLocalApi();
beforeAll(() => movePage(`${api.origin}/calendar`));

function setWidth(width: number): void {
  Object.defineProperty(window, "innerWidth", { configurable: true, value: width });
}

it("warms a phone's calendar once: the range of the stored view and the identity", async () => {
  api.on("POST /api/jmap", (seen) => {
    const calls = (JSON.parse(seen.body) as { calls: [string, unknown, string][] }).calls;
    const answers: Record<string, unknown> = {
      c: { list: [{ id: "K", name: "Arbeit", color: "#112233", isDefault: true }] },
      g: { list: [{ id: "E", start: "2025-03-05T08:00:00" }] },
      i: { list: [{ id: "I1", email: "anna@example.org", name: "Anna" }] },
      m: { list: [{ id: "S", role: "sent" }] },
    };
    return { json: { methodResponses: calls.map(([name, , id]) => [name, answers[id] ?? {}, id]) } };
  });
  setWidth(1280);
  await prefetchCalendar("anna@example.org");
  expect(api.calls("POST /api/jmap")).toHaveLength(0);

  setWidth(400);
  window.localStorage.setItem("vek_cal_view_phone", "three");
  await prefetchCalendar("anna@example.org");
  await prefetchCalendar("anna@example.org");
  const batches = api.calls("POST /api/jmap").map((s) => (JSON.parse(s.body) as { calls: [string][] }).calls.map((c) => c[0]));
  expect(batches.sort()).toEqual([
    ["Calendar/get", "CalendarEvent/query", "CalendarEvent/get"],
    ["Identity/get", "Mailbox/get"],
  ]);
  expect([...calendarCache.ranges.values()]).toEqual([[{ id: "E", start: "2025-03-05T08:00:00" }]]);
  expect(calendarCache.cals.map((c) => c.id)).toEqual(["K"]);
});

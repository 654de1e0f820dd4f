import { afterEach, beforeEach, expect, it, vi } from "vitest";
import type { Features } from "../../lib/model";
import { click, mount, type Mounted } from "../../test/dom";
import { STATE_WAIT, movePage, setUpLocalApi } from "../../test/local-api";
import ReminderHost from "./ReminderCards";
import { timeText } from "./time-logic";

const api = setUpLocalApi();
const features = { availability: false, limits: {} } as unknown as Features;
let shown: Mounted | undefined;

beforeEach(() => {
  localStorage.clear();
  movePage(`${api.origin}/mail`);
});
afterEach(() => shown?.unmount());

it("shows a due reminder as a card and a desktop notice, and closes the card", async () => {
  const start = new Date(Math.ceil(Date.now() / 60_000) * 60_000 + 10 * 60_000);
  const key = `E||${start.getTime()}|15`;
  api.on("POST /api/jmap", (seen) => {
    const calls = (JSON.parse(seen.body) as { calls: [string, unknown, string][] }).calls;
    const event = { "@type": "Event", id: "E", title: "Jour fixe", start: "2025-01-01T00:00:00", utcStart: start.toISOString(), duration: "PT1H" };
    const alerts = { a1: { "@type": "Alert", trigger: { "@type": "OffsetTrigger", offset: "-PT15M", relativeTo: "start" } } };
    return { json: { methodResponses: calls.map(([name, , id]) => [name, id === "g" ? { list: [{ ...event, alerts }] } : {}, id]) } };
  });
  api.on("POST /app/notify", { json: {} });
  localStorage.setItem("vek_notify", "1");
  shown = mount(<ReminderHost features={features} />);

  await vi.waitFor(() => expect(document.querySelector(`[data-qm-reminder="${key}"]`)?.textContent).toContain("Jour fixe"), STATE_WAIT);
  expect(document.querySelector('[role="status"]')?.getAttribute("aria-label")).toBe("Erinnerungen");
  await vi.waitFor(() => expect(api.calls("POST /app/notify")).toHaveLength(1), STATE_WAIT);
  expect(api.bodyOf("POST /app/notify")).toMatchObject({ id: `reminder:${key}`, title: `Erinnerung: Jour fixe, ${timeText(start)}`, body: "", actions: false });
  expect(JSON.parse(localStorage.getItem("vek_reminders_fired") ?? "[]")).toEqual([key]);

  click(document.querySelector('[data-qm-reminder] button[aria-label="Schließen"]'));
  expect(document.querySelector('[role="status"]')).toBeNull();
});

it("runs no engine in device-only mode", async () => {
  shown = mount(<ReminderHost features={{ ...features, local: true }} />);
  await new Promise((resolve) => setTimeout(resolve, 50));
  expect(api.calls("POST /api/jmap")).toHaveLength(0);
});

// The calendar's month as the page loads and draws it: the fetched
// occurrences and series through the override merge, the occurrences, their
// spreading over days and the day heads as the calendar view makes them, and
// the time grid over the 42 days of a month view, which lays every day out in
// columns and draws all boxes. `?rounds=` sets the rounds (window.__bench).
import "../../web/src/index.css";
import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";
import { occurrenceColour } from "../../web/src/views/calendar/colours-logic";
import { drawnEvents, mergeOverrides, type Calendar } from "../../web/src/views/calendar/data-logic";
import { TimeGrid, type DayHead } from "../../web/src/views/calendar/TimeGrid";
import { addDays, dayKey, occurrenceOf, spreadOverDays, type CalEvent, type Occurrence } from "../../web/src/views/calendar/time-logic";
import { FROM, measure, monthData } from "../calendar_month";

const CALS: Calendar[] = [{ id: "cal1", name: "Kalender", color: "#0f766e", isDefault: true }];
const nothing = () => undefined;

function Month({ list, bases }: { list: CalEvent[]; bases: Map<string, CalEvent> }) {
  const days = Array.from({ length: 42 }, (_, i) => addDays(FROM, i));
  const events = mergeOverrides(list, bases);
  const occurrences = drawnEvents(events).map(occurrenceOf);
  const byDay = spreadOverDays(occurrences);
  const heads = new Map<string, DayHead>(days.map((day) => [dayKey(day), {}]));
  const colourOf = (occ: Occurrence) => occurrenceColour(occ.ev, CALS, "#2563eb", false);
  return (
    <div data-qm-days={byDay.size} style={{ display: "flex", flexDirection: "column", height: "100%" }}>
      <TimeGrid days={days} occurrences={occurrences} colourOf={colourOf} heads={heads} workDays={[1, 2, 3, 4, 5]} workStart={8} workEnd={17} email={null} onOpen={nothing} onCreate={nothing} onMove={nothing} />
    </div>
  );
}

const root = createRoot(document.getElementById("root")!);
void measure(
  Number(new URLSearchParams(location.search).get("rounds") ?? 3),
  () => flushSync(() => root.render(null)),
  (data) => flushSync(() => root.render(<Month list={data.list} bases={data.bases} />)),
);

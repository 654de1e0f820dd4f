// The floor of the calendar bench: the same month's entries drawn as plain
// positioned boxes in 42 day columns of the time grid's height, each box's
// day, top and height straight from the entry's server instants, without
// merge, occurrences or column layout. `?rounds=` sets the rounds.
import "../../web/src/index.css";
import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";
import { HOUR_PX } from "../../web/src/views/calendar/time-logic";
import { DAY_MS, FROM, measure, monthData } from "../calendar_month";

type Entry = Record<string, unknown>;

function Month({ list }: { list: Entry[] }) {
  const columns: Entry[][] = Array.from({ length: 42 }, () => []);
  for (const entry of list) {
    const day = Math.floor((new Date(entry.utcStart as string).getTime() - FROM.getTime()) / DAY_MS);
    if (day >= 0 && day < 42) columns[day].push(entry);
  }
  return (
    <div style={{ flex: 1, minHeight: 0, overflowY: "auto" }}>
      <div style={{ display: "grid", gridTemplateColumns: "repeat(42, minmax(0, 1fr))", height: 24 * HOUR_PX, marginLeft: 56 }}>
        {columns.map((entries, i) => (
          <div key={i} style={{ position: "relative", borderLeft: "1px solid #e2e8f0" }}>
            {entries.map((entry) => {
              const start = new Date(entry.utcStart as string).getTime();
              const end = new Date(entry.utcEnd as string).getTime();
              const top = (((start - FROM.getTime()) % DAY_MS) / 3_600_000) * HOUR_PX;
              return (
                <div
                  key={entry.id as string}
                  data-qm-cal-event=""
                  className="absolute overflow-hidden rounded px-1 text-xs text-white"
                  style={{ top, height: Math.max(20, ((end - start) / 3_600_000) * HOUR_PX), left: 4, right: 4, backgroundColor: "#0f766e" }}
                >
                  {entry.title as string}
                </div>
              );
            })}
          </div>
        ))}
      </div>
    </div>
  );
}

const root = createRoot(document.getElementById("root")!);
void measure(
  Number(new URLSearchParams(location.search).get("rounds") ?? 3),
  () => flushSync(() => root.render(null)),
  (data) => flushSync(() => root.render(<Month list={data.list} />)),
);

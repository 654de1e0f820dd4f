// The guests' busy times on the event's day, one row per person, with the
// event's block to drag, resize or move by keyboard, and what the day says:
// overlaps and the next free time, or everyone free.

import { useEffect, useMemo, useRef, useState, type PointerEvent as ReactPointerEvent } from "react";
import { postForAnswer } from "../../../lib/api";
import { fillPlaceholders } from "../../../lib/texts/texts";
import { addDays, dayStart, wallToInstant } from "../time-logic";
import {
  availabilityLoader,
  availabilityRequest,
  keyStep,
  moveTo,
  readAvailability,
  resizeEnd,
  resizeStart,
  TAP_PX,
  tapTo,
  verdict,
  windowOf,
  type Availability,
  type Span,
  type Window,
} from "./availability-logic";
import { timeOfMinutes } from "./form-logic";
import type { EditorTexts } from "./texts";

type Props = {
  people: string[];
  /** Shown names by address. */
  names: ReadonlyMap<string, string>;
  day: string;
  span: Span;
  workStart: number;
  workEnd: number;
  texts: EditorTexts;
  onChange(span: Span): void;
};

type Drag = { mode: "move" | "start" | "end" | "tap"; x0: number; left: number; span0: Span; perMinute: number; moved: boolean };

function percent(minutes: number, win: Window): string {
  return `${((minutes - win.from) / (win.to - win.from)) * 100}%`;
}

export function AvailabilityStrip({ people, names, day, span, workStart, workEnd, texts: t, onChange }: Props) {
  const [data, setData] = useState<Availability | null>(null);
  const [failed, setFailed] = useState(false);
  const [frozen, setFrozen] = useState<Window | null>(null);
  const drag = useRef<Drag | null>(null);
  const win = frozen ?? windowOf(span, workStart, workEnd);
  const peopleKey = people.join(",");

  const loader = useMemo(
    () =>
      availabilityLoader<{ emails: string[]; from: string; to: string; start: Date }>(
        async (query, signal) => {
          const { ok, answer } = await postForAnswer("/api/availability", { emails: query.emails, from: query.from, to: query.to }, signal);
          if (!ok) throw new Error("availability");
          return answer;
        },
        (answer, query) => {
          setFailed(false);
          setData(readAvailability(answer, query.start));
        },
        () => setFailed(true),
      ),
    [],
  );

  useEffect(() => {
    const start = dayStart(wallToInstant(`${day}T12:00`));
    loader.request({ ...availabilityRequest(peopleKey.split(","), start, addDays(start, 1)), start });
  }, [loader, peopleKey, day]);
  useEffect(() => () => loader.stop(), [loader]);

  const begin = (mode: Drag["mode"], event: ReactPointerEvent<HTMLElement>, row: HTMLElement) => {
    event.stopPropagation();
    const rect = row.getBoundingClientRect();
    drag.current = { mode, x0: event.clientX, left: rect.left, span0: span, perMinute: rect.width / (win.to - win.from) || 1, moved: false };
    event.currentTarget.setPointerCapture?.(event.pointerId);
    setFrozen(win);
  };
  const move = (event: ReactPointerEvent<HTMLElement>) => {
    const d = drag.current;
    if (!d) return;
    const dx = event.clientX - d.x0;
    if (!d.moved && Math.abs(dx) < TAP_PX) return;
    d.moved = true;
    if (d.mode === "tap") return;
    const delta = dx / d.perMinute;
    if (d.mode === "move") onChange(moveTo(d.span0, d.span0.start + delta, win));
    else if (d.mode === "start") onChange(resizeStart(d.span0, d.span0.start + delta, win));
    else onChange(resizeEnd(d.span0, d.span0.end + delta, win));
  };
  const end = (event: ReactPointerEvent<HTMLElement>) => {
    const d = drag.current;
    drag.current = null;
    setFrozen(null);
    if (d?.mode === "tap" && !d.moved) onChange(tapTo(span, win.from + (event.clientX - d.left) / d.perMinute, win));
  };

  const said = data ? verdict(people, data, span) : null;
  const hours: number[] = [];
  for (let h = win.from / 60; h < win.to / 60; h += 2) hours.push(h);

  return (
    <section data-qm-availability="" aria-label={t.availability.title} className="rounded-md border border-slate-200 p-2 text-xs dark:border-slate-700">
      <div className="relative ml-32 h-4">
        {hours.map((h) => (
          <span key={h} className="absolute -translate-x-1/2" style={{ left: percent(h * 60, win) }}>
            {timeOfMinutes(h * 60)}
          </span>
        ))}
      </div>
      {people.map((person) => {
        const blocks = data?.get(person);
        return (
          <div key={person} className="flex items-center gap-2 py-0.5" data-qm-availability-row={person}>
            <span className="w-30 truncate" title={person}>
              {names.get(person) ?? person}
            </span>
            <div
              className="relative h-6 flex-1 rounded bg-slate-100 dark:bg-slate-800"
              onPointerDown={(e) => begin("tap", e, e.currentTarget)}
              onPointerMove={move}
              onPointerUp={end}
            >
              {blocks === undefined && data ? <span className="absolute inset-0 px-1 text-slate-500">{t.availability.unknown}</span> : null}
              {(blocks ?? []).map((b, i) => (
                <span
                  key={i}
                  data-qm-busy={b.status}
                  title={`${timeOfMinutes(b.start)}–${timeOfMinutes(b.end)} ${b.status === "busy" ? t.availability.busy : t.availability.tentative}`}
                  className={"absolute inset-y-0 " + (b.status === "busy" ? "bg-slate-500" : "bg-[repeating-linear-gradient(45deg,#94a3b8_0_4px,transparent_4px_8px)]")}
                  style={{ left: percent(Math.max(win.from, b.start), win), width: percent(win.from + Math.max(0, Math.min(win.to, b.end) - Math.max(win.from, b.start)), win) }}
                />
              ))}
              <span
                role="slider"
                tabIndex={0}
                aria-label={`${timeOfMinutes(span.start)}–${timeOfMinutes(span.end)}`}
                aria-valuemin={win.from}
                aria-valuemax={win.to}
                aria-valuenow={span.start}
                data-qm-event-block=""
                className="absolute inset-y-0 cursor-grab rounded border-2 border-blue-600 bg-blue-500/30 outline-none focus:ring-2 focus:ring-blue-400"
                style={{ left: percent(span.start, win), width: percent(win.from + span.end - span.start, win) }}
                onPointerDown={(e) => begin("move", e, e.currentTarget.parentElement as HTMLElement)}
                onPointerMove={move}
                onPointerUp={end}
                onKeyDown={(e) => {
                  if (e.key !== "ArrowLeft" && e.key !== "ArrowRight") return;
                  e.preventDefault();
                  onChange(keyStep(span, e.key, e.shiftKey, win));
                }}
              >
                <span className="absolute inset-y-0 left-0 w-1.5 cursor-ew-resize" onPointerDown={(e) => begin("start", e, e.currentTarget.parentElement?.parentElement as HTMLElement)} onPointerMove={move} onPointerUp={end} />
                <span className="absolute inset-y-0 right-0 w-1.5 cursor-ew-resize" onPointerDown={(e) => begin("end", e, e.currentTarget.parentElement?.parentElement as HTMLElement)} onPointerMove={move} onPointerUp={end} />
              </span>
            </div>
          </div>
        );
      })}
      <p role="status" className="mt-1">
        {failed ? t.availability.failed : null}
        {!failed && said?.kind === "free" ? t.availability.allFree : null}
        {!failed && said?.kind === "conflict" ? fillPlaceholders(t.availability.conflict, { names: said.names.map((p) => names.get(p) ?? p).join(", ") }) : null}
      </p>
      {!failed && said?.kind === "conflict" && said.next !== null ? (
        <button type="button" className="text-blue-700 underline dark:text-blue-300" onClick={() => said.next !== null && onChange({ start: said.next, end: said.next + span.end - span.start })}>
          {fillPlaceholders(t.availability.nextFree, { time: timeOfMinutes(said.next) })}
        </button>
      ) : null}
    </section>
  );
}

// The time grid of the day, three-day, week and work-week views: day heads
// with holidays and workplace buttons, the all-day row, 24 hours of 56 px
// with the occurrences in columns, the current time, and moving and resizing
// own simple events with the mouse.

import { Building2, House, MapPinOff } from "lucide-react";
import { useEffect, useLayoutEffect, useMemo, useRef, useState, type PointerEvent as ReactPointerEvent } from "react";
import { useTexts } from "../../lib/texts/provider";
import { texts } from "../../lib/texts/texts";
import { atMinutes, dragTarget, dragTimes, isMovable, layoutDays, minutesOfDay, type Box, type DragTarget } from "./layout-logic";
import { CALENDAR_TEXTS } from "./texts";
import { HOUR_PX, addDays, dayKey, dayStart, platformZone, slotStart, timeText, type Occurrence } from "./time-logic";
import type { Workplace } from "./data-logic";

export type DayHead = { holiday?: string; workplace?: Workplace | null };

type Drag = {
  occ: Occurrence;
  mode: "move" | "resize";
  x: number;
  y: number;
  day: number;
  active: boolean;
  /** The new start and end in wall-clock minutes of the target day, and that day's index. */
  target: DragTarget;
};

const DRAG_AFTER_PX = 4;
const RESIZE_HANDLE_PX = 6;

function locationOf(occ: Occurrence): string {
  const locations = occ.ev.locations;
  if (!locations || typeof locations !== "object") return "";
  const first = Object.values(locations)[0] as { name?: unknown } | undefined;
  return typeof first?.name === "string" ? first.name : "";
}

export function TimeGrid({
  days,
  occurrences,
  colourOf,
  heads,
  workDays,
  workStart,
  workEnd,
  email,
  onOpen,
  onCreate,
  onMove,
  onWorkplace,
}: {
  days: Date[];
  occurrences: Occurrence[];
  colourOf: (occ: Occurrence) => string;
  heads: Map<string, DayHead>;
  workDays: readonly number[];
  workStart: number;
  workEnd: number;
  /** The user's address once the identity is known; null forbids dragging. */
  email: string | null;
  onOpen: (occ: Occurrence) => void;
  onCreate: (start: Date, allDay: boolean) => void;
  onMove: (occ: Occurrence, start: Date, end: Date) => void;
  onWorkplace?: (day: string) => void;
}) {
  const { locale, intl } = useTexts();
  const t = CALENDAR_TEXTS[locale];
  const scroller = useRef<HTMLDivElement>(null);
  const columnsRef = useRef<HTMLDivElement>(null);
  const [drag, setDrag] = useState<Drag | null>(null);
  const dragRef = useRef<Drag | null>(null);
  const lastDragEnd = useRef(0);
  const [now, setNow] = useState(() => new Date());

  useEffect(() => {
    const timer = setInterval(() => setNow(new Date()), 60_000);
    return () => clearInterval(timer);
  }, []);

  // A new first day scrolls to an hour before the working day.
  const firstDay = days[0] ? dayKey(days[0]) : "";
  useLayoutEffect(() => {
    if (scroller.current) scroller.current.scrollTop = Math.max(0, (workStart - 1) * HOUR_PX - 8);
  }, [firstDay, workStart]);

  // The dragged occurrence is laid out at its new place.
  const shown = useMemo(() => {
    if (!drag?.active) return occurrences;
    const { start, end } = dragTimes(days, drag.target);
    return occurrences.map((o) => (o === drag.occ ? { ...o, start, end } : o));
  }, [occurrences, drag, days]);

  const columns = useMemo(
    () => layoutDays(shown, days.map((day) => ({ from: dayStart(day), to: addDays(dayStart(day), 1) }))),
    [days, shown],
  );

  const dayIndexAt = (clientX: number, fallback: number): number => {
    const rect = columnsRef.current?.getBoundingClientRect();
    if (!rect || rect.width <= 0) return fallback;
    return Math.min(days.length - 1, Math.max(0, Math.floor(((clientX - rect.left) / rect.width) * days.length)));
  };

  useEffect(() => {
    if (!drag) return;
    const move = (event: PointerEvent) => {
      const current = dragRef.current;
      if (!current) return;
      const dx = event.clientX - current.x;
      const dy = event.clientY - current.y;
      if (!current.active && Math.hypot(dx, dy) < DRAG_AFTER_PX) return;
      const target = dragTarget(current.occ, current.mode, current.day, dayIndexAt(event.clientX, current.day), dy);
      const next = { ...current, active: true, target };
      dragRef.current = next;
      setDrag(next);
    };
    const up = () => {
      const current = dragRef.current;
      dragRef.current = null;
      setDrag(null);
      if (!current?.active) return;
      lastDragEnd.current = Date.now();
      const { start, end } = dragTimes(days, current.target);
      if (start.getTime() !== current.occ.start.getTime() || end.getTime() !== current.occ.end.getTime()) onMove(current.occ, start, end);
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
    return () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
    };
    // The listeners live for one drag; its start sets `drag`.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [drag !== null]);

  const startDrag = (event: ReactPointerEvent<HTMLElement>, box: Box, dayIndex: number) => {
    if (event.pointerType !== "mouse" || event.button !== 0 || !isMovable(box.occ, email)) return;
    const rect = event.currentTarget.getBoundingClientRect();
    const mode = rect.bottom - event.clientY <= RESIZE_HANDLE_PX ? "resize" : "move";
    const next: Drag = { occ: box.occ, mode, x: event.clientX, y: event.clientY, day: dayIndex, active: false, target: dragTarget(box.occ, mode, dayIndex, dayIndex, 0) };
    dragRef.current = next;
    setDrag(next);
    event.preventDefault();
  };

  // One formatter for all day heads (made afresh for another language or zone).
  const zone = platformZone();
  const headFormat = useMemo(() => new Intl.DateTimeFormat(intl, { weekday: "short", day: "numeric", month: "numeric", timeZone: zone ?? undefined }), [intl, zone]);

  const clickedAfterDrag = () => Date.now() - lastDragEnd.current < 300;
  const todayKey = dayKey(now);
  const hours = Array.from({ length: 24 }, (_, h) => h);
  // The hour lines are one background of all columns, the shaded hours one of each column.
  const hourLines = `repeating-linear-gradient(to bottom, var(--qm-cal-line) 0 1px, transparent 1px ${HOUR_PX}px)`;
  const workShade = `linear-gradient(to bottom, var(--qm-cal-shade) ${workStart * HOUR_PX}px, transparent ${workStart * HOUR_PX}px ${workEnd * HOUR_PX}px, var(--qm-cal-shade) ${workEnd * HOUR_PX}px)`;

  return (
    <div data-qm-cal-timegrid="" className="flex min-h-0 flex-1 flex-col">
      <div className="flex border-b border-slate-200 dark:border-slate-800">
        <div className="w-14 shrink-0" />
        <div className="grid flex-1" style={{ gridTemplateColumns: `repeat(${days.length}, minmax(0, 1fr))` }}>
          {days.map((day) => {
            const key = dayKey(day);
            const head = heads.get(key);
            return (
              <div key={key} data-qm-cal-dayhead={key} className="border-l border-slate-200 px-1 py-1 text-center dark:border-slate-800">
                <button
                  type="button"
                  className={"w-full rounded text-sm hover:bg-slate-100 dark:hover:bg-slate-800 " + (key === todayKey ? "font-semibold text-blue-700 dark:text-blue-300" : "")}
                  onClick={() => onCreate(dayStart(day), true)}
                >
                  {headFormat.format(day)}
                </button>
                {head?.holiday ? <div className="truncate text-xs text-emerald-700 dark:text-emerald-400">{head.holiday}</div> : null}
                {onWorkplace && head && head.workplace !== undefined ? (
                  <button
                    type="button"
                    title={t.workplace.change}
                    aria-label={t.workplace.change}
                    data-qm-workplace={head.workplace ?? "none"}
                    className="mx-auto mt-0.5 inline-flex size-6 items-center justify-center rounded text-slate-500 dark:text-slate-400 hover:bg-slate-100 dark:hover:bg-slate-800"
                    onClick={() => onWorkplace(key)}
                  >
                    {head.workplace === "office" ? <Building2 aria-hidden className="size-4" /> : head.workplace === "home" ? <House aria-hidden className="size-4" /> : <MapPinOff aria-hidden className="size-4 opacity-50" />}
                  </button>
                ) : null}
              </div>
            );
          })}
        </div>
      </div>
      <div className="flex border-b border-slate-200 dark:border-slate-800">
        <div className="w-14 shrink-0 px-1 py-1 text-right text-[10px] text-slate-500 dark:text-slate-400">{t.allDay}</div>
        <div className="grid flex-1" style={{ gridTemplateColumns: `repeat(${days.length}, minmax(0, 1fr))` }}>
          {columns.map((column, i) => (
            <div key={dayKey(days[i])} data-qm-cal-allday={dayKey(days[i])} className="min-h-6 space-y-0.5 border-l border-slate-200 p-0.5 dark:border-slate-800">
              {column.allDay.map((occ) => (
                <button
                  key={occ.key}
                  type="button"
                  data-qm-cal-event={occ.key}
                  className="block w-full truncate rounded px-1 text-left text-xs text-white"
                  style={{ backgroundColor: colourOf(occ) }}
                  onClick={() => onOpen(occ)}
                >
                  {titleOf(occ)}
                </button>
              ))}
            </div>
          ))}
        </div>
      </div>
      <div ref={scroller} data-qm-cal-scroller="" tabIndex={0} className="min-h-0 flex-1 overflow-y-auto">
        <div className="flex" style={{ height: 24 * HOUR_PX }}>
          <div className="relative w-14 shrink-0">
            {hours.slice(1).map((h) => (
              <span key={h} className="absolute right-1 -translate-y-1/2 text-[10px] text-slate-500 dark:text-slate-400" style={{ top: h * HOUR_PX }}>
                {String(h).padStart(2, "0")}:00
              </span>
            ))}
          </div>
          <div
            ref={columnsRef}
            className="grid flex-1 [--qm-cal-line:var(--color-slate-100)] [--qm-cal-shade:color-mix(in_oklab,var(--color-slate-100)_60%,transparent)] dark:[--qm-cal-line:color-mix(in_oklab,var(--color-slate-800)_60%,transparent)] dark:[--qm-cal-shade:color-mix(in_oklab,var(--color-slate-900)_60%,transparent)]"
            style={{ gridTemplateColumns: `repeat(${days.length}, minmax(0, 1fr))`, backgroundImage: hourLines }}
          >
            {columns.map((column, i) => {
              const day = days[i];
              const key = dayKey(day);
              const working = workDays.includes(day.getDay());
              return (
                <div
                  key={key}
                  data-qm-cal-column={key}
                  data-qm-cal-offday={working ? undefined : ""}
                  className="relative border-l border-slate-200 dark:border-slate-800"
                  style={working ? { backgroundImage: workShade } : { backgroundColor: "var(--qm-cal-shade)" }}
                  onClick={(event) => {
                    if (event.target !== event.currentTarget || clickedAfterDrag()) return;
                    const y = event.clientY - event.currentTarget.getBoundingClientRect().top;
                    onCreate(atMinutes(day, slotStart(y)), false);
                  }}
                >
                  {key === todayKey ? (
                    <div data-qm-cal-now="" className="pointer-events-none absolute inset-x-0 border-t-2 border-red-500" style={{ top: (minutesOfDay(now) / 60) * HOUR_PX }} />
                  ) : null}
                  {column.boxes.map((box) => {
                    const height = Math.max(20, box.bottom - box.top);
                    const movable = isMovable(box.occ, email);
                    const dragging = drag?.active === true && drag.occ === box.occ;
                    // One element per box: its column's share of the day's width less 4 px on each
                    // side (from the margins), the title's line styled as the first line, drawn over
                    // the time line by coming after it.
                    return (
                      <button
                        key={box.occ.key}
                        type="button"
                        data-qm-cal-event={box.occ.key}
                        data-qm-cal-movable={movable ? "1" : "0"}
                        className={
                          "absolute mx-1 overflow-hidden text-ellipsis whitespace-pre rounded px-1 py-0.5 text-left text-xs text-white/90 first-line:font-medium first-line:text-white " +
                          (box.occ.ev.status === "cancelled" ? "first-line:line-through " : "") +
                          (movable ? "cursor-grab " : "") +
                          (dragging ? "opacity-80 ring-2 ring-blue-300" : "")
                        }
                        style={{
                          top: box.top,
                          height,
                          left: `${(box.column / box.columns) * 100}%`,
                          right: `${((box.columns - box.column - 1) / box.columns) * 100}%`,
                          backgroundColor: colourOf(box.occ),
                        }}
                        onPointerDown={(event) => startDrag(event, box, i)}
                        onClick={() => {
                          if (!clickedAfterDrag()) onOpen(box.occ);
                        }}
                      >
                        {boxText(box.occ, height)}
                        {movable ? <span aria-hidden className="absolute inset-x-0 bottom-0 h-1.5 cursor-ns-resize" /> : null}
                      </button>
                    );
                  })}
                </div>
              );
            })}
          </div>
        </div>
      </div>
    </div>
  );
}

const oneLine = (text: string) => text.replace(/\s+/g, " ").trim();

/**
 * What a box of the time grid shows as its one text, drawn with its line
 * breaks kept: the title and, when the box is taller than 34 px, a second
 * line with the times and the location.
 */
function boxText(occ: Occurrence, height: number): string {
  const title = oneLine(titleOf(occ));
  if (height <= 34) return title;
  const place = oneLine(locationOf(occ));
  return `${title}\n${timeText(occ.start)}–${timeText(occ.end)}${place ? ` · ${place}` : ""}`;
}

/** The shown title of an occurrence. */
export function titleOf(occ: Occurrence): string {
  const title = occ.ev.title;
  return typeof title === "string" && title.trim() !== "" ? title : texts.common.noTitle;
}

// The month grid, the list of the coming days and the phone agenda.

import { Repeat, Users } from "lucide-react";
import { useEffect, useRef, useState, type RefObject } from "react";
import { useTexts } from "../../lib/texts/provider";
import { fillPlaceholders } from "../../lib/texts/texts";
import { isSeries, monthCell } from "./layout-logic";
import { MONTH_SLIDE_MS, MONTH_SWIPE, phoneCell, phoneCellLines } from "./phone-logic";
import { CALENDAR_TEXTS } from "./texts";
import { titleOf } from "./TimeGrid";
import { addDays, dayKey, timeText, type Occurrence } from "./time-logic";
import { useSwipe } from "./use-swipe";

type Common = {
  byDay: Map<string, Occurrence[]>;
  colourOf: (occ: Occurrence) => string;
  onOpen: (occ: Occurrence) => void;
};

function cancelled(occ: Occurrence): boolean {
  return occ.ev.status === "cancelled";
}

export function MonthGrid({
  from,
  cursor,
  month,
  holidays,
  wide,
  byDay,
  colourOf,
  onOpen,
  onDay,
  onCreate,
  onMore,
  phone = false,
  onSwipe,
}: Common & {
  from: Date;
  cursor: Date;
  /** The month shown (0–11); other days are dimmed. */
  month: number;
  holidays: Map<string, string>;
  /** Wide enough that a click on a cell creates an event. */
  wide: boolean;
  onDay: (day: Date) => void;
  onCreate: (day: Date) => void;
  onMore: (day: Date) => void;
  /** The phone's month: pills or dots as the cells fit them, swiped up or down a month. */
  phone?: boolean;
  onSwipe?: (step: -1 | 1) => void;
}) {
  const { locale, intl } = useTexts();
  const t = CALENDAR_TEXTS[locale];
  const days = Array.from({ length: 42 }, (_, i) => addDays(from, i));
  const todayKey = dayKey(new Date());
  const cursorKey = dayKey(cursor);
  const grid = useRef<HTMLDivElement>(null);
  const lines = usePhoneLines(grid, phone);
  const slide = useRef<-1 | 1 | null>(null);
  const swipe = useSwipe(MONTH_SWIPE, (step) => {
    slide.current = step;
    onSwipe?.(step);
  });
  const firstKey = dayKey(from);
  useEffect(() => {
    // The new month slides in from the side it was swiped from.
    const step = slide.current;
    slide.current = null;
    const el = grid.current;
    if (step === null || !el || typeof el.animate !== "function" || reducedMotion()) return;
    el.animate([{ transform: `translateY(${step * 30}%)`, opacity: 0.4 }, { transform: "none", opacity: 1 }], { duration: MONTH_SLIDE_MS, easing: "ease-out" });
  }, [firstKey]);
  return (
    <div
      ref={grid}
      data-qm-cal-month=""
      data-qm-cal-lines={phone ? lines : undefined}
      {...(phone ? swipe : {})}
      className="grid min-h-0 flex-1 grid-cols-7 grid-rows-[auto_repeat(6,minmax(0,1fr))] border-l border-t border-slate-200 dark:border-slate-800">
      {days.slice(0, 7).map((day) => (
        <div key={`h${dayKey(day)}`} className="border-b border-r border-slate-200 px-2 py-1 text-xs font-medium text-slate-500 dark:text-slate-400 dark:border-slate-800">
          {day.toLocaleDateString(intl, { weekday: "short" }).replace(/\.$/, "")}
        </div>
      ))}
      {days.map((day) => {
        const key = dayKey(day);
        const list = byDay.get(key) ?? [];
        const fit = phone ? phoneCell(list.length, lines) : null;
        const { items, more } = fit ? { items: list.slice(0, fit.shown), more: fit.more } : monthCell(list);
        const outside = day.getMonth() !== month;
        return (
          <div
            key={key}
            data-qm-cal-cell={key}
            className={"min-h-0 overflow-hidden border-b border-r border-slate-200 p-1 dark:border-slate-800 " + (outside ? "text-slate-500 dark:text-slate-400" : "")}
            onClick={(event) => {
              if (phone) return onDay(day);
              if (event.target !== event.currentTarget && !(event.target as HTMLElement).dataset.qmCalCellHead) return;
              if (wide) onCreate(day);
              else onDay(day);
            }}
            onDoubleClick={() => {
              if (!wide && !phone) onCreate(day);
            }}
          >
            <div data-qm-cal-cell-head="1" className="flex items-center gap-1 text-xs">
              <span
                data-qm-cal-cell-head="1"
                className={
                  "inline-flex size-6 items-center justify-center rounded-full " +
                  (key === todayKey ? "bg-blue-600 text-white " : "") +
                  (key === cursorKey ? "ring-2 ring-blue-400" : "")
                }
              >
                {day.getDate()}
              </span>
              {holidays.get(key) ? <span className="truncate text-emerald-700 dark:text-emerald-400">{holidays.get(key)}</span> : null}
            </div>
            {fit?.kind === "dots" ? (
              <span className="flex gap-0.5 px-1" data-qm-cal-dots={items.length}>
                {items.map((occ) => (
                  <span key={occ.key} aria-hidden className="size-1.5 rounded-full" style={{ backgroundColor: colourOf(occ) }} />
                ))}
              </span>
            ) : fit ? (
              items.map((occ) => (
                <span
                  key={occ.key}
                  data-qm-cal-pill={occ.key}
                  className={"block h-4 truncate rounded px-1 text-[10px] leading-4 text-white " + (cancelled(occ) ? "line-through" : "")}
                  style={{ backgroundColor: colourOf(occ) }}
                >
                  {titleOf(occ)}
                </span>
              ))
            ) : items.map((occ) => (
              <button
                key={occ.key}
                type="button"
                data-qm-cal-event={occ.key}
                className={"flex w-full items-center gap-1 truncate rounded px-1 text-left text-xs hover:bg-slate-100 dark:hover:bg-slate-800 " + (cancelled(occ) ? "line-through" : "")}
                onClick={() => onOpen(occ)}
              >
                <span aria-hidden className="size-2 shrink-0 rounded-full" style={{ backgroundColor: colourOf(occ) }} />
                <span className="truncate">{occ.allDay ? titleOf(occ) : `${timeText(occ.start)} ${titleOf(occ)}`}</span>
              </button>
            ))}
            {more > 0 && fit ? (
              <span data-qm-cal-more={key} className="px-1 text-[10px] font-medium text-slate-600 dark:text-slate-300">
                {fillPlaceholders(t.phone.moreShort, { n: more })}
              </span>
            ) : more > 0 ? (
              <button type="button" data-qm-cal-more={key} className="px-1 text-xs font-medium text-blue-700 hover:underline dark:text-blue-300" onClick={() => onMore(day)}>
                {fillPlaceholders(t.more, { n: more })}
              </button>
            ) : null}
          </div>
        );
      })}
    </div>
  );
}

/** One row of the list and the agenda. */
function Row({ occ, colourOf, onOpen }: { occ: Occurrence; colourOf: (o: Occurrence) => string; onOpen: (o: Occurrence) => void }) {
  const { locale } = useTexts();
  const t = CALENDAR_TEXTS[locale];
  const locations = occ.ev.locations && typeof occ.ev.locations === "object" ? Object.values(occ.ev.locations as Record<string, { name?: unknown }>) : [];
  const place = typeof locations[0]?.name === "string" ? locations[0].name : "";
  const participants = occ.ev.participants && typeof occ.ev.participants === "object" ? Object.keys(occ.ev.participants).length : 0;
  return (
    <button type="button" data-qm-cal-event={occ.key} className="flex w-full items-center gap-3 rounded px-2 py-1.5 text-left text-sm hover:bg-slate-100 dark:hover:bg-slate-800" onClick={() => onOpen(occ)}>
      <span aria-hidden className="h-8 w-1 shrink-0 rounded" style={{ backgroundColor: colourOf(occ) }} />
      <span className="w-32 shrink-0 text-xs text-slate-600 dark:text-slate-300">
        {occ.allDay ? t.allDay : fillPlaceholders(t.timeRange, { from: timeText(occ.start), to: timeText(occ.end) })}
      </span>
      <span className="min-w-0 flex-1">
        <span className={"block truncate " + (cancelled(occ) ? "line-through" : "")}>
          {cancelled(occ) ? `${t.cancelled}: ` : ""}
          {titleOf(occ)}
        </span>
        {place ? <span className="block truncate text-xs text-slate-500 dark:text-slate-400">{place}</span> : null}
      </span>
      {isSeries(occ.ev) ? <Repeat aria-label={t.recurring} className="size-4 shrink-0 text-slate-500 dark:text-slate-400" /> : null}
      {participants > 0 ? <Users aria-label={t.withGuests} className="size-4 shrink-0 text-slate-500 dark:text-slate-400" /> : null}
    </button>
  );
}

/**
 * The occurrences of [from, to) grouped by the day of their start (the list),
 * or every day of the range with its occurrences (the agenda).
 */
export function DayList({
  from,
  to,
  occurrences,
  byDay,
  colourOf,
  onOpen,
  agenda,
  jump,
  onVisibleDay,
}: Common & {
  from: Date;
  to: Date;
  occurrences: Occurrence[];
  agenda: boolean;
  /** The agenda scrolls to this day whenever `n` changes. */
  jump?: { day: string; n: number };
  /** The agenda's first visible day while the user scrolls. */
  onVisibleDay?: (day: Date) => void;
}) {
  const { locale, intl } = useTexts();
  const t = CALENDAR_TEXTS[locale];
  const scroller = useRef<HTMLDivElement>(null);
  const shownDay = useRef<string | null>(null);
  const jumpN = jump?.n;
  useEffect(() => {
    const el = scroller.current;
    const section = jump ? el?.querySelector<HTMLElement>(`[data-qm-cal-listday="${jump.day}"]`) : null;
    if (!el || !section || !jump) return;
    shownDay.current = jump.day;
    el.scrollTop = section.offsetTop - parseFloat(getComputedStyle(el).paddingTop);
    // Only a new jump scrolls; the day it names is read when it changes.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [jumpN]);
  const scrolled = () => {
    const el = scroller.current;
    if (!el || !onVisibleDay) return;
    // The sections' offsets are measured from the (positioned) list itself.
    const top = el.scrollTop;
    const first = [...el.querySelectorAll<HTMLElement>("[data-qm-cal-listday]")].find((s) => s.offsetTop + s.offsetHeight > top);
    const key = first?.dataset.qmCalListday;
    if (!key || key === shownDay.current) return;
    shownDay.current = key;
    const day = agendaDays(from, to).find((d) => dayKey(d) === key);
    if (day) onVisibleDay(day);
  };
  const todayKey = dayKey(new Date());
  const groups: [string, Date, Occurrence[]][] = [];
  if (agenda) {
    for (const day of agendaDays(from, to)) groups.push([dayKey(day), day, byDay.get(dayKey(day)) ?? []]);
  } else {
    const inRange = occurrences
      .filter((o) => o.start.getTime() < to.getTime() && o.end.getTime() > from.getTime())
      .sort((a, b) => a.start.getTime() - b.start.getTime());
    for (const occ of inRange) {
      const key = dayKey(occ.start);
      const last = groups.at(-1);
      if (last && last[0] === key) last[2].push(occ);
      else groups.push([key, occ.start, [occ]]);
    }
  }
  if (groups.length === 0) {
    return (
      <p data-qm-cal-empty="" className="p-6 text-center text-sm text-slate-500 dark:text-slate-400">
        {t.noEvents}
      </p>
    );
  }
  return (
    <div ref={scroller} data-qm-cal-list="" className="relative min-h-0 flex-1 overflow-y-auto p-3" onScroll={agenda ? scrolled : undefined}>
      {groups.map(([key, day, list]) => (
        <section key={key} data-qm-cal-listday={key} className="mb-3">
          <h3 className={"sticky top-0 bg-white py-1 text-sm font-semibold dark:bg-slate-950 " + (key === todayKey ? "text-blue-700 dark:text-blue-300" : "")}>
            {day.toLocaleDateString(intl, { weekday: "long", day: "numeric", month: "long", year: "numeric" })}
            {agenda && list.length === 0 ? <span className="font-normal text-slate-500 dark:text-slate-400"> · {t.noEvents}</span> : null}
          </h3>
          {list.map((occ) => (
            <Row key={occ.key} occ={occ} colourOf={colourOf} onOpen={onOpen} />
          ))}
        </section>
      ))}
    </div>
  );
}

function reducedMotion(): boolean {
  return typeof window.matchMedia === "function" && window.matchMedia("(prefers-reduced-motion: reduce)").matches;
}

/** The lines of pills the phone month's cells fit, following the grid's height. */
function usePhoneLines(grid: RefObject<HTMLDivElement | null>, phone: boolean): number {
  const [lines, setLines] = useState(0);
  useEffect(() => {
    const el = grid.current;
    if (!phone || !el) return;
    const measure = () => setLines(phoneCellLines(el.clientHeight - (el.firstElementChild?.getBoundingClientRect().height ?? 0)));
    measure();
    if (typeof ResizeObserver !== "function") return;
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    return () => observer.disconnect();
  }, [grid, phone]);
  return lines;
}

function agendaDays(from: Date, to: Date): Date[] {
  const days: Date[] = [];
  for (let day = from; day < to; day = addDays(day, 1)) days.push(day);
  return days;
}

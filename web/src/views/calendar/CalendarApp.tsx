// The calendar route: loads the range of the chosen view (cached across
// visits), lays it out as month, time grid or list, moves own simple events
// by dragging, marks holidays and workplaces, and opens events.

import * as Menu from "@radix-ui/react-dropdown-menu";
import { viewLoaded } from "../../lib/events";
import { ChevronDown, ChevronLeft, ChevronRight, Layers, Loader2, Plus } from "lucide-react";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { Button } from "../../components/ui/button";
import { Dialog } from "../../components/ui/dialog";
import { Toast, type ToastProps } from "../../components/ui/toast";
import { useUser } from "../../lib/contexts";
import { usePrefs } from "../../lib/prefs";
import { goToPath } from "../../lib/router";
import { LOCAL, readLocal, writeLocal } from "../../lib/storage-keys";
import { useTexts } from "../../lib/texts/provider";
import { fillPlaceholders } from "../../lib/texts/texts";
import { occurrenceColour } from "./colours-logic";
import {
  calendarName,
  defaultCalendar,
  drawnEvents,
  loadRange,
  markerOfDay,
  movePatch,
  newestOnly,
  nextWorkplace,
  openTarget,
  rangeKey,
  saveWorkplace,
  updateEvent,
  workplaceOf,
  workplaceSetArgs,
  type Calendar,
  type CalendarIdentity,
} from "./data-logic";
import { EventEditor, EventView, type EditorDone, type EditorTarget } from "./editor";
import { holidaySetting, holidaysOf } from "./holidays-logic";
import { dayFromQuery, defaultStart, stepCursor } from "./layout-logic";
import { DayList, MonthGrid } from "./MonthList";
import { STRIP_SWIPE, monthSwipeCursor, phoneTitle } from "./phone-logic";
import { calendarCache, calendarIdentity } from "./prefetch";
import { CALENDAR_TEXTS } from "./texts";
import { TimeGrid, type DayHead } from "./TimeGrid";
import { addDays, dayKey, dayStart, isoWeek, occurrenceOf, spreadOverDays, viewRange, type CalEvent, type CalendarView, type Occurrence } from "./time-logic";
import { useSwipe } from "./use-swipe";
import { desktopView, isPhone, phoneView, type DesktopView } from "./view-logic";

const ACCENT = "#2563eb";
const WIDE_PX = 1024;
const DESKTOP_VIEWS: DesktopView[] = ["day", "workweek", "week", "month", "list"];
const PHONE_VIEWS: CalendarView[] = ["agenda", "day", "three", "month"];

function useWindowWidth(): number {
  const [width, setWidth] = useState(() => window.innerWidth);
  useEffect(() => {
    const update = () => setWidth(window.innerWidth);
    window.addEventListener("resize", update);
    return () => window.removeEventListener("resize", update);
  }, []);
  return width;
}

/** What the page address asked for on entry: a day, and a new event with a title and a guest. */
type Asked = { day: Date | null; create: { title: string; guest: { name: string | null; email: string } | null } | null };

function readAddress(): Asked {
  const query = new URLSearchParams(window.location.search);
  const mit = query.get("mit");
  return {
    day: dayFromQuery(query.get("datum")),
    create: query.get("neu") === "1" ? { title: query.get("titel") ?? "", guest: mit ? { name: query.get("name"), email: mit } : null } : null,
  };
}

export function CalendarApp() {
  const user = useUser();
  const prefs = usePrefs();
  const { m, locale, intl } = useTexts();
  const t = CALENDAR_TEXTS[locale];
  const width = useWindowWidth();
  const phone = isPhone({ userAgent: navigator.userAgent, platform: navigator.platform, maxTouchPoints: navigator.maxTouchPoints, width });
  const [asked] = useState(readAddress);
  useEffect(() => {
    // The query is read once; the address keeps the route alone.
    if (window.location.search) goToPath(window.location.pathname, true);
  }, []);
  const [stored, setStored] = useState(() => readLocal(LOCAL.calView));
  const [storedPhone, setStoredPhone] = useState(() => readLocal(LOCAL.calViewPhone));
  const [pickedWeek, setPickedWeek] = useState(false);
  const view: CalendarView = phone ? phoneView(storedPhone) : desktopView(stored, width, pickedWeek);
  const [cursor, setCursor] = useState(() => asked.day ?? dayStart(new Date()));
  const [anchor, setAnchor] = useState<Date | null>(null);
  // Counts the jumps (today, a view chosen) that scroll the agenda to the cursor's day.
  const [jumps, setJumps] = useState(0);
  const { from, to } = useMemo(() => viewRange(view, cursor, anchor), [view, cursor, anchor]);
  const key = rangeKey(from, to);
  const [events, setEvents] = useState<CalEvent[]>(() => calendarCache.ranges.get(key) ?? []);
  const [cals, setCals] = useState<Calendar[]>(calendarCache.cals);
  const [loading, setLoading] = useState(false);
  const [identity, setIdentity] = useState<CalendarIdentity | null>(null);
  const [hidden, setHidden] = useState<ReadonlySet<string>>(new Set());
  const [notice, setNotice] = useState<ToastProps | null>(null);
  const [sheet, setSheet] = useState(false);
  // The opened event (its view) and the editor's target; one of them shows at a time.
  const [opened, setOpened] = useState<Extract<EditorTarget, { kind: "edit" }> | null>(null);
  const [editing, setEditing] = useState<EditorTarget | null>(null);
  const load = useRef(newestOnly(loadRange)).current;

  useEffect(() => {
    if (view === "agenda") setAnchor((a) => viewRange("agenda", cursor, a).from);
  }, [view, cursor]);

  const reload = useCallback(async () => {
    setLoading(true);
    const outcome = await load(from, to);
    if (outcome === null) return;
    setLoading(false);
    viewLoaded();
    if (outcome.ok) {
      calendarCache.cals = outcome.value.cals;
      calendarCache.store(key, outcome.value.events);
      setCals(outcome.value.cals);
      setEvents(outcome.value.events);
    } else {
      const error = outcome.error;
      setNotice({ message: error instanceof Error && error.message ? error.message : t.loadFailed, tone: "error" });
    }
  }, [load, from, to, key, t]);

  useEffect(() => {
    const cached = calendarCache.ranges.get(key);
    if (cached) setEvents(cached);
    void reload();
  }, [key, reload]);

  useEffect(() => {
    let alive = true;
    calendarIdentity(user).then(
      (value) => alive && setIdentity(value),
      () => undefined,
    );
    return () => {
      alive = false;
    };
  }, [user]);

  const canCreate = identity !== null && cals.length > 0;
  const create = useCallback(
    (start: Date, allDay: boolean, extra: { title?: string; guest?: { name: string | null; email: string } | null } = {}) => {
      if (!canCreate) return;
      setOpened(null);
      setEditing({ kind: "new", start, allDay, title: extra.title, guests: extra.guest ? [extra.guest] : undefined });
    },
    [canCreate],
  );

  // A new event asked for by the address opens once the identity and a calendar are known.
  const pendingCreate = useRef(asked.create);
  useEffect(() => {
    const wanted = pendingCreate.current;
    if (!wanted || !canCreate) return;
    pendingCreate.current = null;
    create(defaultStart(cursor, new Date()), false, { title: wanted.title, guest: wanted.guest });
  }, [canCreate, create, cursor]);

  const dark = prefs.theme === "dark" || (prefs.theme === "system" && window.matchMedia?.("(prefers-color-scheme: dark)").matches === true);
  const occurrences = useMemo(
    () =>
      drawnEvents(events)
        .map(occurrenceOf)
        .filter((o) => {
          const ids = o.ev.calendarIds;
          const on = ids && typeof ids === "object" ? Object.entries(ids).filter(([, v]) => v === true).map(([id]) => id) : [];
          return on.length === 0 || on.some((id) => !hidden.has(id));
        }),
    [events, hidden],
  );
  const byDay = useMemo(() => spreadOverDays(occurrences), [occurrences]);
  const colourOf = useCallback((occ: Occurrence) => occurrenceColour(occ.ev, cals, ACCENT, dark), [cals, dark]);

  const holidays = useMemo(() => {
    const setting = holidaySetting(prefs.holidays);
    const years = new Set([from.getFullYear(), addDays(to, -1).getFullYear()]);
    const names = new Map<string, string>();
    for (const year of years) for (const h of holidaysOf(year, setting)) names.set(h.day, t.holidays[h.key]);
    return names;
  }, [prefs.holidays, from, to, t]);

  const open = useCallback(async (occ: Occurrence) => {
    const target = await openTarget(occ.ev);
    setEditing(null);
    setOpened({ kind: "edit", event: target.event, recurrenceId: target.recurrenceId, occurrence: target.occurrence });
  }, []);

  const move = useCallback(
    async (occ: Occurrence, start: Date, end: Date) => {
      const id = String(occ.ev.id ?? "");
      const old = { start: occ.ev.start ?? null, timeZone: occ.ev.timeZone ?? null, duration: occ.ev.duration ?? null };
      setEvents((list) => list.map((ev) => (ev === occ.ev ? { ...ev, utcStart: start.toISOString(), utcEnd: end.toISOString() } : ev)));
      const report = (error: unknown) => setNotice({ message: error instanceof Error && error.message ? error.message : t.moveFailed, tone: "error" });
      try {
        const refused = await updateEvent(id, movePatch(start, end), t.moveFailed);
        if (refused !== null) setNotice({ message: refused, tone: "error" });
        else
          setNotice({
            message: t.moved,
            action: {
              label: t.undo,
              run: () => {
                updateEvent(id, old, t.moveFailed).then(
                  (again) => {
                    if (again !== null) setNotice({ message: again, tone: "error" });
                    void reload();
                  },
                  (error: unknown) => {
                    report(error);
                    void reload();
                  },
                );
              },
            },
          });
      } catch (error) {
        report(error);
      }
      void reload();
    },
    [reload, t],
  );

  // After a save or delete: its notice, the cursor at the event's day, the range again.
  const done = useCallback(
    ({ notice: text, cursor: day }: EditorDone) => {
      setOpened(null);
      setEditing(null);
      setNotice({ message: text });
      if (day) setCursor(dayStart(day));
      void reload();
    },
    [reload],
  );

  const cal = defaultCalendar(cals);
  const changeWorkplace = useCallback(
    async (day: string) => {
      if (!cal) return;
      const current = markerOfDay(events, day);
      const args = workplaceSetArgs(day, current, nextWorkplace(workplaceOf(current)), cal.id, { office: t.workplace.office, home: t.workplace.home });
      if (await saveWorkplace(args)) void reload();
      else setNotice({ message: t.workplace.failed, tone: "error" });
    },
    [cal, events, reload, t],
  );

  const days = useMemo(() => {
    const count = view === "day" ? 1 : view === "three" ? 3 : view === "workweek" ? 5 : 7;
    return Array.from({ length: count }, (_, i) => addDays(from, i));
  }, [view, from]);
  const heads = useMemo(() => {
    const map = new Map<string, DayHead>();
    for (const day of days) {
      const k = dayKey(day);
      map.set(k, { holiday: holidays.get(k), workplace: identity && cal ? workplaceOf(markerOfDay(events, k)) : undefined });
    }
    return map;
  }, [days, holidays, identity, cal, events]);

  const chooseView = (next: CalendarView) => {
    setJumps((n) => n + 1);
    if (phone) {
      writeLocal(LOCAL.calViewPhone, next);
      setStoredPhone(next);
    } else {
      writeLocal(LOCAL.calView, next);
      setStored(next);
      if (next === "week") setPickedWeek(true);
    }
  };

  const stepLabels: Record<CalendarView, [string, string]> = {
    month: [t.prevMonth, t.nextMonth],
    week: [t.prevWeek, t.nextWeek],
    workweek: [t.prevWeek, t.nextWeek],
    list: [t.prevRange, t.nextRange],
    agenda: [t.prevRange, t.nextRange],
    three: [t.prevDay, t.nextDay],
    day: [t.prevDay, t.nextDay],
  };
  const longDate = (d: Date) => d.toLocaleDateString(intl, { day: "numeric", month: "long", year: "numeric" });
  const title = phone
    ? phoneTitle(cursor, new Date(), intl)
    : view === "month"
      ? cursor.toLocaleDateString(intl, { month: "long", year: "numeric" })
      : view === "day"
        ? cursor.toLocaleDateString(intl, { weekday: "long", day: "numeric", month: "long", year: "numeric" })
        : `${longDate(from)} – ${longDate(addDays(to, -1))}`;
  const email = identity?.email ?? null;
  const wide = width >= WIDE_PX;
  const viewNames = DESKTOP_VIEWS.filter((v) => width > 639 || (v !== "week" && v !== "workweek"));
  const chosenDay = byDay.get(dayKey(cursor)) ?? [];

  const switches = (
    <>
      {cals.map((c) => (
        <label key={c.id} className="flex items-center gap-2 py-0.5 text-sm">
          <input
            type="checkbox"
            data-qm-cal-switch={c.id}
            checked={!hidden.has(c.id)}
            onChange={() =>
              setHidden((set) => {
                const next = new Set(set);
                if (next.has(c.id)) next.delete(c.id);
                else next.add(c.id);
                return next;
              })
            }
          />
          <span aria-hidden className="size-3 rounded-sm" style={{ backgroundColor: occurrenceColour({ calendarIds: { [c.id]: true } }, cals, ACCENT, dark) }} />
          <span className="truncate">{calendarName(c, t.defaultCalendar)}</span>
        </label>
      ))}
    </>
  );

  return (
    <div data-qm-view="calendar" data-qm-cal-view={view} className="flex h-full min-h-0">
      {wide && !phone ? (
        <aside className="flex w-60 shrink-0 flex-col gap-4 border-r border-slate-200 p-3 dark:border-slate-800">
          <Button disabled={!canCreate} onClick={() => create(defaultStart(cursor, new Date()), false)}>
            <Plus aria-hidden className="size-4" />
            {t.newEvent}
          </Button>
          <MiniMonth cursor={cursor} shown={view === "week" || view === "workweek" ? days : []} onPick={setCursor} />
          <section>
            <h2 className="mb-1 text-xs font-semibold tracking-wide text-slate-500 dark:text-slate-400 uppercase">{t.calendars}</h2>
            {switches}
          </section>
        </aside>
      ) : null}
      <div className="flex min-w-0 flex-1 flex-col">
        <header className="flex flex-wrap items-center gap-2 border-b border-slate-200 px-3 py-2 dark:border-slate-800">
          <Button variant="secondary" data-qm-cal-today="" onClick={() => {
              setCursor(dayStart(new Date()));
              setJumps((n) => n + 1);
            }}>
            {phone ? new Date().getDate() : t.today}
          </Button>
          <button type="button" aria-label={stepLabels[view][0]} title={stepLabels[view][0]} className="rounded p-1 hover:bg-slate-100 dark:hover:bg-slate-800" onClick={() => setCursor((c) => stepCursor(view, c, -1))}>
            <ChevronLeft aria-hidden className="size-5" />
          </button>
          <button type="button" aria-label={stepLabels[view][1]} title={stepLabels[view][1]} className="rounded p-1 hover:bg-slate-100 dark:hover:bg-slate-800" onClick={() => setCursor((c) => stepCursor(view, c, 1))}>
            <ChevronRight aria-hidden className="size-5" />
          </button>
          <h1 data-qm-cal-title="" className="min-w-0 truncate text-lg font-semibold first-letter:uppercase">
            {title}
            {view === "week" || view === "workweek" ? <span className="ml-2 text-sm font-normal text-slate-500 dark:text-slate-400">{fillPlaceholders(t.weekNumber, { n: isoWeek(from) })}</span> : null}
          </h1>
          {loading ? <Loader2 data-qm-cal-loading="" aria-label={m.common.loading} className="size-4 animate-spin text-slate-500 dark:text-slate-400" /> : null}
          {phone ? (
            <>
              <PhoneViewMenu view={view} onChoose={chooseView} />
              <button type="button" data-qm-cal-sheet-open="" aria-label={t.calendars} title={t.calendars} className="rounded p-1 hover:bg-slate-100 dark:hover:bg-slate-800" onClick={() => setSheet(true)}>
                <Layers aria-hidden className="size-5" />
              </button>
            </>
          ) : (
            <div className="ml-auto flex items-center gap-1" role="group" aria-label={t.viewChoice}>
              {viewNames.map((v) => (
                <button
                  key={v}
                  type="button"
                  data-qm-cal-choose={v}
                  aria-pressed={v === view}
                  className={"rounded px-2 py-1 text-sm " + (v === view ? "bg-slate-200 font-medium dark:bg-slate-700" : "hover:bg-slate-100 dark:hover:bg-slate-800")}
                  onClick={() => chooseView(v)}
                >
                  {t.views[v]}
                </button>
              ))}
            </div>
          )}
          {!wide && !phone ? (
            <Button disabled={!canCreate} aria-label={t.newEvent} onClick={() => create(defaultStart(cursor, new Date()), false)}>
              <Plus aria-hidden className="size-4" />
              {t.newEvent}
            </Button>
          ) : null}
        </header>
        {phone && view !== "month" ? <WeekStrip cursor={cursor} byDay={byDay} onPick={setCursor} /> : null}
        {view === "month" ? (
          <>
            <MonthGrid
              phone={phone}
              onSwipe={(step) => setCursor((c) => monthSwipeCursor(c, step, new Date()))}
              from={from}
              cursor={cursor}
              month={cursor.getMonth()}
              holidays={holidays}
              wide={width >= WIDE_PX}
              byDay={byDay}
              colourOf={colourOf}
              onOpen={(o) => void open(o)}
              onDay={setCursor}
              onCreate={(day) => create(defaultStart(day, new Date()), false)}
              onMore={(day) => {
                setCursor(day);
                chooseView("day");
              }}
            />
            {!wide || phone ? (
              <div data-qm-cal-chosen="" className="max-h-48 shrink-0 overflow-y-auto border-t border-slate-200 dark:border-slate-800">
                <DayList from={cursor} to={addDays(cursor, 1)} occurrences={chosenDay} byDay={byDay} colourOf={colourOf} onOpen={(o) => void open(o)} agenda />
              </div>
            ) : null}
          </>
        ) : view === "list" || view === "agenda" ? (
          <DayList
            from={from}
            to={to}
            occurrences={occurrences}
            byDay={byDay}
            colourOf={colourOf}
            onOpen={(o) => void open(o)}
            agenda={view === "agenda"}
            jump={{ day: dayKey(cursor), n: jumps }}
            onVisibleDay={setCursor}
          />
        ) : (
          <TimeGrid
            days={days}
            occurrences={occurrences}
            colourOf={colourOf}
            heads={heads}
            workDays={prefs.workDays}
            workStart={prefs.workStart}
            workEnd={prefs.workEnd}
            email={email}
            onOpen={(o) => void open(o)}
            onCreate={(start, allDay) => create(start, allDay)}
            onMove={(o, s, e) => void move(o, s, e)}
            onWorkplace={identity && cal ? (day) => void changeWorkplace(day) : undefined}
          />
        )}
      </div>
      {phone ? (
        <button
          type="button"
          data-qm-cal-new-float=""
          aria-label={t.newEvent}
          title={t.newEvent}
          disabled={!canCreate}
          className="fixed right-4 bottom-20 z-20 flex size-14 items-center justify-center rounded-full bg-blue-700 text-white shadow-lg hover:bg-blue-800 disabled:opacity-50"
          onClick={() => create(defaultStart(cursor, new Date()), false)}
        >
          <Plus aria-hidden className="size-6" />
        </button>
      ) : null}
      {phone ? (
        <Dialog open={sheet} onClose={() => setSheet(false)} title={t.calendars} mark="data-qm-cal-sheet" drawer>
          {switches}
        </Dialog>
      ) : null}
      {opened ? (
        <EventView
          target={opened}
          calendars={cals}
          identity={identity}
          colour={occurrenceColour(opened.occurrence ?? opened.event, cals, ACCENT, dark)}
          onClose={() => setOpened(null)}
          onEdit={() => {
            setEditing(opened);
            setOpened(null);
          }}
          onDone={done}
        />
      ) : null}
      {editing && identity ? <EventEditor target={editing} calendars={cals} identity={identity} onClose={() => setEditing(null)} onDone={done} /> : null}
      {notice ? <Toast {...notice} onClose={() => setNotice(null)} /> : null}
    </div>
  );
}

/** The small month of the side panel: six fixed weeks; a day moves the cursor. */
function MiniMonth({ cursor, shown, onPick }: { cursor: Date; shown: Date[]; onPick: (day: Date) => void }) {
  const { intl } = useTexts();
  const { from } = viewRange("month", cursor);
  const days = Array.from({ length: 42 }, (_, i) => addDays(from, i));
  const shownKeys = new Set(shown.map(dayKey));
  const todayKey = dayKey(new Date());
  return (
    <div data-qm-cal-mini="">
      <p className="mb-1 text-sm font-medium first-letter:uppercase">{cursor.toLocaleDateString(intl, { month: "long", year: "numeric" })}</p>
      <div className="grid grid-cols-7 gap-0.5 text-center text-xs">
        {days.map((day) => {
          const k = dayKey(day);
          return (
            <button
              key={k}
              type="button"
              data-qm-cal-mini-day={k}
              className={
                "rounded py-0.5 " +
                (day.getMonth() !== cursor.getMonth() ? "text-slate-500 dark:text-slate-400 " : "") +
                (k === dayKey(cursor) ? "bg-blue-600 text-white " : shownKeys.has(k) ? "bg-blue-100 dark:bg-blue-900/50 " : "hover:bg-slate-100 dark:hover:bg-slate-800 ") +
                (k === todayKey ? "font-bold" : "")
              }
              onClick={() => onPick(day)}
            >
              {day.getDate()}
            </button>
          );
        })}
      </div>
    </div>
  );
}

/** The phone's strip of the cursor's week, with a dot on days that have occurrences. */
function WeekStrip({ cursor, byDay, onPick }: { cursor: Date; byDay: Map<string, Occurrence[]>; onPick: (day: Date) => void }) {
  const { intl } = useTexts();
  const { from } = viewRange("week", cursor);
  const days = Array.from({ length: 7 }, (_, i) => addDays(from, i));
  const swipe = useSwipe(STRIP_SWIPE, (step) => onPick(addDays(cursor, step * 7)));
  return (
    <div data-qm-cal-strip="" className="grid touch-pan-y grid-cols-7 border-b border-slate-200 py-1 text-center text-xs dark:border-slate-800" {...swipe}>
      {days.map((day) => {
        const k = dayKey(day);
        return (
          <button
            key={k}
            type="button"
            data-qm-cal-strip-day={k}
            aria-current={k === dayKey(cursor) ? "date" : undefined}
            className={"mx-auto flex flex-col items-center rounded px-2 " + (k === dayKey(cursor) ? "bg-blue-600 text-white" : "")}
            onClick={() => onPick(day)}
          >
            <span>{day.toLocaleDateString(intl, { weekday: "narrow" })}</span>
            <span className="font-medium">{day.getDate()}</span>
            <span aria-hidden className={"size-1 rounded-full " + ((byDay.get(k)?.length ?? 0) > 0 ? "bg-current" : "")} />
          </button>
        );
      })}
    </div>
  );
}

/** The phone's view menu: agenda, day, three days and month. */
function PhoneViewMenu({ view, onChoose }: { view: CalendarView; onChoose: (view: CalendarView) => void }) {
  const { locale } = useTexts();
  const t = CALENDAR_TEXTS[locale];
  return (
    <Menu.Root modal={false}>
      <Menu.Trigger asChild>
        <button type="button" data-qm-cal-view-menu="" aria-label={t.viewChoice} className="ml-auto flex items-center gap-1 rounded px-2 py-1 text-sm hover:bg-slate-100 dark:hover:bg-slate-800">
          {t.views[view]}
          <ChevronDown aria-hidden className="size-4" />
        </button>
      </Menu.Trigger>
      <Menu.Portal>
        <Menu.Content align="end" sideOffset={6} className="z-50 min-w-40 rounded-md bg-white p-1 text-sm shadow-lg ring-1 ring-slate-200 dark:bg-slate-800 dark:ring-slate-700">
          <Menu.RadioGroup value={view} onValueChange={(v) => onChoose(v as CalendarView)}>
            {PHONE_VIEWS.map((v) => (
              <Menu.RadioItem
                key={v}
                value={v}
                data-qm-cal-choose={v}
                className="flex cursor-pointer items-center rounded px-3 py-2 outline-none data-[highlighted]:bg-slate-100 data-[state=checked]:font-medium dark:data-[highlighted]:bg-slate-700"
              >
                {t.views[v]}
              </Menu.RadioItem>
            ))}
          </Menu.RadioGroup>
        </Menu.Content>
      </Menu.Portal>
    </Menu.Root>
  );
}

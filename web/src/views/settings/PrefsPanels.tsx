// The settings tabs that only set preferences: calendar, appearance, keyboard
// shortcuts and the rail. Every change is stored at once.

import { useState } from "react";
import { Button } from "../../components/ui/button";
import { useFeatures } from "../../lib/contexts";
import { describeShortcut, MAIL_COMMANDS } from "../../lib/keymaps";
import type { RouteView } from "../../lib/model";
import { GERMAN_STATES, orderByRail, usePrefs, writePrefs, type Prefs } from "../../lib/prefs";
import { RAIL_ITEMS } from "../../lib/routes";
import { useTexts } from "../../lib/texts/provider";
import { fillPlaceholders, LANGUAGE_NAMES, LANGUAGES, setLanguage, type Language } from "../../lib/texts/texts";
import { endHours, meetLinkToStore, moveRailItem, startHours, toggleWorkDay, WEEK, withRailShown } from "./prefs-panels-logic";
import { FIELD, hourText, Row, SWITCH } from "./fields";
import { useSettingsTexts } from "./texts";

const HINT = "mb-3 text-sm text-slate-600 dark:text-slate-300";

/** A choice of one preference among `options` (value and text), stored at once. */
export function Choice<K extends keyof Prefs>({ label, field, options }: { label: string; field: K; options: readonly (readonly [Prefs[K], string])[] }) {
  const prefs = usePrefs();
  const index = options.findIndex(([value]) => value === prefs[field]);
  return (
    <Row label={label}>
      <select data-qm-pref={field} className={FIELD} value={String(index)} onChange={(e) => writePrefs({ [field]: options[Number(e.target.value)][0] } as Partial<Prefs>)}>
        {options.map(([, text], i) => (
          <option key={text} value={String(i)}>
            {text}
          </option>
        ))}
      </select>
    </Row>
  );
}

export function CalendarPrefsPanel() {
  const t = useSettingsTexts().calendarPrefs;
  const prefs = usePrefs();
  return (
    <div>
      <p className={HINT}>{t.hint}</p>
      <p className="mb-1 text-sm font-medium">{t.workDays}</p>
      <div className="mb-3 flex flex-wrap gap-1" role="group" aria-label={t.workDays}>
        {WEEK.map(({ day, key }) => {
          const { short, name } = t.days[key];
          const on = prefs.workDays.includes(day);
          return (
            <button
              key={day}
              type="button"
              aria-pressed={on}
              aria-label={name}
              data-qm-work-day={day}
              className={`h-9 w-10 rounded border text-sm ${on ? "border-blue-600 bg-blue-600 text-white" : "border-slate-300 dark:border-slate-600"}`}
              onClick={() => writePrefs({ workDays: toggleWorkDay(prefs.workDays, day) })}
            >
              {short}
            </button>
          );
        })}
      </div>
      <div className="flex gap-3">
        <Row label={t.workFrom}>
          <select data-qm-work-start="" className={FIELD} value={prefs.workStart} onChange={(e) => writePrefs({ workStart: Number(e.target.value) })}>
            {startHours(prefs.workEnd).map((h) => (
              <option key={h} value={h}>
                {hourText(h)}
              </option>
            ))}
          </select>
        </Row>
        <Row label={t.workTo}>
          <select data-qm-work-end="" className={FIELD} value={prefs.workEnd} onChange={(e) => writePrefs({ workEnd: Number(e.target.value) })}>
            {endHours(prefs.workStart).map((h) => (
              <option key={h} value={h}>
                {hourText(h)}
              </option>
            ))}
          </select>
        </Row>
      </div>
      <Choice
        label={t.meeting}
        field="meetProvider"
        options={[
          ["none", t.none],
          ["jitsi", "Jitsi"],
          ["teams", "Teams"],
          ["zoom", "Zoom"],
        ]}
      />
      {prefs.meetProvider === "teams" || prefs.meetProvider === "zoom" ? <MeetLink key={prefs.meetProvider} stored={prefs.meetLink} /> : null}
      <Choice
        label={t.reminder}
        field="reminder"
        options={[
          [0, t.none],
          ...([5, 15, 30, 60] as const).map((n) => [n, fillPlaceholders(t.minutesBefore, { n })] as const),
        ]}
      />
      <Choice label={t.holidays} field="holidays" options={[["none", t.holidaysNone], ["all", t.holidaysNational], ...GERMAN_STATES.map((s) => [s, t.states[s]] as const)]} />
    </div>
  );
}

/** The own meeting link: stored while empty or a valid https link, else the field says why not. */
function MeetLink({ stored }: { stored: string }) {
  const t = useSettingsTexts().calendarPrefs;
  const [typed, setTyped] = useState(stored);
  const bad = meetLinkToStore(typed) === null;
  return (
    <Row label={t.meetLink}>
      <input
        data-qm-meet-link=""
        className={FIELD}
        type="url"
        maxLength={500}
        value={typed}
        aria-invalid={bad}
        onChange={(e) => {
          setTyped(e.target.value);
          const link = meetLinkToStore(e.target.value);
          if (link !== null) writePrefs({ meetLink: link });
        }}
      />
      {bad ? (
        <span role="alert" data-qm-meet-link-bad="" className="text-xs text-red-700 dark:text-red-400">
          {t.meetingLinkBad}
        </span>
      ) : null}
    </Row>
  );
}

export function AppearancePanel() {
  const { locale } = useTexts();
  const texts = useSettingsTexts();
  const t = texts.appearance;
  return (
    <div>
      <p className={HINT}>{t.hint}</p>
      <Choice
        label={t.theme}
        field="theme"
        options={(["light", "dark", "system"] as const).map((theme) => [theme, texts.themes[theme]] as const)}
      />
      <Choice
        label={t.density}
        field="density"
        options={[
          ["comfortable", t.comfortable],
          ["compact", t.compact],
        ]}
      />
      <Row label={t.language}>
        <select data-qm-language="" className={FIELD} value={locale} onChange={(e) => LANGUAGES.includes(e.target.value as Language) && setLanguage(e.target.value as Language)}>
          {LANGUAGES.map((l) => (
            // Each language is named in its own words, marked as such for screen readers.
            <option key={l} value={l} lang={l}>
              {LANGUAGE_NAMES[l]}
            </option>
          ))}
        </select>
      </Row>
    </div>
  );
}

export function KeysPanel() {
  const { m } = useTexts();
  const t = useSettingsTexts().keys;
  const { keymap } = usePrefs();
  return (
    <div>
      <p className={HINT}>{t.hint}</p>
      <Choice
        label={t.keymap}
        field="keymap"
        options={[
          ["standard", t.standard],
          ["outlook", "Outlook"],
          ["gmail", "Gmail"],
          ["apple", "Apple Mail"],
        ]}
      />
      <table className="w-full text-sm" data-qm-keys-table="">
        <tbody>
          {MAIL_COMMANDS.map((command) => (
            <tr key={command} data-qm-key-command={command} className="border-b border-slate-100 dark:border-slate-800">
              <td className="py-1.5 pr-4">{m.shortcuts.commands[command]}</td>
              <td className="py-1.5 text-right font-mono">{describeShortcut(keymap, command, m.shortcuts.names)}</td>
            </tr>
          ))}
        </tbody>
      </table>
    </div>
  );
}

// Calendar, contacts and tasks need the server account.
const SERVER_ONLY: readonly RouteView[] = ["calendar", "contacts", "tasks"];

export function RailPanel() {
  const { m } = useTexts();
  const t = useSettingsTexts().rail;
  const prefs = usePrefs();
  const local = useFeatures().local === true;
  const order = orderByRail(RAIL_ITEMS, prefs.railOrder);
  const shown = local ? order.filter((k) => !SERVER_ONLY.includes(k)) : order;
  const move = (item: RouteView, step: -1 | 1) => {
    const next = moveRailItem(order, shown, item, step);
    if (next) writePrefs({ railOrder: next });
  };
  return (
    <div>
      <p className={HINT}>{t.hint}</p>
      <ol className="flex flex-col gap-2">
        {shown.map((item, i) => (
          <li key={item} data-qm-rail-item={item} className="flex items-center gap-2 text-sm">
            <span className="min-w-0 flex-1 font-medium">{m.nav[item]}</span>
            {item === "mail" ? null : (
              <label className="flex items-center gap-2">
                <input type="checkbox" role="switch" className={SWITCH} data-qm-rail-shown={item} checked={!prefs.railHidden.includes(item)} onChange={(e) => writePrefs({ railHidden: withRailShown(prefs.railHidden, item, e.target.checked) })} />
                {t.show}
              </label>
            )}
            <Button variant="secondary" aria-label={fillPlaceholders(t.up, { name: m.nav[item] })} disabled={i === 0} onClick={() => move(item, -1)} data-qm-rail-up={item}>
              ↑
            </Button>
            <Button variant="secondary" aria-label={fillPlaceholders(t.down, { name: m.nav[item] })} disabled={i === shown.length - 1} onClick={() => move(item, 1)} data-qm-rail-down={item}>
              ↓
            </Button>
          </li>
        ))}
      </ol>
    </div>
  );
}

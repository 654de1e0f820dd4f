// The tab "Mitteilungen": desktop notifications of new mail and of reminders,
// each switched on only after the system allowed notifications, and the quiet
// hours that hold back new-mail notifications. Everything applies to this
// device only.

import { useEffect, useState } from "react";
import { askNotificationPermission } from "../../lib/bridge";
import { usePrefs, useNotifyMail as notifiesNewMail, writePrefs } from "../../lib/prefs";
import { LOCAL, readLocal, writeLocal } from "../../lib/storage-keys";
import { fillPlaceholders } from "../../lib/texts/texts";
import { FIELD, hourText, Row, Switch } from "./fields";
import { useSettingsTexts } from "./texts";

const HOURS = Array.from({ length: 24 }, (_, h) => h);

function HourChoice({ label, mark, value, without, onChange }: { label: string; mark: string; value: number; without: number; onChange: (h: number) => void }) {
  return (
    <Row label={label}>
      <select {...{ [mark]: "" }} className={FIELD} value={value} onChange={(e) => onChange(Number(e.target.value))}>
        {HOURS.filter((h) => h !== without).map((h) => (
          <option key={h} value={h}>
            {hourText(h)}
          </option>
        ))}
      </select>
    </Row>
  );
}

export function NotificationsPanel() {
  const T = useSettingsTexts().notifications;
  const prefs = usePrefs();
  // Whether new mail notifies as the mail view decides it (the desktop app does until the user chooses).
  const [newMail, setNewMail] = useState<boolean | null>(null);
  const [reminders, setReminders] = useState(() => readLocal(LOCAL.notifyReminders) === "1");
  const [asking, setAsking] = useState(false);
  const [denied, setDenied] = useState(false);

  useEffect(() => {
    let live = true;
    void notifiesNewMail(prefs).then((on) => {
      if (live) setNewMail(on);
    });
    return () => {
      live = false;
    };
  }, [prefs]);

  /** Asks the system first when `on`; false when it refused. */
  const allowed = async (on: boolean): Promise<boolean> => {
    if (!on) return true;
    setAsking(true);
    try {
      const granted = await askNotificationPermission();
      setDenied(!granted);
      return granted;
    } finally {
      setAsking(false);
    }
  };

  const switchNewMail = async (on: boolean) => {
    const granted = await allowed(on);
    writePrefs({ notifyMail: on && granted, notifyMailChosen: true });
  };

  const switchReminders = async (on: boolean) => {
    const granted = await allowed(on);
    const stored = on && granted;
    writeLocal(LOCAL.notifyReminders, stored ? "1" : "0");
    setReminders(stored);
  };

  return (
    <div>
      <p className="mb-3 text-sm text-slate-600 dark:text-slate-300">{T.hint}</p>
      <Switch label={T.newMail} checked={newMail === true} disabled={asking || newMail === null} onChange={(on) => void switchNewMail(on)} mark="data-qm-notify-mail" />
      <Switch label={T.reminders} checked={reminders} disabled={asking} onChange={(on) => void switchReminders(on)} mark="data-qm-notify-reminders" />
      {denied ? (
        <p data-qm-notify-denied="" role="alert" className="mb-3 text-sm text-red-700 dark:text-red-300">
          {T.denied}
        </p>
      ) : null}
      <Switch label={T.quiet} checked={prefs.quietHours} onChange={(on) => writePrefs({ quietHours: on })} mark="data-qm-quiet-hours" />
      <p className="mb-3 text-xs text-slate-600 dark:text-slate-300">{fillPlaceholders(T.quietHint, { from: hourText(prefs.quietFrom), to: hourText(prefs.quietTo) })}</p>
      {prefs.quietHours ? (
        <div className="flex gap-3">
          <HourChoice label={T.from} mark="data-qm-quiet-from" value={prefs.quietFrom} without={prefs.quietTo} onChange={(h) => writePrefs({ quietFrom: h })} />
          <HourChoice label={T.to} mark="data-qm-quiet-to" value={prefs.quietTo} without={prefs.quietFrom} onChange={(h) => writePrefs({ quietTo: h })} />
        </div>
      ) : null}
    </div>
  );
}

// The banner over the own account's list: automatic replies (with a way to
// change or end them) and a forward of all mail.

import { Forward, Plane } from "lucide-react";
import { useCallback, useEffect, useState } from "react";
import { getForAnswer, putForAnswer } from "../../lib/api";
import { listen, openSettings } from "../../lib/events";
import { formatLongDate } from "../../lib/texts/format";
import { fillPlaceholders } from "../../lib/texts/texts";
import { forwardTarget, vacationBanner, vacationOff } from "./banner-logic";
import { useMailTexts } from "./texts";

export function MailBanner({ onNotice }: { onNotice: (text: string, tone: "info" | "error") => void }) {
  const t = useMailTexts();
  const [settings, setSettings] = useState<unknown>(null);
  const load = useCallback(async () => {
    const got = await getForAnswer("/api/mail-settings").catch(() => null);
    if (got?.ok) setSettings(got.answer);
  }, []);
  useEffect(() => {
    void load();
    return listen("qm:settings-changed", () => void load());
  }, [load]);

  const vacation = vacationBanner(settings, new Date());
  const forward = forwardTarget(settings);
  if (!vacation && !forward) return null;
  const turnOff = async () => {
    const done = await putForAnswer("/api/mail-settings", vacationOff(settings)).catch(() => null);
    if (done?.ok) {
      onNotice(t.banner.turnedOff, "info");
      void load();
    } else onNotice(t.banner.turnOffFailed, "error");
  };
  const link = "shrink-0 rounded px-1.5 py-0.5 text-xs font-medium text-blue-800 hover:bg-blue-100 dark:text-blue-200 dark:hover:bg-blue-900";
  return (
    <div data-qm-mail-banner="" className="shrink-0 space-y-1 border-b border-slate-200 bg-blue-50/70 px-4 py-2 text-xs text-slate-800 dark:border-slate-800 dark:bg-blue-950/40 dark:text-slate-200">
      {vacation ? (
        <p data-qm-banner="vacation" className="flex items-center gap-2">
          <Plane size={14} aria-hidden className="shrink-0" />
          <span className="min-w-0 flex-1">{vacation.kind === "from" ? fillPlaceholders(t.banner.vacationFrom, { date: formatLongDate(vacation.from) }) : t.banner.vacation}</span>
          <button type="button" data-qm-banner-change="vacation" onClick={() => openSettings("vacation")} className={link}>
            {t.banner.change}
          </button>
          <button type="button" data-qm-banner-off="" onClick={() => void turnOff()} className={link}>
            {t.banner.turnOff}
          </button>
        </p>
      ) : null}
      {forward ? (
        <p data-qm-banner="forward" className="flex items-center gap-2">
          <Forward size={14} aria-hidden className="shrink-0" />
          <span className="min-w-0 flex-1">{fillPlaceholders(t.banner.forward, { to: forward })}</span>
          <button type="button" data-qm-banner-change="rules" onClick={() => openSettings("rules")} className={link}>
            {t.banner.change}
          </button>
        </p>
      ) : null}
    </div>
  );
}

// The banners of a snoozed mail, a due follow-up and a scheduled send, and
// the dialog choosing when a snoozed mail comes back.

import { useState } from "react";
import { Button } from "../../../components/ui/button";
import { Dialog } from "../../../components/ui/dialog";
import { fromFields, longWhen, presets, timeProblem } from "../../compose/time-logic";
import { snoozedUntil, snoozeSubmissions } from "./later-logic";
import type { LaterApi } from "./use-later";
import { shortWhen } from "./when";
import { fillPlaceholders } from "../../../lib/texts/texts";
import { useLaterTexts } from "./texts";

type BannerMail = { id: string; keywords?: Record<string, boolean> | null };

function Banner({ mark, text, children }: { mark: string; text: string; children: React.ReactNode }) {
  return (
    <div role="status" {...{ [mark]: "" }} className="my-1 flex flex-wrap items-center gap-2 rounded-md bg-amber-50 px-3 py-2 text-sm text-amber-900 dark:bg-amber-950 dark:text-amber-100">
      <span className="flex-1">{text}</span>
      {children}
    </div>
  );
}

/** `team` and `vote` are the panels that stand after the snooze and the follow-up banner. */
export function LaterBanners({ mail, later, onAskAgain, team, vote }: { mail: BannerMail; later: LaterApi; onAskAgain: () => void; team?: React.ReactNode; vote?: React.ReactNode }) {
  const t = useLaterTexts();
  const until = snoozedUntil(mail.keywords, later.scheduled);
  const snoozed = snoozeSubmissions(mail.keywords).length > 0;
  const scheduled = later.scheduled.byMail.get(mail.id);
  return (
    <>
      {snoozed ? (
        <Banner mark="data-qm-snooze-banner" text={until ? fillPlaceholders(t.snoozedUntil, { when: shortWhen(new Date(until)) }) : t.snoozed}>
          <Button variant="secondary" onClick={() => void later.bringBack(mail)}>{t.bringBack}</Button>
        </Banner>
      ) : null}
      {team}
      {later.waiting.has(mail.id) ? (
        <Banner mark="data-qm-follow-banner" text={t.noReply}>
          <Button variant="secondary" onClick={onAskAgain}>{t.askAgain}</Button>
          <Button variant="secondary" onClick={() => void later.follow(mail, false)}>{t.done}</Button>
        </Banner>
      ) : null}
      {vote}
      {scheduled ? (
        <Banner mark="data-qm-scheduled-banner" text={fillPlaceholders(t.scheduled, { when: longWhen(new Date(scheduled.sendAt)) })}>
          <Button variant="secondary" onClick={() => void later.cancelScheduled(mail.id)}>{t.dontSend}</Button>
        </Banner>
      ) : null}
    </>
  );
}

function fieldDate(when: Date): string {
  return `${when.getFullYear()}-${String(when.getMonth() + 1).padStart(2, "0")}-${String(when.getDate()).padStart(2, "0")}`;
}

/** Presets, then a date (tomorrow) and a time (08:00) checked as they change. */
export function SnoozeDialog({ onChoose, onClose }: { onChoose: (when: Date) => void; onClose: () => void }) {
  const t = useLaterTexts();
  const [now] = useState(() => new Date());
  const [date, setDate] = useState(() => fieldDate(new Date(now.getFullYear(), now.getMonth(), now.getDate() + 1)));
  const [time, setTime] = useState("08:00");
  const chosen = fromFields(date, time);
  const problem = chosen ? timeProblem(chosen, new Date()) : t.tooSoon;
  return (
    <Dialog
      open
      onClose={onClose}
      title={t.snooze}
      mark="data-qm-snooze-dialog"
      footer={
        <>
          <Button variant="secondary" onClick={onClose}>{t.cancel}</Button>
          <Button disabled={problem !== null} data-qm-snooze-custom="" onClick={() => chosen && onChoose(chosen)}>{t.snooze}</Button>
        </>
      }
    >
      <div className="space-y-1">
        {presets(now).map((p) => (
          <button key={p.key} type="button" data-qm-snooze-preset={p.key} onClick={() => onChoose(p.at)} className="flex w-full justify-between rounded px-2 py-1.5 text-left text-sm hover:bg-slate-100 dark:hover:bg-slate-800">
            <span>{p.label}</span>
            <span className="text-slate-600 dark:text-slate-400">{shortWhen(p.at)}</span>
          </button>
        ))}
      </div>
      <div className="mt-3 flex gap-2">
        <input type="date" aria-label={t.date} value={date} onChange={(e) => setDate(e.target.value)} className="rounded border border-slate-300 px-2 py-1 text-sm dark:border-slate-600 dark:bg-slate-800" />
        <input type="time" aria-label={t.time} value={time} onChange={(e) => setTime(e.target.value)} className="rounded border border-slate-300 px-2 py-1 text-sm dark:border-slate-600 dark:bg-slate-800" />
      </div>
      <p data-qm-snooze-when="" className="mt-2 text-sm">{problem ?? fillPlaceholders(t.comesBack, { when: longWhen(chosen!) })}</p>
    </Dialog>
  );
}

// The event view: a read-only card of one event or occurrence with its time,
// place, description, meeting link, reminder and people; the user's answer
// buttons for an invitation, and the ways into the editor and to deleting.

import { useState, type ReactNode } from "react";
import { Button } from "../../../components/ui/button";
import { useConfirm } from "../../../components/ui/confirm";
import { Dialog } from "../../../components/ui/dialog";
import { jmapCall } from "../../../lib/api";
import { appCommand } from "../../../lib/commands";
import { tenantBrandName } from "../../../lib/contexts";
import { fillPlaceholders, textLocale } from "../../../lib/texts/texts";
import { calendarAddress, type Answer } from "../../mail/answers/answer-mail";
import { sendInvitationReply } from "../../mail/answers/receipts";
import { reminderMinutes } from "../data-logic";
import { calendarName, type Calendar, type CalendarIdentity } from "../data-logic";
import { calendarTexts } from "../texts";
import { occurrenceOf, type CalEvent } from "../time-logic";
import {
  isInvited,
  isWebLink,
  lengthLabel,
  meetingUriOf,
  organizerName,
  participantEntries,
  reminderLabel,
  repeatFromRule,
  type EditorTarget,
} from "./form-logic";
import { deleteEvent, ownStatus, saveInvitation, type SaveDeps } from "./save-logic";
import { editorTexts, type EditorTexts } from "./texts";
import type { EditorDone } from "./EventEditor";

export type EventViewProps = {
  target: Extract<EditorTarget, { kind: "edit" }>;
  calendars: readonly Calendar[];
  /** Null until the identity is known: editing waits for it. */
  identity: CalendarIdentity | null;
  colour: string;
  onClose(): void;
  onEdit(): void;
  onDone(done: EditorDone): void;
};

const LINK = /(https?:\/\/[^\s<>"]+)/g;

/** The description with its web addresses as buttons that open outside. */
function Linked({ text }: { text: string }) {
  const parts = text.split(LINK);
  return (
    <p className="whitespace-pre-wrap text-sm">
      {parts.map((part, i) =>
        i % 2 === 1 && isWebLink(part) ? (
          <button key={i} type="button" className="text-blue-700 underline dark:text-blue-300" onClick={() => void appCommand("open-link", { url: part })}>
            {part}
          </button>
        ) : (
          part
        ),
      )}
    </p>
  );
}

function longDate(date: Date): string {
  return date.toLocaleDateString(textLocale, { weekday: "long", day: "numeric", month: "long", year: "numeric" });
}

function clock(date: Date): string {
  return date.toLocaleTimeString(textLocale, { hour: "2-digit", minute: "2-digit" });
}

/** The time lines of an occurrence. */
export function timeLines(ev: CalEvent, t: EditorTexts): string[] {
  const occ = occurrenceOf(ev);
  const range = (from: string, to: string) => fillPlaceholders(t.timeRange, { from, to });
  if (occ.allDay) {
    const last = new Date(occ.end.getTime() - 1);
    const first = longDate(occ.start);
    return [longDate(last) === first ? first : range(first, longDate(last)), t.allDay];
  }
  const sameDay = occ.start.toDateString() === new Date(occ.end.getTime() - 1).toDateString();
  if (sameDay) {
    const minutes = Math.round((occ.end.getTime() - occ.start.getTime()) / 60_000);
    return [longDate(occ.start), `${range(clock(occ.start), clock(occ.end))} · ${lengthLabel(minutes, t)}`];
  }
  const short = (d: Date) => d.toLocaleString(textLocale, { weekday: "short", day: "numeric", month: "short", hour: "2-digit", minute: "2-digit" });
  return [range(short(occ.start), short(occ.end))];
}

function Row({ children }: { children: ReactNode }) {
  return <div className="text-sm">{children}</div>;
}

export function EventView({ target, calendars, identity, colour, onClose, onEdit, onDone }: EventViewProps) {
  const t = editorTexts();
  const [ask, confirmDialog] = useConfirm();
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const series = target.event;
  const shown = target.occurrence ?? series;
  const email = identity?.email ?? "";
  const invited = identity !== null && isInvited(series, email);
  const cancelled = shown.status === "cancelled";
  const title = typeof shown.title === "string" ? shown.title : "";
  const calendarIds = series.calendarIds && typeof series.calendarIds === "object" ? Object.keys(series.calendarIds) : [];
  const calendar = calendars.length > 1 ? calendars.find((c) => calendarIds.includes(c.id)) : undefined;
  const preset = repeatFromRule(series.recurrenceRule, new Date()).preset;
  const location = participantEntries({ participants: shown.locations }).map(([, l]) => l.name).find((n) => typeof n === "string") as string | undefined;
  const meeting = meetingUriOf(shown);
  const reminder = reminderMinutes(shown.alerts);
  const organizer = calendarAddress(typeof series.organizerCalendarAddress === "string" ? series.organizerCalendarAddress : "");
  const ownEvent = !invited && series.recurrenceRule == null && target.recurrenceId === undefined;

  const deps = (): SaveDeps => ({
    jmap: (calls) => jmapCall(calls),
    reply: (ev, given) =>
      identity ? sendInvitationReply(ev, given, { id: identity.identityId, email: identity.email, name: identity.name }, identity.sentId, tenantBrandName) : Promise.resolve(t.invite.failed),
  });

  const answer = async (given: Answer) => {
    if (!identity || given === ownStatus(series, email)) return;
    setBusy(true);
    setError(null);
    let failed: string | null;
    try {
      failed = await saveInvitation(series, { reminder: null, reminderTouched: false }, given, identity, t, deps());
    } catch (e) {
      failed = e instanceof Error && e.message ? e.message : t.invite.failed;
    }
    setBusy(false);
    if (failed) setError(failed);
    else onDone({ notice: t.invite.sent[given], cursor: null });
  };

  const remove = async () => {
    if (!identity) return;
    if (!(await ask({ title: t.confirmDelete.title, text: fillPlaceholders(t.confirmDelete.text, { title }), action: t.confirmDelete.action }))) return;
    setBusy(true);
    setError(null);
    const outcome = await deleteEvent(target, "series", identity, t, deps());
    setBusy(false);
    if (outcome.ok) onDone({ notice: outcome.notice, cursor: null });
    else setError(outcome.error);
  };

  const footer = (
    <div className="flex w-full flex-wrap items-center gap-2">
      {ownEvent ? (
        <Button type="button" variant="destructive" disabled={busy || !identity} onClick={() => void remove()}>
          {t.delete}
        </Button>
      ) : null}
      <span className="flex-1" />
      <Button type="button" variant="secondary" disabled={busy || !identity} onClick={onEdit} data-qm-event-edit="">
        {invited ? t.details : t.edit}
      </Button>
    </div>
  );

  return (
    <Dialog open onClose={onClose} title={title} footer={footer} mark="data-qm-event-view">
      <div className="flex flex-col gap-2">
        <span aria-hidden className="h-1 w-12 rounded" style={{ background: colour }} />
        {cancelled ? <p className="text-sm font-semibold text-red-700 line-through dark:text-red-400">{title}</p> : null}
        {calendar ? <Row>{calendarName(calendar, calendarTexts().defaultCalendar)}</Row> : null}
        {cancelled ? <Row>{t.form.cancelledHint}</Row> : null}
        {timeLines(shown, t).map((line) => (
          <Row key={line}>{line}</Row>
        ))}
        {preset !== "none" ? <Row>{t.repeat[preset]}</Row> : null}
        {location ? <Row>{location}</Row> : null}
        {typeof shown.description === "string" && shown.description.trim() ? <Linked text={shown.description} /> : null}
        {meeting && isWebLink(meeting) ? (
          <Button type="button" variant="secondary" onClick={() => void appCommand("open-link", { url: meeting })}>
            {t.form.meetingJoin}
          </Button>
        ) : null}
        {reminder !== null ? <Row>{`${t.form.reminder}: ${reminderLabel(reminder, t)}`}</Row> : null}
        {participantEntries(shown).length > 0 ? (
          <ul className="text-sm" aria-label={t.form.guests}>
            {participantEntries(shown).map(([key, p]) => {
              const address = calendarAddress(typeof p.calendarAddress === "string" ? p.calendarAddress : "");
              const status = p.participationStatus;
              const said = status === "accepted" || status === "tentative" || status === "declined" ? t.status[status] : t.status["needs-action"];
              return (
                <li key={key}>
                  {(typeof p.name === "string" && p.name.trim()) || address} – {said}
                  {address !== "" && address === organizer ? ` (${t.form.organizer})` : ""}
                </li>
              );
            })}
          </ul>
        ) : null}
        {invited && !cancelled ? (
          <>
            <Row>{fillPlaceholders(t.invite.organizer, { name: organizerName(series) })}</Row>
            <div className="flex flex-wrap gap-2">
              {(["accepted", "tentative", "declined"] as const).map((a) => (
                <Button key={a} type="button" variant={ownStatus(series, email) === a ? "primary" : "secondary"} disabled={busy} onClick={() => void answer(a)}>
                  {t.answers[a]}
                </Button>
              ))}
            </div>
          </>
        ) : null}
        {error ? (
          <p role="alert" className="rounded bg-red-50 px-2 py-1 text-sm text-red-800 dark:bg-red-950 dark:text-red-200">
            {error}
          </p>
        ) : null}
      </div>
      {confirmDialog}
    </Dialog>
  );
}

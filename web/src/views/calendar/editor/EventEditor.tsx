// The event editor: a dialog that creates and changes events, one occurrence
// or the whole series, guests with their invitations, reminder, repeat rule,
// room and online meeting, and shows the guests' availability. For an
// invitation only the user's answer and reminder can change.

import { useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { Button } from "../../../components/ui/button";
import { useConfirm } from "../../../components/ui/confirm";
import { Dialog } from "../../../components/ui/dialog";
import { addressSuggestions, type AddressSuggestion } from "../../../lib/address-suggestions";
import { getForAnswer, jmapCall } from "../../../lib/api";
import { appCommand } from "../../../lib/commands";
import { tenantBrandName, useFeatures } from "../../../lib/contexts";
import { usePrefs } from "../../../lib/prefs";
import { fillPlaceholders } from "../../../lib/texts/texts";
import { calendarAddress } from "../../mail/answers/answer-mail";
import { sendInvitationReply } from "../../mail/answers/receipts";
import { RecipientField } from "../../compose/RecipientField";
import { calendarName, defaultCalendar, type Calendar, type CalendarIdentity } from "../data-logic";
import { calendarTexts } from "../texts";
import { AvailabilityStrip } from "./AvailabilityStrip";
import { availabilityPeople, type Span } from "./availability-logic";
import {
  chooseRoom,
  editForm,
  editorHints,
  endTimeChoices,
  formEnd,
  formStart,
  initialScope,
  isInvited,
  isWebLink,
  MEETINGS,
  meetingOf,
  minutesOf,
  newForm,
  offersScopes,
  organizerName,
  PRESETS,
  reminderChoices,
  reminderLabel,
  roomOf,
  roomsOf,
  timeChoices,
  timeOfMinutes,
  addDayKey,
  withStart,
  type EditorTarget,
  type EventForm,
  type Room,
  type Scope,
} from "./form-logic";
import { deleteEvent, deletesSeries, ownStatus, saveEvent, type SaveDeps, type Status } from "./save-logic";
import { editorTexts } from "./texts";

export type EditorDone = { notice: string; cursor: Date | null };

export type EventEditorProps = {
  target: EditorTarget;
  calendars: readonly Calendar[];
  identity: CalendarIdentity;
  /** Closes the dialog without a change. */
  onClose(): void;
  /** After a save or delete: the notice and the day to move the cursor to. */
  onDone(done: EditorDone): void;
};

const FIELD = "w-full rounded border border-slate-300 bg-white px-2 py-1 text-sm disabled:opacity-60 dark:border-slate-600 dark:bg-slate-800";

function Field({ label, children }: { label: string; children: ReactNode }) {
  return (
    <label className="flex flex-col gap-1 text-sm">
      <span className="text-slate-600 dark:text-slate-300">{label}</span>
      {children}
    </label>
  );
}

function buildForm(target: EditorTarget, scope: Scope, defaultId: string, email: string, prefs: ReturnType<typeof usePrefs>): EventForm {
  return target.kind === "new" ? newForm(target, defaultId, prefs) : editForm(target, scope, defaultId, email);
}

export function EventEditor({ target, calendars, identity, onClose, onDone }: EventEditorProps) {
  const t = editorTexts();
  const prefs = usePrefs();
  const features = useFeatures();
  const [ask, confirmDialog] = useConfirm();
  const email = identity.email;
  const defaultId = defaultCalendar(calendars)?.id ?? "";
  const stored = target.kind === "edit" ? target.event : null;
  const invited = stored !== null && isInvited(stored, email);
  const [scope, setScope] = useState<Scope>(() => initialScope(target, email));
  const [shown, setShown] = useState<EventForm>(() => buildForm(target, scope, defaultId, email, prefs));
  const [form, setForm] = useState<EventForm>(shown);
  const [answer, setAnswer] = useState<Status>(() => (stored ? ownStatus(stored, email) : "needs-action"));
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [rooms, setRooms] = useState<Room[]>([]);
  const [suggestions, setSuggestions] = useState<AddressSuggestion[]>([]);
  const now = useRef(new Date());

  useEffect(() => {
    let live = true;
    getForAnswer("/api/directory").then(({ ok, answer: list }) => live && setRooms(ok ? roomsOf(list) : []));
    addressSuggestions(Date.now(), identity.sentId || null).then((list) => live && setSuggestions(list), () => undefined);
    return () => {
      live = false;
    };
  }, [identity.sentId]);

  const change = (patch: Partial<EventForm>) => setForm((f) => ({ ...f, ...patch }));
  const switchScope = (next: Scope) => {
    const rebuilt = buildForm(target, next, defaultId, email, prefs);
    setScope(next);
    setShown(rebuilt);
    setForm(rebuilt);
    setError(null);
  };

  const deps: SaveDeps = {
    jmap: (calls) => jmapCall(calls),
    reply: (ev, given) =>
      sendInvitationReply(ev, given, { id: identity.identityId, email: identity.email, name: identity.name }, identity.sentId, tenantBrandName),
  };

  const run = async (work: () => ReturnType<typeof saveEvent>) => {
    setBusy(true);
    setError(null);
    const outcome = await work();
    setBusy(false);
    if (outcome.ok) onDone({ notice: outcome.notice, cursor: outcome.cursor });
    else setError(outcome.error);
  };

  const save = () => void run(() => saveEvent({ target, scope, form, shown, identity, prefs, texts: t, answer }, deps));

  const remove = async () => {
    if (target.kind !== "edit") return;
    const question = deletesSeries(target, scope, email) ? t.confirmDeleteSeries : t.confirmDelete;
    const title = form.title.trim() || String(target.event.title ?? "");
    if (!(await ask({ title: question.title, text: fillPlaceholders(question.text, { title }), action: question.action }))) return;
    await run(() => deleteEvent(target, scope, identity, t, deps));
  };

  const hints = editorHints(target, scope, form, email, now.current);
  const hintText: Record<string, string> = {
    invited: fillPlaceholders(t.form.invitedHint, { name: stored ? organizerName(stored) : "" }),
    detach: t.form.detachHint,
    series: t.form.seriesHint,
    past: t.form.pastHint,
  };
  const locked = invited || busy;
  const room = roomOf(form, rooms);
  const repeatChoices = form.repeat.preset === "custom" ? [...PRESETS, "custom" as const] : PRESETS;
  const plainRepeat = form.repeat.preset !== "none" && form.repeat.preset !== "custom";
  const newJitsi = form.meeting === "jitsi" && !(meetingOf(stored) === "jitsi" && form.meetingUri);
  const cancelled = stored?.status === "cancelled";

  const names = useMemo(() => {
    const map = new Map<string, string>([[calendarAddress(email), identity.name || email]]);
    for (const g of form.guests) map.set(calendarAddress(g.email), g.name || g.email);
    return map;
  }, [email, identity.name, form.guests]);
  const people = availabilityPeople(email, form.guests);
  const showAvailability = features.availability && !form.allDay && !invited && form.guests.length > 0;
  const startMinutes = minutesOf(form.startTime);
  const span: Span = { start: startMinutes, end: startMinutes + Math.round((formEnd(form).getTime() - formStart(form).getTime()) / 60_000) };
  const moveSpan = (next: Span) => {
    const endDay = addDayKey(form.startDay, Math.floor(next.end / 1440));
    change({ startTime: timeOfMinutes(next.start), endDay, endTime: timeOfMinutes(next.end) });
  };

  const footer = (
    <div className="flex w-full flex-wrap items-center gap-2">
      {target.kind === "edit" ? (
        <Button type="button" variant="destructive" disabled={busy} onClick={() => void remove()} data-qm-event-delete="">
          {invited && cancelled ? t.removeFromCalendar : t.delete}
        </Button>
      ) : null}
      <span className="flex-1" />
      <Button type="button" variant="secondary" disabled={busy} onClick={onClose}>
        {t.cancel}
      </Button>
      <Button type="submit" form="qm-event-form" disabled={busy} data-qm-event-save="">
        {t.save}
      </Button>
    </div>
  );

  return (
    <Dialog open onClose={() => !busy && onClose()} title={target.kind === "new" ? t.newEvent : t.editEvent} footer={footer} wide mark="data-qm-event-editor">
      <form
        id="qm-event-form"
        className="flex flex-col gap-3"
        onSubmit={(e) => {
          e.preventDefault();
          if (!busy) save();
        }}
      >
        {offersScopes(target, email) ? (
          <div role="tablist" className="flex gap-1">
            {(["occurrence", "series"] as const).map((s) => (
              <button
                key={s}
                type="button"
                role="tab"
                aria-selected={scope === s}
                disabled={busy}
                className={"rounded px-3 py-1 text-sm " + (scope === s ? "bg-blue-600 text-white" : "bg-slate-100 dark:bg-slate-800")}
                onClick={() => scope !== s && switchScope(s)}
              >
                {t.scope[s]}
              </button>
            ))}
          </div>
        ) : null}
        {hints.map((h) => (
          <p key={h} data-qm-event-hint={h} className="rounded bg-amber-50 px-2 py-1 text-sm text-amber-900 dark:bg-amber-950 dark:text-amber-200">
            {hintText[h]}
          </p>
        ))}
        {cancelled ? <p className="text-sm text-red-700 dark:text-red-400">{t.form.cancelledHint}</p> : null}
        {error ? (
          <p role="alert" className="rounded bg-red-50 px-2 py-1 text-sm text-red-800 dark:bg-red-950 dark:text-red-200">
            {error}
          </p>
        ) : null}
        <Field label={t.form.title}>
          <input className={FIELD} value={form.title} disabled={locked} onChange={(e) => change({ title: e.target.value })} />
        </Field>
        {invited ? (
          <Field label={t.form.answer}>
            <select className={FIELD} value={answer} disabled={busy} onChange={(e) => setAnswer(e.target.value as Status)}>
              {answer === "needs-action" ? <option value="needs-action">{t.status["needs-action"]}</option> : null}
              {(["accepted", "tentative", "declined"] as const).map((a) => (
                <option key={a} value={a}>
                  {t.answers[a]}
                </option>
              ))}
            </select>
          </Field>
        ) : null}
        <label className="flex items-center gap-2 text-sm">
          <input type="checkbox" checked={form.allDay} disabled={locked} onChange={(e) => change({ allDay: e.target.checked })} />
          {t.form.allDay}
        </label>
        <div className="grid grid-cols-2 gap-2">
          <Field label={t.form.start}>
            <div className="flex gap-1">
              <input type="date" className={FIELD} value={form.startDay} disabled={locked} onChange={(e) => e.target.value && setForm((f) => withStart(f, e.target.value, f.startTime))} />
              {!form.allDay ? (
                <select className={FIELD} aria-label={t.form.startTime} value={form.startTime} disabled={locked} onChange={(e) => setForm((f) => withStart(f, f.startDay, e.target.value))}>
                  {timeChoices(form.startTime).map((time) => (
                    <option key={time}>{time}</option>
                  ))}
                </select>
              ) : null}
            </div>
          </Field>
          <Field label={t.form.end}>
            <div className="flex gap-1">
              <input type="date" className={FIELD} value={form.endDay} disabled={locked} onChange={(e) => e.target.value && change({ endDay: e.target.value })} />
              {!form.allDay ? (
                <select className={FIELD} aria-label={t.form.endTime} value={form.endTime} disabled={locked} onChange={(e) => change({ endTime: e.target.value })}>
                  {endTimeChoices(form, t).map(({ time, hint }) => (
                    <option key={time} value={time}>
                      {hint ? `${time} (${hint})` : time}
                    </option>
                  ))}
                </select>
              ) : null}
            </div>
          </Field>
        </div>
        <Field label={t.form.location}>
          <input className={FIELD} value={form.location} disabled={locked} onChange={(e) => change({ location: e.target.value })} />
        </Field>
        {rooms.length > 0 ? (
          <Field label={t.form.room}>
            <select className={FIELD} value={room?.email ?? ""} disabled={locked} onChange={(e) => setForm((f) => chooseRoom(f, rooms, rooms.find((r) => r.email === e.target.value) ?? null))}>
              <option value="">{t.form.noRoom}</option>
              {rooms.map((r) => (
                <option key={r.email} value={r.email}>
                  {r.name}
                </option>
              ))}
            </select>
          </Field>
        ) : null}
        {calendars.length > 1 ? (
          <Field label={t.form.calendar}>
            <select className={FIELD} value={form.calendarId} disabled={locked} onChange={(e) => change({ calendarId: e.target.value })}>
              {calendars.map((c) => (
                <option key={c.id} value={c.id}>
                  {calendarName(c, calendarTexts().defaultCalendar)}
                </option>
              ))}
            </select>
          </Field>
        ) : null}
        {scope === "series" ? (
          <div className="grid grid-cols-2 gap-2">
            <Field label={t.form.repeat}>
              <select className={FIELD} value={form.repeat.preset} disabled={locked} onChange={(e) => change({ repeat: { ...form.repeat, preset: e.target.value as EventForm["repeat"]["preset"] } })}>
                {repeatChoices.map((p) => (
                  <option key={p} value={p}>
                    {t.repeat[p]}
                  </option>
                ))}
              </select>
            </Field>
            {plainRepeat ? (
              <Field label={t.form.repeatEnd}>
                <div className="flex items-center gap-1">
                  <select className={FIELD} value={form.repeat.end} disabled={locked} onChange={(e) => change({ repeat: { ...form.repeat, end: e.target.value as EventForm["repeat"]["end"] } })}>
                    {(["never", "until", "count"] as const).map((end) => (
                      <option key={end} value={end}>
                        {t.repeatEnd[end]}
                      </option>
                    ))}
                  </select>
                  {form.repeat.end === "until" ? (
                    <input type="date" aria-label={t.form.repeatUntil} className={FIELD} value={form.repeat.until} disabled={locked} onChange={(e) => change({ repeat: { ...form.repeat, until: e.target.value } })} />
                  ) : null}
                  {form.repeat.end === "count" ? (
                    <>
                      <input type="number" min={1} max={999} aria-label={t.form.repeatCount} className={FIELD} value={form.repeat.count} disabled={locked} onChange={(e) => change({ repeat: { ...form.repeat, count: e.target.valueAsNumber } })} />
                      <span className="text-sm">{t.form.repeatCount}</span>
                    </>
                  ) : null}
                </div>
              </Field>
            ) : null}
          </div>
        ) : null}
        <Field label={t.form.reminder}>
          <select className={FIELD} value={form.reminder === null ? "" : String(form.reminder)} disabled={busy} onChange={(e) => change({ reminder: e.target.value === "" ? null : Number(e.target.value), reminderTouched: true })}>
            {reminderChoices(form.reminder).map((m) => (
              <option key={String(m)} value={m === null ? "" : String(m)}>
                {reminderLabel(m, t)}
              </option>
            ))}
          </select>
        </Field>
        {invited ? null : (
          <div className="rounded border border-slate-300 dark:border-slate-600" data-qm-event-guests="">
            <RecipientField label={t.form.guests} value={form.guests} onChange={(guests) => change({ guests })} suggestions={suggestions} />
          </div>
        )}
        {showAvailability ? (
          <AvailabilityStrip people={people} names={names} day={form.startDay} span={span} workStart={prefs.workStart} workEnd={prefs.workEnd} texts={t} onChange={moveSpan} />
        ) : null}
        <Field label={t.form.meeting}>
          <select className={FIELD} value={form.meeting} disabled={locked} onChange={(e) => change({ meeting: e.target.value as EventForm["meeting"] })}>
            {MEETINGS.map((m) => (
              <option key={m} value={m}>
                {t.meetings[m]}
              </option>
            ))}
          </select>
        </Field>
        {newJitsi ? <p className="text-sm text-slate-600 dark:text-slate-300">{t.form.meetingNewJitsi}</p> : null}
        {form.meeting !== "none" && form.meetingUri && isWebLink(form.meetingUri) ? (
          <Button type="button" variant="secondary" onClick={() => void appCommand("open-link", { url: form.meetingUri })}>
            {t.form.meetingJoin}
          </Button>
        ) : null}
        <Field label={t.form.description}>
          <textarea className={FIELD} rows={4} value={form.description} disabled={locked} onChange={(e) => change({ description: e.target.value })} />
        </Field>
      </form>
      {confirmDialog}
    </Dialog>
  );
}

// Files opened on the desktop that do not get a window of their own: a mail
// file the desktop program read itself (a .msg, or an .eml that could not be
// opened in a window) and calendar files. Both can be kept: the mail in the
// inbox with its trust headers neutralised, the event in the calendar
// without sending invitations.

import { useEffect, useState } from "react";
import { Button } from "../../../components/ui/button";
import { Dialog } from "../../../components/ui/dialog";
import { Spinner } from "../../../components/ui/notice";
import { bytesFromBase64, downloadFile, jmapCall, uploadBlob } from "../../../lib/api";
import type { AppEvent } from "../../../lib/model";
import { useTexts } from "../../../lib/texts/provider";
import { MailFrame, usePageDark } from "../../../mail-html";
import { eventTimeRange } from "../answers/event-time";
import { useMailTexts } from "../texts";
import { keepInInbox } from "./keep";
import { LinkQuestion } from "./LinkQuestion";
import {
  calendarListCalls,
  calendarParseCalls,
  defaultCalendarId,
  enterCalls,
  fileAttachments,
  inboxCalls,
  messageFacts,
  parsedEvent,
  type FileMessage,
} from "./opened-logic";
import { useOpenedTexts } from "./texts";

type Props = {
  event: AppEvent;
  onClose: () => void;
  /** A notice that outlives the dialog. */
  onNotice: (text: string) => void;
};

function fileName(event: AppEvent): string {
  return typeof event.name === "string" ? event.name : "";
}

export default function OpenedFileDialog(props: Props) {
  return props.event.kind === "calendar" ? <CalendarFileDialog {...props} /> : <MessageFileDialog {...props} />;
}

async function keepMail(raw: string, name: string): Promise<string | null> {
  const boxes = await jmapCall(inboxCalls(), null);
  const list = boxes.get("b")?.args.list;
  const inbox = Array.isArray(list) ? (list as { id?: unknown; role?: unknown }[]).find((b) => b.role === "inbox") : undefined;
  if (!inbox || typeof inbox.id !== "string") return null;
  return keepInInbox(bytesFromBase64(raw), name || "mail.eml", inbox.id);
}

function MessageFileDialog({ event, onClose, onNotice }: Props) {
  const message = (event.message && typeof event.message === "object" ? event.message : {}) as FileMessage;
  const { m } = useTexts();
  const o = useOpenedTexts();
  const t = useMailTexts();
  const facts = messageFacts(message, o);
  const attachments = fileAttachments(message, o);
  const dark = usePageDark();
  const [light, setLight] = useState(false);
  const [busy, setBusy] = useState(false);
  const [failed, setFailed] = useState(false);
  const [askedLink, setAskedLink] = useState<string | null>(null);
  const raw = typeof message.raw === "string" ? message.raw : null;

  const keep = async () => {
    if (raw === null) return;
    setBusy(true);
    setFailed(false);
    const id = await keepMail(raw, fileName(event)).catch(() => null);
    setBusy(false);
    if (id === null) {
      setFailed(true);
      return;
    }
    onNotice(o.kept);
    onClose();
  };

  return (
    <>
      <Dialog
        open
        onClose={onClose}
        title={facts.title}
        wide="xl"
        mark="data-qm-opened-file"
        footer={
          <>
            {dark ? (
              <Button variant="secondary" onClick={() => setLight((v) => !v)}>
                {light ? t.pane.actions.dark : t.pane.actions.light}
              </Button>
            ) : null}
            {raw !== null ? (
              <Button variant="secondary" data-qm-file-keep="" disabled={busy} onClick={() => void keep()}>
                {o.keep}
              </Button>
            ) : null}
            <Button onClick={onClose}>{m.common.close}</Button>
          </>
        }
      >
        <dl className="grid grid-cols-[auto_1fr] gap-x-3 gap-y-1 text-sm">
          {facts.rows.map(([label, value]) => (
            <div key={label} className="contents">
              <dt className="text-slate-500 dark:text-slate-400">{label}</dt>
              <dd data-qm-file-fact={label}>{value}</dd>
            </div>
          ))}
        </dl>
        {attachments.length > 0 ? (
          <div className="mt-3 flex flex-wrap gap-2">
            {attachments.map((a, i) => (
              <Button key={`${i}-${a.name}`} variant="secondary" data-qm-file-attachment={a.name} onClick={() => downloadFile(a.name, a.base64)}>
                {a.name}
              </Button>
            ))}
          </div>
        ) : null}
        {failed ? (
          <p role="alert" className="mt-3 text-sm text-red-700 dark:text-red-400">
            {o.notKept}
          </p>
        ) : null}
        <div className="mt-3 h-[55vh] overflow-hidden rounded border border-slate-200 dark:border-slate-700">
          <MailFrame
            html={typeof message.html === "string" ? message.html : null}
            text={typeof message.text === "string" ? message.text : ""}
            sender={null}
            untrusted
            light={light}
            onLink={setAskedLink}
            className="h-full"
          />
        </div>
      </Dialog>
      {askedLink !== null ? <LinkQuestion url={askedLink} onClose={() => setAskedLink(null)} /> : null}
    </>
  );
}

type Parsed = { state: "loading" } | { state: "failed" } | { state: "ready"; event: Record<string, unknown> };

async function parseCalendar(text: string, name: string): Promise<Record<string, unknown> | null> {
  const uploaded = await uploadBlob(new File([text], name || "event.ics", { type: "text/calendar" }));
  const result = await jmapCall(calendarParseCalls(uploaded.blobId), null);
  return parsedEvent(result.get("p")?.args);
}

async function enterEvent(event: Record<string, unknown>): Promise<boolean> {
  const calendars = await jmapCall(calendarListCalls(), null);
  const calendarId = defaultCalendarId(calendars.get("c")?.args.list);
  if (calendarId === null) return false;
  const result = await jmapCall(enterCalls(event, calendarId), null);
  const created = result.get("s")?.args.created as Record<string, unknown> | undefined;
  return !!created?.e;
}

function CalendarFileDialog({ event, onClose, onNotice }: Props) {
  const { m } = useTexts();
  const t = useOpenedTexts();
  const name = fileName(event);
  const text = typeof event.text === "string" ? event.text : "";
  const [parsed, setParsed] = useState<Parsed>({ state: "loading" });
  const [busy, setBusy] = useState(false);
  const [failed, setFailed] = useState(false);

  useEffect(() => {
    let current = true;
    parseCalendar(text, name).then(
      (found) => current && setParsed(found ? { state: "ready", event: found } : { state: "failed" }),
      () => current && setParsed({ state: "failed" }),
    );
    return () => {
      current = false;
    };
  }, [text, name]);

  const ready = parsed.state === "ready" ? parsed.event : null;
  const title = ready && typeof ready.title === "string" && ready.title.trim() ? ready.title : name;
  const when = ready ? eventTimeRange(ready) : null;

  const enter = async () => {
    if (!ready) return;
    setBusy(true);
    setFailed(false);
    const done = await enterEvent(ready).catch(() => false);
    setBusy(false);
    if (!done) {
      setFailed(true);
      return;
    }
    onNotice(t.entered);
    onClose();
  };

  return (
    <Dialog
      open
      onClose={onClose}
      title={title}
      mark="data-qm-opened-calendar"
      footer={
        <>
          <Button variant="secondary" onClick={onClose}>{m.common.close}</Button>
          <Button data-qm-calendar-enter="" disabled={!ready || when === null || busy} onClick={() => void enter()}>
            {t.enter}
          </Button>
        </>
      }
    >
      {parsed.state === "loading" ? (
        <div className="flex justify-center py-6">
          <Spinner label={m.common.loading} />
        </div>
      ) : (
        <p data-qm-calendar-when="" className="text-sm">
          {parsed.state === "failed" || when === null ? t.unreadable : when}
        </p>
      )}
      {failed ? (
        <p role="alert" className="mt-3 text-sm text-red-700 dark:text-red-400">
          {t.notEntered}
        </p>
      ) : null}
    </Dialog>
  );
}

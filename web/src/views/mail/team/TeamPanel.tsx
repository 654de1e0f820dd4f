// The team panel under a mail of a shared mailbox: who it is assigned to,
// whether it is done, who answers right now, and the team's internal notes.

import { useCallback, useEffect, useState } from "react";
import { Button } from "../../../components/ui/button";
import { jmapCall, jmapErrorText } from "../../../lib/api";
import { fillPlaceholders, textLocale } from "../../../lib/texts/texts";
import { useTeamTexts } from "./texts";
import {
  assignmentText,
  assignPatch,
  assignees,
  createBoxCall,
  createdId,
  createNoteCall,
  DONE,
  foundBox,
  keywordCall,
  NOTE_MAX,
  notesBoxCall,
  notesCalls,
  patchedKeywords,
  typingOthers,
  wasUpdated,
  type Me,
  type Note,
} from "./team-logic";

type TeamMail = { id: string; keywords?: Record<string, boolean> | null };

type Props = {
  mail: TeamMail;
  account: string;
  user: string;
  me: Me;
  /** The mail's keywords after a change went through. */
  onKeywords: (keywords: Record<string, boolean>) => void;
};

function shortDateTime(iso: string): string {
  return new Date(iso).toLocaleString(textLocale, { dateStyle: "short", timeStyle: "short" });
}

export function TeamPanel({ mail, account, user, me, onKeywords }: Props) {
  const t = useTeamTexts();
  const [notes, setNotes] = useState<Note[]>([]);
  const [draft, setDraft] = useState("");
  const [busy, setBusy] = useState(false);
  const [problem, setProblem] = useState<string | null>(null);
  const keywords = mail.keywords ?? {};
  const mine = assignees(keywords).includes(user.trim().toLowerCase());
  const done = !!keywords[DONE];
  const typing = typingOthers(keywords, user, Date.now());

  const loadNotes = useCallback(async () => {
    const box = foundBox(await jmapCall([notesBoxCall()], account));
    if (!box) return [];
    const list = (await jmapCall(notesCalls(box, mail.id), account)).get("g")?.args.list;
    return Array.isArray(list) ? (list as Note[]) : [];
  }, [account, mail.id]);

  useEffect(() => {
    let alive = true;
    loadNotes().then(
      (found) => alive && setNotes(found),
      () => undefined,
    );
    return () => {
      alive = false;
    };
  }, [loadNotes]);

  const update = async (patch: Record<string, true | null>) => {
    setProblem(null);
    setBusy(true);
    try {
      const results = await jmapCall([keywordCall(mail.id, patch)], account);
      if (wasUpdated(results, mail.id)) onKeywords(patchedKeywords(keywords, patch));
      else setProblem(t.failed);
    } catch {
      setProblem(t.failed);
    } finally {
      setBusy(false);
    }
  };

  const addNote = async () => {
    const text = draft.trim();
    if (!text) return;
    setProblem(null);
    setBusy(true);
    try {
      let box = foundBox(await jmapCall([notesBoxCall()], account));
      if (!box) {
        const made = createdId(await jmapCall([createBoxCall()], account), "m");
        if (!("id" in made)) return setProblem(jmapErrorText(made.error, t.failed));
        box = made.id;
      }
      const note = createdId(await jmapCall([createNoteCall(box, mail.id, me, text)], account), "c");
      if (!("id" in note)) return setProblem(jmapErrorText(note.error, t.failed));
      setDraft("");
      setNotes(await loadNotes());
    } catch {
      setProblem(t.failed);
    } finally {
      setBusy(false);
    }
  };

  return (
    <section aria-label={t.panel} data-qm-team-panel="" className="my-1 space-y-2 rounded-md border border-slate-200 px-3 py-2 text-sm dark:border-slate-700">
      <h2 className="font-semibold">{t.panel}</h2>
      <div className="flex flex-wrap items-center gap-2">
        <span data-qm-team-state="" className="flex-1">{assignmentText(keywords, user, t)}</span>
        {!mine ? (
          <Button variant="secondary" disabled={busy} data-qm-team-assign="" onClick={() => void update(assignPatch(keywords, user))}>
            {t.assignToMe}
          </Button>
        ) : null}
        <Button variant="secondary" disabled={busy} data-qm-team-done={done ? "on" : "off"} onClick={() => void update({ [`keywords/${DONE}`]: done ? null : true })}>
          {done ? t.reopen : t.done}
        </Button>
      </div>
      {typing.length > 0 ? <p data-qm-team-typing="">{fillPlaceholders(t.typing, { names: typing.join(", ") })}</p> : null}
      {notes.length > 0 ? (
        <ul data-qm-team-notes="" className="space-y-1">
          {notes.map((n) => (
            <li key={n.id} data-qm-team-note={n.id} className="rounded bg-slate-50 px-2 py-1 dark:bg-slate-900">
              <span className="font-medium">{n.from?.[0]?.name?.trim() || n.from?.[0]?.email || ""}</span>{" "}
              <time dateTime={n.receivedAt} className="text-xs text-slate-600 dark:text-slate-400">{shortDateTime(n.receivedAt)}</time>
              <p>{n.preview ?? ""}</p>
            </li>
          ))}
        </ul>
      ) : null}
      <div className="flex items-end gap-2">
        <textarea
          aria-label={t.note}
          placeholder={t.note}
          data-qm-team-note-field=""
          maxLength={NOTE_MAX}
          rows={2}
          value={draft}
          onChange={(e) => setDraft(e.target.value)}
          className="min-w-0 flex-1 rounded border border-slate-300 px-2 py-1 dark:border-slate-600 dark:bg-slate-800"
        />
        <Button variant="secondary" disabled={busy || draft.trim() === ""} data-qm-team-note-add="" onClick={() => void addNote()}>
          {t.addNote}
        </Button>
      </div>
      {problem ? <p role="alert" data-qm-team-problem="" className="text-red-700 dark:text-red-300">{problem}</p> : null}
    </section>
  );
}

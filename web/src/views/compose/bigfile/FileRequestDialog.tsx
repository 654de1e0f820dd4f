// "Unterlagen anfordern": a file request from a template; recipients upload
// documents through a personal link. The block for the mail comes back to
// the composer.

import { useEffect, useState } from "react";
import { Dialog } from "../../../components/ui/dialog";
import { workspaceOp, WorkspaceError } from "../../../lib/api";
import { fillPlaceholders, textLocale } from "../../../lib/texts/texts";
import { useComposeTexts } from "../texts";
import { parseRecipients } from "../recipients-logic";
import type { Address } from "../reply-logic";
import { readRequestAnswer, readTemplates, requestBlockHtml, requestBody, requestNotice, requestProblem, templateLang, type RequestTemplate } from "./bigfile-logic";

export type FileRequestResult = { html: string; recipients: Address[]; subject: string; notice: { text: string; tone: "info" | "error" } };

export type FileRequestDialogProps = {
  recipients: Address[];
  subject: string;
  pageLang: string;
  onDone(result: FileRequestResult): void;
  onClose(): void;
};

function today(): string {
  const d = new Date();
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, "0")}-${String(d.getDate()).padStart(2, "0")}`;
}

export default function FileRequestDialog({ recipients, subject, pageLang, onDone, onClose }: FileRequestDialogProps) {
  const t = useComposeTexts();
  const b = t.bigfile;
  const [templates, setTemplates] = useState<RequestTemplate[] | null>(null);
  const [templateId, setTemplateId] = useState<string | null>(null);
  const [to, setTo] = useState(recipients.map((r) => r.email).join(", "));
  const [title, setTitle] = useState(subject);
  const [due, setDue] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    let alive = true;
    workspaceOp("files.requestTemplates", { lang: templateLang(pageLang) })
      .then((answer) => readTemplates(answer))
      .catch(() => [])
      .then((list) => {
        if (!alive) return;
        setTemplates(list);
        setTemplateId(list[0]?.id ?? null);
      });
    return () => {
      alive = false;
    };
  }, [pageLang]);

  const people = parseRecipients(to);
  const addresses = people.map((p) => p.email);
  const problem = requestProblem({ templateId, recipients: addresses, subject: title, dueDate: due, today: today() }, t);

  const create = async () => {
    if (problem || !templateId) return;
    setBusy(true);
    setError(null);
    try {
      const answer = readRequestAnswer(await workspaceOp("files.request", requestBody({ templateId, subject: title, recipients: addresses, dueDate: due })));
      onDone({
        html: requestBlockHtml(answer, due, (d) => d.toLocaleDateString(textLocale), t),
        recipients: people,
        subject: title.trim(),
        notice: requestNotice(answer, t),
      });
    } catch (e) {
      setError(e instanceof WorkspaceError && e.code === "quota_exceeded" ? b.quota : b.requestFailed);
    } finally {
      setBusy(false);
    }
  };

  return (
    <Dialog
      open
      onClose={onClose}
      title={b.requestFiles}
      description={b.requestHint}
      mark="data-qm-file-request-dialog"
      footer={
        <>
          <button type="button" className="rounded px-3 py-1 hover:bg-slate-100 dark:hover:bg-slate-800" onClick={onClose}>
            {t.composer.cancel}
          </button>
          <button type="button" className="rounded bg-blue-700 px-3 py-1 text-white disabled:opacity-50" disabled={problem !== null || busy} title={problem ?? undefined} onClick={() => void create()}>
            {b.createRequest}
          </button>
        </>
      }
    >
      <div className="flex flex-col gap-2 text-sm">
        <label className="block">
          {b.recipient} <input className="w-full border px-1" value={to} onChange={(e) => setTo(e.target.value)} />
        </label>
        {people.length > 1 && <p className="text-xs text-slate-600 dark:text-slate-400">{fillPlaceholders(b.eachInvited, { n: people.length })}</p>}
        <label className="block">
          {b.subject} <input className="w-full border px-1" maxLength={500} value={title} onChange={(e) => setTitle(e.target.value)} />
        </label>
        {templates === null ? (
          <p>…</p>
        ) : templates.length === 0 ? (
          <p>{b.noRequestTemplate}</p>
        ) : (
          <label className="block">
            {b.template}{" "}
            <select value={templateId ?? ""} onChange={(e) => setTemplateId(e.target.value)}>
              {templates.map((template) => (
                <option key={template.id} value={template.id}>
                  {template.name}
                </option>
              ))}
            </select>
          </label>
        )}
        <label className="block">
          {b.due} <input type="date" min={today()} value={due} onChange={(e) => setDue(e.target.value)} />
        </label>
        {error && (
          <p role="alert" className="text-red-700 dark:text-red-300">
            {error}
          </p>
        )}
      </div>
    </Dialog>
  );
}

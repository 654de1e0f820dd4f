// The mailbox import and export dialogs. Both start server jobs that keep
// running when the dialog closes; the dialogs list the jobs and poll them
// while one is active. A PST file goes up in the slices the server plans.

import { useCallback, useEffect, useRef, useState, type KeyboardEvent } from "react";
import { Button } from "../../components/ui/button";
import { Dialog } from "../../components/ui/dialog";
import { workspaceOp } from "../../lib/api";
import { appCommand } from "../../lib/commands";
import { formatLongDate } from "../../lib/texts/format";
import { fillPlaceholders } from "../../lib/texts/texts";
import {
  exportErrorText,
  exportJobLine,
  exportTarget,
  imapBody,
  IMPORT_SOURCES,
  importErrorText,
  importJobLine,
  isActive,
  partButtons,
  POLL_MS,
  readExports,
  readImports,
  sendPstFile,
  sourceLabel,
  tileKeyTarget,
  tileTabStop,
  type ExportJob,
  type ImportJob,
  type ImportSource,
  type SourceKey,
} from "./transfer-logic";
import { useTransferTexts } from "./texts";

/** Loads a job list now and again every 15 seconds while a job is active or a read failed; stops with the dialog. */
function usePolledJobs<T extends { status: string }>(load: () => Promise<T[]>): [T[], () => void] {
  const [jobs, setJobs] = useState<T[]>([]);
  const alive = useRef(true);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const reload = useCallback(() => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = null;
    void load().then(
      (list) => {
        if (!alive.current) return;
        setJobs(list);
        if (list.some((j) => isActive(j.status))) timer.current = setTimeout(reload, POLL_MS);
      },
      // A failed read says nothing about the jobs: the list stays and the next interval asks again.
      () => {
        if (alive.current) timer.current = setTimeout(reload, POLL_MS);
      },
    );
  }, [load]);
  useEffect(() => {
    alive.current = true;
    reload();
    return () => {
      alive.current = false;
      if (timer.current) clearTimeout(timer.current);
    };
  }, [reload]);
  return [jobs, reload];
}

export function ImportDialog({ onClose }: { onClose: () => void }) {
  const texts = useTransferTexts();
  const t = texts.importDialog;
  const [microsoft, setMicrosoft] = useState(false);
  const load = useCallback(async () => {
    const answer = readImports(await workspaceOp("import.list"));
    setMicrosoft(answer.microsoft);
    return answer.jobs;
  }, []);
  const [jobs, reload] = usePolledJobs<ImportJob>(load);
  const [source, setSource] = useState<ImportSource | null>(null);
  const [user, setUser] = useState("");
  const [password, setPassword] = useState("");
  const [host, setHost] = useState("");
  const [busy, setBusy] = useState(false);
  const [progress, setProgress] = useState<number | null>(null);
  const [message, setMessage] = useState<{ text: string; error: boolean } | null>(null);
  const fileInput = useRef<HTMLInputElement>(null);

  const run = async (work: () => Promise<void>) => {
    setBusy(true);
    setMessage(null);
    try {
      await work();
      setMessage({ text: t.started, error: false });
    } catch (error) {
      setMessage({ text: importErrorText(error, texts), error: true });
    } finally {
      setBusy(false);
      setProgress(null);
      reload();
    }
  };

  const startImap = () => {
    const body = source ? imapBody(source, host, user, password) : null;
    if (!body) return;
    void run(async () => {
      await workspaceOp("import.imap", body);
      setPassword("");
    });
  };

  const sendPst = (file: File) => run(() => sendPstFile(file, setProgress));

  const cancel = async (id: string) => {
    try {
      await workspaceOp("import.cancel", { id });
    } catch {
      setMessage({ text: texts.failed, error: true });
    }
    reload();
  };

  const choose = (s: ImportSource) => {
    setSource(s);
    setMessage(null);
  };
  // The tiles are one radio group: one Tab stop, the arrow keys choose the neighbour.
  const tabStop = tileTabStop(source?.key ?? null);
  const moveAmongTiles = (event: KeyboardEvent<HTMLElement>) => {
    const from = (event.target as HTMLElement).getAttribute("data-qm-import-source");
    const to = from ? tileKeyTarget(event.key, from as SourceKey) : null;
    const next = to ? IMPORT_SOURCES.find((s) => s.key === to) : undefined;
    if (!next) return;
    event.preventDefault();
    choose(next);
    event.currentTarget.querySelector<HTMLElement>(`[data-qm-import-source="${next.key}"]`)?.focus();
  };

  const ready = source !== null && imapBody(source, host, user, password) !== null;
  return (
    <Dialog open onClose={onClose} title={t.title} description={t.intro} wide mark="data-qm-import-dialog">
      <div className="flex flex-col gap-4">
        <div role="radiogroup" aria-label={t.sources} className="grid grid-cols-2 gap-2 sm:grid-cols-3" onKeyDown={moveAmongTiles}>
          {IMPORT_SOURCES.map((s) => {
            const label = sourceLabel(s, t);
            return (
              <button
                key={s.key}
                type="button"
                role="radio"
                aria-checked={source?.key === s.key}
                tabIndex={s.key === tabStop ? 0 : -1}
                data-qm-import-source={s.key}
                onClick={() => choose(s)}
                className="flex flex-col rounded border px-3 py-2 text-left aria-checked:border-blue-600 aria-checked:bg-blue-50 dark:aria-checked:bg-slate-800"
              >
                <span className="font-medium">{label.name}</span>
                {label.detail && <span className="text-sm">{label.detail}</span>}
              </button>
            );
          })}
        </div>
        {source?.kind === "imap" && (
          <form
            className="flex flex-col gap-2"
            onSubmit={(e) => {
              e.preventDefault();
              startImap();
            }}
          >
            <label className="flex flex-col">
              {t.address}
              <input type="email" autoComplete="off" value={user} onChange={(e) => setUser(e.target.value)} className="rounded border px-2 py-1" />
            </label>
            <label className="flex flex-col">
              {source.appPassword ? t.appPassword : t.password}
              <input type="password" autoComplete="off" value={password} onChange={(e) => setPassword(e.target.value)} className="rounded border px-2 py-1" />
            </label>
            {source.appPassword && <p className="text-sm">{fillPlaceholders(t.appPasswordHint, { name: source.brand })}</p>}
            {source.key === "other" && (
              <label className="flex flex-col">
                {t.server}
                <input value={host} placeholder="imap.example.com" onChange={(e) => setHost(e.target.value)} className="rounded border px-2 py-1" />
              </label>
            )}
            <Button type="submit" disabled={!ready || busy} className="self-start">
              {t.start}
            </Button>
          </form>
        )}
        {source?.kind === "microsoft" &&
          (microsoft ? (
            <div className="flex flex-col gap-2">
              <p>{t.microsoftReady}</p>
              <Button disabled={busy} className="self-start" onClick={() => void run(async () => void (await workspaceOp("import.microsoft", {})))}>
                {t.start}
              </Button>
            </div>
          ) : (
            <p>{t.microsoftAdmin}</p>
          ))}
        {source?.kind === "file" && (
          <div>
            <input
              ref={fileInput}
              type="file"
              accept=".pst"
              hidden
              data-qm-pst-input=""
              onChange={(e) => {
                const file = e.target.files?.[0];
                e.target.value = "";
                if (file) void sendPst(file);
              }}
            />
            <Button disabled={busy} data-qm-pst-button="" onClick={() => fileInput.current?.click()}>
              {progress !== null ? fillPlaceholders(t.progress, { n: progress }) : t.chooseFile}
            </Button>
          </div>
        )}
        {message && (
          <p role={message.error ? "alert" : "status"} data-qm-import-message="" className={message.error ? "text-red-700" : ""}>
            {message.text}
          </p>
        )}
        {jobs.length > 0 && (
          <section aria-labelledby="qm-import-jobs">
            <h3 id="qm-import-jobs" className="font-semibold">
              {t.jobs}
            </h3>
            <ul className="flex flex-col gap-1">
              {jobs.map((job) => (
                <li key={job.id} data-qm-import-job={job.id} className="flex items-center gap-2">
                  <span className="flex-1">{importJobLine(job, texts)}</span>
                  {isActive(job.status) && (
                    <Button variant="secondary" onClick={() => void cancel(job.id)}>
                      {t.cancel}
                    </Button>
                  )}
                </li>
              ))}
            </ul>
          </section>
        )}
      </div>
    </Dialog>
  );
}

export function ExportDialog({ onClose }: { onClose: () => void }) {
  const texts = useTransferTexts();
  const t = texts.exportDialog;
  const load = useCallback(async () => readExports(await workspaceOp("export.list")), []);
  const [jobs, reload] = usePolledJobs<ExportJob>(load);
  const [format, setFormat] = useState<"pst" | "zip">("pst");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const running = jobs.some((j) => isActive(j.status));

  const create = async () => {
    setBusy(true);
    setError(null);
    try {
      await workspaceOp("export.create", { format });
    } catch (failure) {
      setError(exportErrorText(failure, texts));
    } finally {
      setBusy(false);
      reload();
    }
  };

  const download = async (id: string, part: number) => {
    setError(null);
    try {
      const url = exportTarget(await workspaceOp("export.url", { id, part }));
      if (!url) throw new Error("no https address");
      await appCommand("open-link", { url });
    } catch {
      setError(texts.failed);
    }
  };

  return (
    <Dialog open onClose={onClose} title={t.title} description={t.intro} mark="data-qm-export-dialog">
      <div className="flex flex-col gap-4">
        <fieldset className="flex flex-col gap-1">
          <legend className="font-medium">{t.format}</legend>
          <label className="flex items-center gap-2">
            <input type="radio" name="qm-export-format" checked={format === "pst"} onChange={() => setFormat("pst")} />
            {t.pst}
          </label>
          <label className="flex items-center gap-2">
            <input type="radio" name="qm-export-format" checked={format === "zip"} onChange={() => setFormat("zip")} />
            {t.zip} <span className="text-sm">{t.zipDetail}</span>
          </label>
        </fieldset>
        <Button disabled={busy || running} className="self-start" onClick={() => void create()}>
          {t.start}
        </Button>
        {error && (
          <p role="alert" data-qm-export-message="" className="text-red-700">
            {error}
          </p>
        )}
        {jobs.length > 0 && (
          <section aria-labelledby="qm-export-jobs">
            <h3 id="qm-export-jobs" className="font-semibold">
              {t.jobs}
            </h3>
            <ul className="flex flex-col gap-2">
              {jobs.map((job) => (
                <li key={job.id} data-qm-export-job={job.id} className="flex flex-wrap items-center gap-2">
                  <span className="flex-1">{exportJobLine(job, (d) => formatLongDate(d), texts)}</span>
                  {partButtons(job, texts).map((b) => (
                    <Button key={b.part} variant="secondary" onClick={() => void download(job.id, b.part)}>
                      {b.label}
                    </Button>
                  ))}
                </li>
              ))}
            </ul>
          </section>
        )}
      </div>
    </Dialog>
  );
}

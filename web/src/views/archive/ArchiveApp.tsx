// The company's tamper-proof mail archive: search, the archived mail read-only
// with its attachments, a copy as an .eml file, restoring a copy into the
// mailbox and readable copies of password-protected PDFs.

import { useCallback, useEffect, useRef, useState, type FormEvent } from "react";
import { Button } from "../../components/ui/button";
import { Spinner } from "../../components/ui/notice";
import { addressSuggestions } from "../../lib/address-suggestions";
import { bytesFromBase64, offerDownload, postForFile, workspaceOp } from "../../lib/api";
import { endSplash } from "../../lib/splash";
import { formatListDate, formatLongDate, formatSize } from "../../lib/texts/format";
import { useTexts } from "../../lib/texts/provider";
import { fillPlaceholders } from "../../lib/texts/texts";
import { MailFrame } from "../../mail-html";
import {
  accessProblem,
  contentErrorText,
  dispositionName,
  filterCount,
  mailHead,
  NO_FILTER,
  readCapabilities,
  readContent,
  readSearch,
  readUnlocked,
  restoreErrorText,
  rowSubject,
  saveErrorText,
  searchArgs,
  senderText,
  unlockedDownloadErrorText,
  unlockErrorText,
  type ArchivedAttachment,
  type ArchivedMail,
  type ArchiveFilter,
  type ArchiveRow,
  type Capabilities,
  type UnlockedCopy,
} from "./archive-logic";
import { useArchiveTexts, type ArchiveTexts } from "./texts";

/** Downloads made here are released after 30 seconds. */
const KEEP_MS = 30_000;

type Access = { state: "loading" } | { state: "noAccess" } | { state: "unavailable" } | { state: "ready"; caps: Capabilities };

type Open = { row: ArchiveRow; mail: ArchivedMail | null };

type Notice = { text: string; tone: "info" | "error" } | null;

/** A search as it was started: a further page continues it, whatever was typed since. */
type Shown = { query: string; filter: ArchiveFilter };

function saveBytes(bytes: Uint8Array, name: string, type: string): void {
  offerDownload(new Blob([bytes as BlobPart], { type }), name, KEEP_MS);
}

export function ArchiveApp() {
  const { m } = useTexts();
  const t = useArchiveTexts();
  const [access, setAccess] = useState<Access>({ state: "loading" });
  const [names, setNames] = useState<Map<string, string>>(new Map());
  const [query, setQuery] = useState("");
  const [filter, setFilter] = useState<ArchiveFilter>(NO_FILTER);
  const [filtersOpen, setFiltersOpen] = useState(false);
  const [rows, setRows] = useState<ArchiveRow[]>([]);
  const [searched, setSearched] = useState(false);
  const [searching, setSearching] = useState(false);
  const [searchError, setSearchError] = useState(false);
  const [next, setNext] = useState<string | null>(null);
  const [truncated, setTruncated] = useState(false);
  const [open, setOpen] = useState<Open | null>(null);
  const [notice, setNotice] = useState<Notice>(null);
  const openId = useRef<string | null>(null);
  const searchSerial = useRef(0);
  const shown = useRef<Shown>({ query: "", filter: NO_FILTER });

  useEffect(endSplash, []);

  useEffect(() => {
    let alive = true;
    addressSuggestions()
      .then((list) => alive && setNames(new Map(list.filter((s) => s.name).map((s) => [s.email.toLowerCase(), s.name]))))
      .catch(() => undefined);
    return () => {
      alive = false;
    };
  }, []);

  const search = useCallback(async (q: string, f: ArchiveFilter, cursor: string | null) => {
    const serial = ++searchSerial.current;
    if (!cursor) shown.current = { query: q, filter: f };
    setSearching(true);
    setSearchError(false);
    try {
      const page = readSearch(await workspaceOp("archive.search", searchArgs(q, f, cursor)));
      if (serial !== searchSerial.current) return;
      setRows((before) => (cursor ? [...before, ...page.rows] : page.rows));
      setNext(page.nextCursor);
      setTruncated(page.nextCursor === null && page.truncated);
      setSearched(true);
    } catch {
      if (serial === searchSerial.current) setSearchError(true);
    } finally {
      if (serial === searchSerial.current) setSearching(false);
    }
  }, []);

  const openRow = useCallback(async (row: ArchiveRow) => {
    openId.current = row.id;
    setNotice(null);
    setOpen({ row, mail: null });
    try {
      const mail = readContent(await workspaceOp("archive.content", { messageId: row.id }));
      // A late answer for a mail that is no longer the open one is dropped.
      if (openId.current !== row.id) return;
      setOpen({ row, mail });
    } catch (error) {
      if (openId.current !== row.id) return;
      openId.current = null;
      setOpen(null);
      setNotice({ text: contentErrorText(error, t), tone: "error" });
    }
  }, [t]);

  const start = useCallback(async () => {
    setAccess({ state: "loading" });
    try {
      const caps = readCapabilities(await workspaceOp("archive.capabilities"));
      if (!caps) {
        setAccess({ state: "noAccess" });
        return;
      }
      setAccess({ state: "ready", caps });
      void search("", NO_FILTER, null);
      const wanted = new URLSearchParams(window.location.search).get("mail")?.trim();
      if (wanted) {
        history.replaceState(history.state, "", window.location.pathname);
        void openRow({ id: wanted, subject: "", from: "", sentAt: "", mailbox: "", hasAttachments: false, pending: false, finished: false });
      }
    } catch (error) {
      setAccess({ state: accessProblem(error) });
    }
  }, [search, openRow]);

  useEffect(() => {
    void start();
  }, [start]);

  const submit = (event: FormEvent) => {
    event.preventDefault();
    void search(query, filter, null);
  };

  const sender = (row: ArchiveRow) => senderText(row, (address) => names.get(address), t);

  return (
    <section data-qm-view="archive" aria-labelledby="qm-archive-title" className="flex h-full min-h-0 flex-col">
      <h1 id="qm-archive-title" className="px-4 pt-4 text-xl font-semibold">
        {t.title}
      </h1>
      {access.state === "loading" && (
        <div className="flex flex-1 items-center justify-center">
          <Spinner label={m.common.loading} />
        </div>
      )}
      {access.state === "noAccess" && (
        <p data-qm-archive-problem="" className="p-4">
          {t.noAccess}
        </p>
      )}
      {access.state === "unavailable" && (
        <div data-qm-archive-problem="" className="flex flex-col items-start gap-2 p-4">
          <p>{t.unavailable}</p>
          <Button variant="secondary" onClick={() => void start()}>
            {m.common.retry}
          </Button>
        </div>
      )}
      {access.state === "ready" && (
        <div className="flex min-h-0 flex-1 flex-col md:flex-row">
          <div className="flex min-h-0 flex-col border-slate-200 md:w-[26rem] md:border-r dark:border-slate-700">
            <form role="search" onSubmit={submit} className="flex flex-col gap-2 p-4">
              <div className="flex gap-2">
                <input
                  type="search"
                  aria-label={t.searchLabel}
                  data-qm-archive-query=""
                  value={query}
                  onChange={(e) => setQuery(e.target.value)}
                  className="min-w-0 flex-1 rounded border px-2 py-1"
                />
                <Button type="submit">{t.search}</Button>
              </div>
              <button type="button" aria-expanded={filtersOpen} className="self-start text-sm underline" onClick={() => setFiltersOpen((v) => !v)}>
                {filterCount(filter) > 0 ? fillPlaceholders(t.filterCount, { n: filterCount(filter) }) : t.filter}
              </button>
              {filtersOpen && <Filters caps={access.caps} filter={filter} onChange={setFilter} t={t} />}
            </form>
            <div className="min-h-0 flex-1 overflow-auto">
              {searchError && (
                <p role="alert" className="px-4 text-red-700">
                  {t.searchFailed}
                </p>
              )}
              {searched && !searchError && rows.length === 0 && <p className="px-4">{t.noResults}</p>}
              <ul aria-label={t.hits} data-qm-archive-rows="">
                {rows.map((row) => (
                  <li key={row.id}>
                    <button
                      type="button"
                      data-qm-archive-row={row.id}
                      aria-current={open?.row.id === row.id ? "true" : undefined}
                      onClick={() => void openRow(row)}
                      className="flex w-full flex-col px-4 py-2 text-left hover:bg-black/5 aria-[current=true]:bg-black/10"
                    >
                      <span className="flex gap-2">
                        <span className="min-w-0 flex-1 truncate font-medium">{sender(row)}</span>
                        {row.hasAttachments && <span aria-label={t.withAttachment}>📎</span>}
                        <span className="text-sm">{row.sentAt ? formatListDate(new Date(row.sentAt)) : ""}</span>
                      </span>
                      <span className="truncate text-sm">{rowSubject(row, m.common.noSubject)}</span>
                    </button>
                  </li>
                ))}
              </ul>
              {searching && <Spinner label={m.common.loading} />}
              {next && !searching && (
                <Button variant="secondary" className="m-4" onClick={() => void search(shown.current.query, shown.current.filter, next)}>
                  {t.loadMore}
                </Button>
              )}
              {truncated && <p className="px-4 py-2 text-sm">{t.truncated}</p>}
            </div>
          </div>
          <div className="flex min-h-0 flex-1 flex-col overflow-auto">
            {notice && (
              <p role={notice.tone === "error" ? "alert" : "status"} data-qm-archive-notice="" className={"px-4 py-2 " + (notice.tone === "error" ? "text-red-700" : "")}>
                {notice.text}
              </p>
            )}
            {open && <ArchivedMailPane key={open.row.id} open={open} caps={access.caps} sender={sender(open.row)} noSubject={m.common.noSubject} loading={m.common.loading} onNotice={setNotice} t={t} />}
          </div>
        </div>
      )}
    </section>
  );
}

function Filters({ caps, filter, onChange, t }: { caps: Capabilities; filter: ArchiveFilter; onChange: (f: ArchiveFilter) => void; t: ArchiveTexts }) {
  const set = (part: Partial<ArchiveFilter>) => onChange({ ...filter, ...part });
  return (
    <fieldset className="flex flex-col gap-2 text-sm" data-qm-archive-filters="">
      {caps.mailboxes.length > 1 && (
        <label className="flex flex-col">
          {t.mailbox}
          <select value={filter.mailbox} onChange={(e) => set({ mailbox: e.target.value })} className="rounded border px-2 py-1">
            <option value="">{t.allMailboxes}</option>
            {caps.mailboxes.map((box) => (
              <option key={box} value={box}>
                {box}
              </option>
            ))}
          </select>
        </label>
      )}
      <label className="flex flex-col">
        {t.fromContains}
        <input value={filter.fromContains} onChange={(e) => set({ fromContains: e.target.value })} className="rounded border px-2 py-1" />
      </label>
      <div className="flex gap-2">
        <label className="flex flex-1 flex-col">
          {t.dateFrom}
          <input type="date" value={filter.dateFrom} onChange={(e) => set({ dateFrom: e.target.value })} className="rounded border px-2 py-1" />
        </label>
        <label className="flex flex-1 flex-col">
          {t.dateTo}
          <input type="date" value={filter.dateTo} onChange={(e) => set({ dateTo: e.target.value })} className="rounded border px-2 py-1" />
        </label>
      </div>
      <label className="flex items-center gap-2">
        <input type="checkbox" checked={filter.hasAttachment} onChange={(e) => set({ hasAttachment: e.target.checked })} />
        {t.onlyWithAttachment}
      </label>
    </fieldset>
  );
}

function ArchivedMailPane({
  open,
  caps,
  sender,
  noSubject,
  loading,
  onNotice,
  t,
}: {
  open: Open;
  caps: Capabilities;
  sender: string;
  noSubject: string;
  loading: string;
  onNotice: (n: Notice) => void;
  t: ArchiveTexts;
}) {
  const { row, mail } = open;
  const [copies, setCopies] = useState<UnlockedCopy[]>([]);
  const [unlocking, setUnlocking] = useState<number | null>(null);
  const [busy, setBusy] = useState(false);

  const loadCopies = useCallback(async () => {
    try {
      setCopies(readUnlocked(await workspaceOp("archive.unlocked", { messageId: row.id })));
    } catch {
      setCopies([]);
    }
  }, [row.id]);

  useEffect(() => {
    setCopies([]);
    if (mail?.attachments.some((a) => a.pdfProtected)) void loadCopies();
  }, [mail, loadCopies]);

  if (!mail) {
    return (
      <div data-qm-archive-mail={row.id} data-qm-loading="" className="p-4">
        <Spinner label={loading} />
      </div>
    );
  }

  const head = mailHead(row, mail, sender, (d) => formatLongDate(d), noSubject);

  const saveAsFile = async () => {
    setBusy(true);
    const answer = await postForFile("/api/archive/eml", { messageId: row.id });
    setBusy(false);
    if (!answer.ok || !answer.file) {
      onNotice({ text: saveErrorText(answer.status, t), tone: "error" });
      return;
    }
    offerDownload(answer.file, dispositionName(answer.disposition), KEEP_MS);
  };

  const restore = async () => {
    setBusy(true);
    try {
      await workspaceOp("archive.restore", { messageId: row.id });
      onNotice({ text: t.restored, tone: "info" });
    } catch (error) {
      onNotice({ text: restoreErrorText(error, t), tone: "error" });
    } finally {
      setBusy(false);
    }
  };

  const downloadCopy = async (c: UnlockedCopy) => {
    try {
      const answer = await workspaceOp<{ contentBase64?: unknown; filename?: unknown }>("archive.unlockedDownload", { messageId: row.id, id: c.id });
      if (typeof answer.contentBase64 !== "string") throw new Error("no content");
      saveBytes(bytesFromBase64(answer.contentBase64), typeof answer.filename === "string" && answer.filename ? answer.filename : c.filename, "application/pdf");
    } catch (error) {
      onNotice({ text: unlockedDownloadErrorText(error, t), tone: "error" });
    }
  };

  return (
    <article data-qm-archive-mail={row.id} aria-label={head.subject} className="flex min-h-0 flex-1 flex-col gap-2 p-4">
      <h2 className="text-lg font-semibold" data-qm-archive-subject="">
        {head.subject}
      </h2>
      <p className="text-sm" data-qm-archive-from="">
        {head.line}
      </p>
      <div className="flex flex-wrap gap-2">
        {(caps.restoreAllowed || caps.saveAllowed) && (
          <Button variant="secondary" disabled={busy} onClick={() => void saveAsFile()}>
            {t.saveAsFile}
          </Button>
        )}
        {caps.restoreAllowed && (
          <Button variant="secondary" disabled={busy} onClick={() => void restore()}>
            {t.restore}
          </Button>
        )}
      </div>
      <div className="min-h-64 flex-1">
        <MailFrame html={mail.safeHtml || null} text={mail.text} sender={null} untrusted light quiet />
      </div>
      {mail.attachments.length > 0 && (
        <ul aria-label={t.attachments} className="flex flex-col gap-2" data-qm-archive-attachments="">
          {mail.attachments.map((a, index) => (
            <AttachmentItem
              key={index}
              attachment={a}
              copies={copies.filter((c) => c.attachmentIndex === index)}
              unlocking={unlocking === index}
              onUnlockOpen={() => setUnlocking(unlocking === index ? null : index)}
              onUnlock={async (password) => {
                try {
                  await workspaceOp("archive.unlock", { messageId: row.id, attachmentIndex: index, filename: a.filename, password });
                  await loadCopies();
                  setUnlocking(null);
                  onNotice({ text: t.unlocked, tone: "info" });
                  return null;
                } catch (error) {
                  return unlockErrorText(error, t);
                }
              }}
              onCopy={(c) => void downloadCopy(c)}
              t={t}
            />
          ))}
        </ul>
      )}
    </article>
  );
}

function AttachmentItem({
  attachment: a,
  copies,
  unlocking,
  onUnlockOpen,
  onUnlock,
  onCopy,
  t,
}: {
  attachment: ArchivedAttachment;
  copies: UnlockedCopy[];
  unlocking: boolean;
  onUnlockOpen: () => void;
  onUnlock: (password: string) => Promise<string | null>;
  onCopy: (c: UnlockedCopy) => void;
  t: ArchiveTexts;
}) {
  const [password, setPassword] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const name = a.filename || t.attachment;
  return (
    <li data-qm-archive-attachment={name} className="rounded border px-3 py-2 text-sm">
      <div className="flex flex-wrap items-center gap-2">
        <span className="font-medium">{name}</span>
        <span>{formatSize(a.size)}</span>
        {a.contentBase64 !== null ? (
          // Saved, never shown: the bytes are offered as a plain download whatever type they claim.
          <Button variant="ghost" onClick={() => saveBytes(bytesFromBase64(a.contentBase64!), name, "application/octet-stream")}>
            {t.download}
          </Button>
        ) : (
          <span>{t.viaPortal}</span>
        )}
        {a.pdfProtected && (
          <Button variant="ghost" aria-expanded={unlocking} onClick={onUnlockOpen}>
            {t.removePassword}
          </Button>
        )}
      </div>
      {unlocking && (
        <form
          className="mt-2 flex flex-col gap-2"
          onSubmit={async (e) => {
            e.preventDefault();
            if (!password || busy) return;
            setBusy(true);
            const failure = await onUnlock(password);
            setBusy(false);
            setError(failure);
            if (!failure) setPassword("");
          }}
        >
          <p>{t.unlockHint}</p>
          <label className="flex flex-col">
            {t.password}
            <input type="password" autoComplete="off" value={password} onChange={(e) => setPassword(e.target.value)} className="rounded border px-2 py-1" />
          </label>
          {error && (
            <p role="alert" className="text-red-700">
              {error}
            </p>
          )}
          <Button type="submit" disabled={!password || busy} className="self-start">
            {t.storeReadable}
          </Button>
        </form>
      )}
      {copies.length > 0 && (
        <ul className="mt-2">
          {copies.map((c) => (
            <li key={c.id}>
              <button type="button" className="underline" data-qm-archive-copy={c.id} onClick={() => onCopy(c)}>
                {fillPlaceholders(t.readableCopy, { name: c.filename })}
              </button>
            </li>
          ))}
        </ul>
      )}
    </li>
  );
}

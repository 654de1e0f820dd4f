// The composer's big files and file requests as one hook: the file
// configuration, the attach menu of a server account, the options dialog,
// the uploads with their chips, the blocks the mail carries, the commit after
// sending and the abort when the mail or a file is dropped.

import * as Dropdown from "@radix-ui/react-dropdown-menu";
import { Paperclip } from "lucide-react";
import { lazy, Suspense, useEffect, useRef, useState, type ReactNode } from "react";
import { isExternalAccount, workspaceOp } from "../../../lib/api";
import { formatSize } from "../../../lib/texts/format";
import { fillPlaceholders, textLocale } from "../../../lib/texts/texts";
import { useComposeTexts } from "../texts";
import { COMPOSE_BUTTON } from "../compose-style";
import type { Address } from "../reply-logic";
import {
  failureText,
  goesBig,
  readFileConfig,
  transferBlockHtml,
  transfersToCommit,
  transferLine,
  type FileConfig,
  type FinishedTransfer,
  type Formatters,
  type TransferOptions,
} from "./bigfile-logic";
import { UploadAborted, uploadBigFile } from "./bigfile-upload";
import type { FileRequestResult } from "./FileRequestDialog";

const MENU_ITEM = "cursor-default rounded px-3 py-1.5 text-left outline-none data-[highlighted]:bg-slate-100 dark:data-[highlighted]:bg-slate-800";

const BigFileDialog = lazy(() => import("./BigFileDialog"));
const FileRequestDialog = lazy(() => import("./FileRequestDialog"));

const format: Formatters = { size: (n) => formatSize(n), date: (d) => d.toLocaleDateString(textLocale) };

function pageLang(): string {
  const lang = document.documentElement.lang;
  return lang.startsWith("en") ? "en" : lang.startsWith("nl") ? "nl" : "de";
}

export type BigFilesArgs = {
  accountId: string | null;
  identityEmail: string;
  recipients: readonly Address[];
  subject: string;
  attachmentLimitBytes: number;
  /** The plain attachment path, for "Als normalen Anhang". */
  attachPlain(files: File[]): void;
  /** Opens the composer's own file picker ("Datei vom Gerät"). */
  pickDeviceFiles(): void;
  setError(text: string | null): void;
  /** A file request fills an empty mail's recipients and subject. */
  fillMail(recipients: Address[] | null, subject: string | null): void;
  /** Opens the file request dialog at once. */
  askAtStart: boolean;
  /** Opens the attach menu at once, its big-file path one press away (the file chooser needs the user's own press). */
  menuAtStart?: boolean;
  /** The body of the user's own draft the composer was opened with, else null. */
  draftHtml: string | null;
};

export type BigFiles = {
  /** The attach menu of a server account; null for an external account. */
  menu: ReactNode;
  chips: ReactNode;
  dialogs: ReactNode;
  /** Takes the files that go the big-file path; gives back the rest. */
  route(files: File[]): File[];
  running: number;
  failed: { name: string; retryable: boolean }[];
  finished: number;
  blocksHtml(): string;
  textLines(): string;
  /** The transfers sending this body shares: this composer's own and its draft's still in the body. */
  toCommit(bodyHtml: string): string[];
  /** Commits every transfer of the mail; the failure text, or null. */
  commit(bodyHtml: string): Promise<string | null>;
  /** Aborts running uploads: the composer closes, its finished transfers stay with the draft. */
  abortRunning(): void;
  /** Aborts running uploads and every finished transfer (the mail is dropped). */
  abortAll(): Promise<void>;
};

type Running = { key: number; name: string; percent: number; control: AbortController };
type Failed = { key: number; file: File; options: TransferOptions; text: string; retryable: boolean };

let nextKey = 1;

export function useBigFiles(args: BigFilesArgs): BigFiles {
  const ct = useComposeTexts();
  const b = ct.bigfile;
  const server = !isExternalAccount(args.accountId);
  const [config, setConfig] = useState<FileConfig | null>(null);
  const [choosing, setChoosing] = useState<File[] | null>(null);
  const [asking, setAsking] = useState(server && args.askAtStart);
  const [running, setRunning] = useState<Running[]>([]);
  const [failed, setFailed] = useState<Failed[]>([]);
  const [finished, setFinished] = useState<FinishedTransfer[]>([]);
  const [requests, setRequests] = useState<{ key: number; html: string }[]>([]);
  const [notice, setNotice] = useState<string | null>(null);
  const [menuOpen, setMenuOpen] = useState(server && args.menuAtStart === true);
  const bigInput = useRef<HTMLInputElement>(null);
  const latest = useRef(args);
  latest.current = args;
  const runningNow = useRef(running);
  runningNow.current = running;
  const finishedNow = useRef(finished);
  finishedNow.current = finished;

  useEffect(() => {
    if (!server) return;
    let alive = true;
    workspaceOp("files.config", { pane: "1", from: args.identityEmail }).then(
      (answer) => alive && setConfig(readFileConfig(answer)),
      () => alive && setConfig(readFileConfig({})),
    );
    return () => {
      alive = false;
    };
  }, [server, args.identityEmail]);

  const upload = async (file: File, options: TransferOptions) => {
    const key = nextKey++;
    const control = new AbortController();
    setRunning((all) => [...all, { key, name: file.name, percent: 0, control }]);
    try {
      const done = await uploadBigFile({
        file,
        recipients: latest.current.recipients.map((r) => r.email),
        subject: latest.current.subject,
        options,
        senderLocale: pageLang(),
        onProgress: (percent) => setRunning((all) => all.map((r) => (r.key === key ? { ...r, percent } : r))),
        signal: control.signal,
      });
      setFinished((all) => [...all, done]);
    } catch (error) {
      if (!(error instanceof UploadAborted)) {
        const { text, retryable } = failureText(error, ct);
        setFailed((all) => [...all, { key, file, options, text, retryable }]);
      }
    } finally {
      setRunning((all) => all.filter((r) => r.key !== key));
    }
  };

  const needRecipients = (): boolean => {
    if (latest.current.recipients.length > 0) return true;
    latest.current.setError(b.noRecipient);
    return false;
  };

  const route = (files: File[]): File[] => {
    if (!server) return files;
    const has = args.recipients.length > 0;
    const big = files.filter((f) => goesBig(f.size, args.attachmentLimitBytes, config, has));
    if (big.length > 0 && needRecipients()) setChoosing(big);
    return files.filter((f) => !big.includes(f));
  };

  const toCommit = (bodyHtml: string) =>
    transfersToCommit(
      finishedNow.current.map((t) => t.transferId),
      latest.current.draftHtml,
      bodyHtml,
    );

  const abortRunning = () => {
    for (const r of runningNow.current) r.control.abort();
  };

  const removeTransfer = (t: FinishedTransfer) => {
    setFinished((all) => all.filter((x) => x !== t));
    void workspaceOp("files.abort", { transferId: t.transferId }).catch(() => undefined);
  };

  const menu = server ? (
    <span className="relative">
      {/* Inline, not in a portal: the menu belongs to this composer, also in a window of its own. */}
      <Dropdown.Root open={menuOpen} onOpenChange={setMenuOpen} modal={false}>
        <Dropdown.Trigger data-qm-attach-menu="" className={COMPOSE_BUTTON}>
          <Paperclip size={15} aria-hidden />
          {ct.composer.attachFile}
        </Dropdown.Trigger>
        <Dropdown.Content
          aria-label={ct.composer.attachFile}
          side="top"
          align="start"
          sideOffset={4}
          className="z-50 flex min-w-48 flex-col rounded-lg border border-slate-200 bg-white p-1 text-sm shadow-lg dark:border-slate-700 dark:bg-slate-900"
        >
          <Dropdown.Item className={MENU_ITEM} onSelect={() => args.pickDeviceFiles()}>
            {b.fromDevice}
          </Dropdown.Item>
          <Dropdown.Item className={MENU_ITEM} onSelect={() => void (needRecipients() && bigInput.current?.click())}>
            {b.sendBigFile}
          </Dropdown.Item>
          <Dropdown.Item className={MENU_ITEM} onSelect={() => setAsking(true)}>
            {b.requestFiles}
          </Dropdown.Item>
        </Dropdown.Content>
      </Dropdown.Root>
      <input
        ref={bigInput}
        type="file"
        multiple
        hidden
        aria-hidden="true"
        data-qm-bigfile-input=""
        onChange={(e) => {
          const files = Array.from(e.target.files ?? []);
          e.target.value = "";
          if (files.length > 0) setChoosing(files);
        }}
      />
    </span>
  ) : null;

  const anything = running.length + failed.length + finished.length + requests.length > 0 || notice !== null;
  const chips = anything ? (
    <ul aria-label={b.bigFiles} className="flex flex-wrap gap-2 px-3 py-1 text-sm">
      {running.map((r) => (
        <li key={r.key} data-qm-bigfile-running={r.name}>
          {r.name} {r.percent} %
          <button type="button" className="ml-1" aria-label={fillPlaceholders(b.cancelUpload, { name: r.name })} onClick={() => r.control.abort()}>
            ×
          </button>
        </li>
      ))}
      {finished.map((t) => (
        <li key={t.transferId} data-qm-transfer-chip={t.transferId}>
          🔗 {t.name} ({formatSize(t.size)})
          <button type="button" className="ml-1" aria-label={fillPlaceholders(ct.composer.remove, { name: t.name })} onClick={() => removeTransfer(t)}>
            ×
          </button>
        </li>
      ))}
      {failed.map((f) => (
        <li key={f.key} data-qm-bigfile-failed={f.file.name} className="text-red-700 dark:text-red-300">
          {f.file.name}: {f.text}
          {f.retryable && (
            <button
              type="button"
              className="ml-1"
              onClick={() => {
                setFailed((all) => all.filter((x) => x !== f));
                void upload(f.file, f.options);
              }}
            >
              {ct.composer.retry}
            </button>
          )}
          <button type="button" className="ml-1" aria-label={fillPlaceholders(ct.composer.remove, { name: f.file.name })} onClick={() => setFailed((all) => all.filter((x) => x !== f))}>
            ×
          </button>
        </li>
      ))}
      {requests.map((r) => (
        <li key={r.key} data-qm-file-request-chip="">
          {b.requestFiles}
          <button type="button" className="ml-1" aria-label={b.removeRequest} onClick={() => setRequests((all) => all.filter((x) => x !== r))}>
            ×
          </button>
        </li>
      ))}
      {notice && (
        <li role="status" className="text-slate-600 dark:text-slate-300">
          {notice}
        </li>
      )}
    </ul>
  ) : null;

  const requestDone = (result: FileRequestResult) => {
    setAsking(false);
    setRequests((all) => [...all, { key: nextKey++, html: result.html }]);
    const { recipients, subject } = latest.current;
    latest.current.fillMail(recipients.length === 0 ? result.recipients : null, subject.trim() === "" ? result.subject : null);
    if (result.notice.tone === "error") latest.current.setError(result.notice.text);
    else setNotice(result.notice.text);
  };

  const dialogs = (
    <Suspense fallback={null}>
      {choosing && config && (
        <BigFileDialog
          files={choosing}
          config={config}
          pageLang={pageLang()}
          fitAsAttachments={choosing.every((f) => f.size <= args.attachmentLimitBytes)}
          onClose={() => setChoosing(null)}
          onAsAttachment={() => {
            args.attachPlain(choosing);
            setChoosing(null);
          }}
          onUpload={(options) => {
            setChoosing(null);
            for (const f of choosing) void upload(f, options);
          }}
        />
      )}
      {asking && <FileRequestDialog recipients={[...args.recipients]} subject={args.subject} pageLang={pageLang()} onClose={() => setAsking(false)} onDone={requestDone} />}
    </Suspense>
  );

  return {
    menu,
    chips,
    dialogs,
    route,
    running: running.length,
    failed: failed.map((f) => ({ name: f.file.name, retryable: f.retryable })),
    finished: finished.length,
    blocksHtml: () => finishedNow.current.map((t) => transferBlockHtml(t, format, ct)).join("") + requests.map((r) => r.html).join(""),
    textLines: () => finishedNow.current.map((t) => transferLine(t, format)).join("\n"),
    toCommit,
    async commit(bodyHtml) {
      const recipients = latest.current.recipients.map((r) => r.email);
      const results = await Promise.all(toCommit(bodyHtml).map((transferId) => workspaceOp("files.commit", { transferId, recipients }).then(() => true, () => false)));
      return results.every(Boolean) ? null : b.commitFailed;
    },
    abortRunning,
    async abortAll() {
      abortRunning();
      await Promise.all(finishedNow.current.map((t) => workspaceOp("files.abort", { transferId: t.transferId }).catch(() => undefined)));
    },
  };
}

// "Große Datei senden": the chosen files, the company rule's errors and the
// transfer options (retention, password, downloads, replies, the link's look).

import { useEffect, useState } from "react";
import { Dialog } from "../../../components/ui/dialog";
import { generatePassword, passwordProblems } from "../../../lib/passwords";
import { formatSize } from "../../../lib/texts/format";
import { fillPlaceholders, LANGUAGE_NAMES } from "../../../lib/texts/texts";
import { useComposeTexts } from "../texts";
import { defaultOptions, dialogErrors, offeredRetentions, readMaxDownloads, replyOffered, summaryLine, type FileConfig, type RetentionKey, type TransferOptions } from "./bigfile-logic";

export type BigFileDialogProps = {
  files: File[];
  config: FileConfig;
  pageLang: string;
  /** Whether every file fits as a plain attachment. */
  fitAsAttachments: boolean;
  onUpload(options: TransferOptions): void;
  onAsAttachment(): void;
  onClose(): void;
};

export default function BigFileDialog({ files, config, pageLang, fitAsAttachments, onUpload, onAsAttachment, onClose }: BigFileDialogProps) {
  const t = useComposeTexts();
  const b = t.bigfile;
  const [options, setOptions] = useState<TransferOptions>(() => defaultOptions(config, pageLang));
  const [show, setShow] = useState(false);
  const [showPassword, setShowPassword] = useState(false);
  const [downloadsText, setDownloadsText] = useState(options.maxDownloads === null ? "" : String(options.maxDownloads));
  // A new configuration starts the options afresh, unless the user set a password or the reply switch.
  useEffect(() => {
    setOptions((o) => (o.password || o.replyEnabled ? o : defaultOptions(config, pageLang)));
  }, [config, pageLang]);

  const rule = config.rule;
  const errors = dialogErrors(files, config, t);
  const policy = rule?.passwordPolicy ?? { minLength: 0, upper: false, lower: false, number: false, special: false };
  const problems = options.passwordOn ? passwordProblems(options.password, policy) : [];
  const set = (patch: Partial<TransferOptions>) => setOptions((o) => ({ ...o, ...patch }));
  const setLook = (patch: Partial<TransferOptions["look"]>) => setOptions((o) => ({ ...o, look: { ...o.look, ...patch } }));
  const total = files.reduce((n, f) => n + f.size, 0);
  return (
    <Dialog
      open
      onClose={onClose}
      title={b.sendBigFile}
      description={b.dialogHint}
      mark="data-qm-bigfile-dialog"
      wide
      footer={
        <>
          {fitAsAttachments && (
            <button type="button" className="rounded px-3 py-1 hover:bg-slate-100 dark:hover:bg-slate-800" onClick={onAsAttachment}>
              {b.asAttachment}
            </button>
          )}
          <button type="button" className="rounded px-3 py-1 hover:bg-slate-100 dark:hover:bg-slate-800" onClick={onClose}>
            {t.composer.cancel}
          </button>
          <button
            type="button"
            className="rounded bg-blue-700 px-3 py-1 text-white disabled:opacity-50"
            disabled={errors.length > 0 || problems.length > 0}
            onClick={() => onUpload(options)}
          >
            {b.upload}
          </button>
        </>
      }
    >
      <ul className="text-sm">
        {files.map((f, i) => (
          <li key={`${i}-${f.name}`}>
            {f.name} ({formatSize(f.size)})
          </li>
        ))}
        {files.length > 1 && <li className="font-semibold">{fillPlaceholders(b.total, { size: formatSize(total) })}</li>}
      </ul>
      {errors.map((e) => (
        <p key={e} role="alert" className="mt-2 text-sm text-red-700 dark:text-red-300">
          {e}
        </p>
      ))}
      <details className="mt-3 text-sm" open={show} onToggle={(e) => setShow((e.target as HTMLDetailsElement).open)}>
        <summary>
          {t.composer.options} <span data-qm-file-summary="" className="text-slate-600 dark:text-slate-400">{summaryLine(options, t)}</span>
        </summary>
        <label className="mt-2 block">
          {b.linkValid}{" "}
          <select value={options.retention} onChange={(e) => set({ retention: e.target.value as RetentionKey })}>
            {offeredRetentions(config).map((r) => (
              <option key={r.key} value={r.key}>
                {b.retentions[r.key]}
              </option>
            ))}
          </select>
        </label>
        <label className="mt-2 block">
          <input type="checkbox" checked={options.passwordOn} disabled={rule?.requirePassword} onChange={(e) => set({ passwordOn: e.target.checked })} /> {b.protect}
        </label>
        {rule?.requirePassword && <p className="text-xs text-slate-600 dark:text-slate-400">{b.required}</p>}
        {options.passwordOn && (
          <div className="mt-1">
            <input
              aria-label={b.password}
              type={showPassword ? "text" : "password"}
              autoComplete="new-password"
              data-qm-bigfile-password=""
              value={options.password}
              onChange={(e) => set({ password: e.target.value })}
            />
            <button type="button" className="ml-2" aria-pressed={showPassword} data-qm-bigfile-show-password="" onClick={() => setShowPassword((v) => !v)}>
              {showPassword ? b.hide : b.show}
            </button>
            <button type="button" className="ml-2" onClick={() => set({ password: generatePassword(policy.minLength) })}>
              {b.generate}
            </button>
            <p className={problems.length > 0 ? "text-xs text-red-700 dark:text-red-300" : "text-xs text-slate-600 dark:text-slate-400"}>{fillPlaceholders(b.passwordRule, { n: Math.max(1, policy.minLength) })}</p>
            {rule?.allowPasswordDeliveryMail && (
              <label className="block">
                <input type="checkbox" checked={options.passwordDeliveryMail} onChange={(e) => set({ passwordDeliveryMail: e.target.checked })} /> {b.passwordByMail}
              </label>
            )}
          </div>
        )}
        <label className="mt-2 block">
          <input type="checkbox" checked={options.single} onChange={(e) => set({ single: e.target.checked })} /> {b.oneDownload}
        </label>
        {!options.single && (
          <label className="mt-2 block">
            {b.maxDownloads}{" "}
            <input
              type="number"
              min={1}
              max={rule?.maxDownloadsMax ?? undefined}
              value={downloadsText}
              onChange={(e) => {
                setDownloadsText(e.target.value);
                set({ maxDownloads: readMaxDownloads(e.target.value, rule?.maxDownloadsMax ?? null) });
              }}
            />
          </label>
        )}
        {replyOffered(config) && (
          <label className="mt-2 block">
            <input type="checkbox" checked={options.replyEnabled} onChange={(e) => set({ replyEnabled: e.target.checked })} /> {b.allowReply}
          </label>
        )}
        <fieldset className="mt-3">
          <legend className="font-semibold">{b.look}</legend>
          <label className="block">
            <input type="checkbox" checked={options.look.files} onChange={(e) => setLook({ files: e.target.checked })} /> {b.listFiles}
          </label>
          <label className="block">
            <input type="checkbox" checked={options.look.expiry} onChange={(e) => setLook({ expiry: e.target.checked })} /> {b.availableUntil}
          </label>
          {options.passwordOn && (
            <label className="block">
              <input type="checkbox" checked={options.look.passwordHint} onChange={(e) => setLook({ passwordHint: e.target.checked })} /> {b.passwordHint}
            </label>
          )}
          <label className="block">
            <input type="checkbox" checked={options.look.button} onChange={(e) => setLook({ button: e.target.checked })} /> {b.asButton}
          </label>
          <label className="block">
            {b.heading} <input maxLength={120} value={options.look.heading} onChange={(e) => setLook({ heading: e.target.value })} />
          </label>
          <label className="block">
            {b.linkLabel} <input maxLength={80} value={options.look.label} onChange={(e) => setLook({ label: e.target.value })} />
          </label>
          <label className="block">
            {b.mailLanguage}{" "}
            <select value={options.look.lang} onChange={(e) => setLook({ lang: e.target.value === "en" ? "en" : "de" })}>
              <option value="de">{LANGUAGE_NAMES.de}</option>
              <option value="en">{LANGUAGE_NAMES.en}</option>
            </select>
          </label>
        </fieldset>
      </details>
    </Dialog>
  );
}

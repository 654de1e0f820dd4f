// The help dialogs (news, problem report, about, licences) and the overview
// of keyboard shortcuts, each opened by a window event.

import { useEffect, useState } from "react";
import { Button } from "../../components/ui/button";
import { BrandLogo } from "../../components/ui/avatar";
import { Dialog } from "../../components/ui/dialog";
import { getText, workspaceOp } from "../../lib/api";
import { appCommand } from "../../lib/commands";
import { describeShortcut, MAIL_COMMANDS } from "../../lib/keymaps";
import { usePrefs } from "../../lib/prefs";
import { useTexts } from "../../lib/texts/provider";
import { useBranding } from "../../lib/contexts";
import { listen, type HelpKind } from "../../lib/events";

export const APP_VERSION = __APP_VERSION__;
const COMPANY = "Quelmar GmbH";

/** The technical lines a problem report may carry. */
export function diagnosticText(nav: Pick<Navigator, "userAgent" | "language" | "onLine"> = navigator): string {
  return [`Version: app-${APP_VERSION}`, `Browser: ${nav.userAgent}`, `Sprache: ${nav.language}`, `Online: ${String(nav.onLine)}`].join("\n");
}

const isHelpKind = (v: unknown): v is HelpKind => v === "news" || v === "problem" || v === "about" || v === "licenses";

/** The one host of the help dialogs. */
export function HelpDialogs() {
  const [kind, setKind] = useState<HelpKind | null>(null);
  useEffect(() => {
    return listen("qm:open-help", (detail) => {
      if (isHelpKind(detail)) setKind(detail);
    });
  }, []);
  const close = () => setKind(null);
  return (
    <>
      <NewsDialog open={kind === "news"} onClose={close} />
      <ProblemDialog open={kind === "problem"} onClose={close} />
      <AboutDialog open={kind === "about"} onClose={close} onLicenses={() => setKind("licenses")} />
      <LicensesDialog open={kind === "licenses"} onClose={() => setKind("about")} />
    </>
  );
}

function NewsDialog({ open, onClose }: { open: boolean; onClose: () => void }) {
  const { m } = useTexts();
  return (
    <Dialog open={open} onClose={onClose} title={m.help.newsTitle} mark="data-qm-help-news" footer={<Button onClick={onClose}>{m.help.understood}</Button>}>
      <ul className="flex flex-col gap-3">
        {m.help.news.map((item) => (
          <li key={item.title}>
            <strong className="block">{item.title}</strong>
            <span className="text-sm text-slate-700 dark:text-slate-300">{item.text}</span>
          </li>
        ))}
      </ul>
    </Dialog>
  );
}

function ProblemDialog({ open, onClose }: { open: boolean; onClose: () => void }) {
  const { m } = useTexts();
  const t = m.help;
  const [text, setText] = useState("");
  const [withDiag, setWithDiag] = useState(true);
  const [showDiag, setShowDiag] = useState(false);
  const [outcome, setOutcome] = useState<"done" | "failed" | null>(null);
  const [busy, setBusy] = useState(false);
  useEffect(() => {
    if (open) setOutcome(null);
  }, [open]);

  const send = async () => {
    setBusy(true);
    const data: Record<string, unknown> = { message: text.trim() };
    if (withDiag) data.diagnostics = diagnosticText();
    try {
      await workspaceOp("problem", data);
      setOutcome("done");
      setText("");
    } catch {
      setOutcome("failed");
    } finally {
      setBusy(false);
    }
  };

  return (
    <Dialog
      open={open}
      onClose={onClose}
      title={t.problemTitle}
      mark="data-qm-help-problem"
      footer={
        outcome === "done" ? (
          <Button onClick={onClose}>{m.common.close}</Button>
        ) : (
          <Button disabled={busy || text.trim() === ""} onClick={() => void send()}>
            {t.problemSend}
          </Button>
        )
      }
    >
      {outcome === "done" ? (
        <p role="status">{t.problemDone}</p>
      ) : (
        <div className="flex flex-col gap-3">
          <label className="flex flex-col gap-1 text-sm font-medium">
            {t.problemQuestion}
            <textarea
              rows={4}
              value={text}
              placeholder={t.problemPlaceholder}
              onChange={(e) => setText(e.target.value)}
              className="rounded-md border border-slate-300 p-2 font-normal dark:border-slate-600 dark:bg-slate-800"
            />
          </label>
          <div className="flex items-center gap-2 text-sm">
            <input id="qm-problem-diag" type="checkbox" checked={withDiag} onChange={(e) => setWithDiag(e.target.checked)} />
            <label htmlFor="qm-problem-diag">{t.problemDiag}</label>
            <button type="button" className="ml-auto text-blue-700 underline dark:text-blue-300" aria-expanded={showDiag} onClick={() => setShowDiag((v) => !v)}>
              {showDiag ? t.problemHide : t.problemShow}
            </button>
          </div>
          {showDiag ? (
            <pre data-qm-problem-diag="" className="overflow-auto rounded bg-slate-100 p-2 text-xs whitespace-pre-wrap dark:bg-slate-800">
              {`${diagnosticText()}\n\n${t.problemNotIncluded}`}
            </pre>
          ) : null}
          {outcome === "failed" ? (
            <p role="alert" className="text-sm text-red-700 dark:text-red-300">
              {t.problemFailed}
            </p>
          ) : null}
        </div>
      )}
    </Dialog>
  );
}

function AboutDialog({ open, onClose, onLicenses }: { open: boolean; onClose: () => void; onLicenses: () => void }) {
  const { m } = useTexts();
  const branding = useBranding();
  const [version, setVersion] = useState<string | null>(null);
  useEffect(() => {
    if (!open) return;
    let alive = true;
    void appCommand("status").then((status) => {
      if (alive) setVersion(typeof status?.version === "string" ? status.version : null);
    });
    return () => {
      alive = false;
    };
  }, [open]);
  const name = branding.custom ? branding.name : "Quelmar Mail";
  return (
    <Dialog open={open} onClose={onClose} title={m.help.about} mark="data-qm-help-about">
      <div className="flex flex-col items-center gap-2 text-center">
        <BrandLogo assets={branding.assets} alt={name} className="h-10" />
        <p className="text-lg font-semibold">{name}</p>
        <p data-qm-version="" className="text-sm">
          {m.help.version} {version ?? "…"}
        </p>
        {!branding.custom ? <p className="text-sm">{`© ${new Date().getFullYear()} ${COMPANY}`}</p> : null}
        <p className="flex flex-wrap justify-center gap-3 text-sm">
          {branding.privacyUrl ? (
            <a href={branding.privacyUrl} target="_blank" rel="noreferrer" className="underline">
              {m.help.privacy}
            </a>
          ) : null}
          {branding.imprintUrl ? (
            <a href={branding.imprintUrl} target="_blank" rel="noreferrer" className="underline">
              {m.help.imprint}
            </a>
          ) : null}
          <button type="button" className="underline" onClick={onLicenses}>
            {m.help.licenses}
          </button>
        </p>
      </div>
    </Dialog>
  );
}

let licenseText: Promise<string> | null = null;

function loadLicenses(): Promise<string> {
  licenseText ??= getText("/licenses.txt");
  return licenseText;
}

function LicensesDialog({ open, onClose }: { open: boolean; onClose: () => void }) {
  const { m } = useTexts();
  const [text, setText] = useState<string | null>(null);
  useEffect(() => {
    if (!open) return;
    let alive = true;
    void loadLicenses().then((t) => alive && setText(t));
    return () => {
      alive = false;
    };
  }, [open]);
  return (
    <Dialog open={open} onClose={onClose} title={m.help.licenses} wide="xl" mark="data-qm-help-licenses">
      <pre className="text-xs whitespace-pre-wrap">{text ?? "…"}</pre>
    </Dialog>
  );
}

/** The overview of the keyboard shortcuts of the chosen keymap. */
export function ShortcutOverview() {
  const { m } = useTexts();
  const prefs = usePrefs();
  const [open, setOpen] = useState(false);
  useEffect(() => {
    return listen("qm:open-shortcuts", () => setOpen(true));
  }, []);
  return (
    <Dialog open={open} onClose={() => setOpen(false)} title={m.shortcuts.title} wide mark="data-qm-shortcuts">
      <table className="w-full text-sm">
        <tbody>
          {MAIL_COMMANDS.map((command) => (
            <tr key={command} data-qm-shortcut={command} className="border-b border-slate-100 dark:border-slate-800">
              <td className="py-1.5 pr-4">{m.shortcuts.commands[command]}</td>
              <td className="py-1.5 text-right font-mono">{describeShortcut(prefs.keymap, command, m.shortcuts.names)}</td>
            </tr>
          ))}
          {m.shortcuts.rows.map((row) => (
            <tr key={row.label} className="border-b border-slate-100 dark:border-slate-800">
              <td className="py-1.5 pr-4">{row.label}</td>
              <td className="py-1.5 text-right font-mono">{row.keys}</td>
            </tr>
          ))}
        </tbody>
      </table>
    </Dialog>
  );
}

// The dialogs of the mail check (own account only): the question whether
// a mail is genuine with the sender lists, the report, the held mails and the archive status.
// Every call is a workspace operation of the own account.

import { Loader2 } from "lucide-react";
import { useEffect, useState, type ReactNode } from "react";
import { Button } from "../../../components/ui/button";
import { useConfirm } from "../../../components/ui/confirm";
import { Dialog } from "../../../components/ui/dialog";
import { webAddress, workspaceOp, WorkspaceError } from "../../../lib/api";
import { goToPath } from "../../../lib/router";
import { formatListDate } from "../../../lib/texts/format";
import { textLocale } from "../../../lib/texts/texts";
import { fillPlaceholders } from "../../../lib/texts/texts";
import { bodyOf, type OpenMail } from "../reading";
import { useCheckTexts } from "./texts";
import {
  archiveCopies,
  archivedText,
  archiveLink,
  archiveNowText,
  classChips,
  heldActions,
  heldItems,
  heldResult,
  linkHosts,
  replyElsewhere,
  reportData,
  reportOutcome,
  reportReasons,
  reportRows,
  senderHints,
  senderListText,
  shownHosts,
  verdictBox,
  verdictOf,
  type Analysis,
  type ArchiveCopy,
  type CheckKind,
  type HeldItem,
  type HeldOp,
  type ReportReason,
  type Tone,
} from "./check-logic";

export type CheckRequest = { kind: CheckKind; mail: OpenMail; inJunk: boolean } | { kind: "held" };

type Line = { text: string; error: boolean } | null;

type Props = {
  request: CheckRequest;
  /** The address of the own identity (the mailbox that archives). */
  mailbox: string;
  onClose: () => void;
  /** A report went through: its notice and where the mail goes. */
  onReported: (mail: OpenMail, outcome: ReturnType<typeof reportOutcome>) => void;
  /** A held mail changed: the mailbox counts are read again. */
  onHeldChanged: () => void;
};

export default function CheckDialogs({ request, mailbox, onClose, onReported, onHeldChanged }: Props) {
  const [kind, setKind] = useState(request.kind);
  if (request.kind === "held") return <HeldDialog onClose={onClose} onChanged={onHeldChanged} />;
  const { mail, inJunk } = request;
  if (kind === "analyse") return <AnalyseDialog mail={mail} onClose={onClose} onReport={() => setKind("report")} />;
  if (kind === "report") return <ReportDialog mail={mail} inJunk={inJunk} onClose={onClose} onReported={(outcome) => (onClose(), onReported(mail, outcome))} />;
  return <ArchiveDialog mail={mail} mailbox={mailbox} onClose={onClose} />;
}

function Status({ line }: { line: Line }) {
  if (!line) return null;
  return (
    <p role={line.error ? "alert" : "status"} data-qm-check-status={line.error ? "error" : "info"} className={"mt-3 text-sm " + (line.error ? "text-red-700 dark:text-red-300" : "text-emerald-800 dark:text-emerald-300")}>
      {line.text}
    </p>
  );
}

function Spinner() {
  const t = useCheckTexts();
  return (
    <p data-qm-check-loading="" aria-busy="true" className="flex items-center gap-2 text-sm text-slate-600 dark:text-slate-300">
      <Loader2 size={16} aria-hidden className="animate-spin" />
      {t.dialog.loading}
    </p>
  );
}

const TONES: Record<Tone, string> = {
  none: "border-slate-300 bg-slate-50 dark:border-slate-600 dark:bg-slate-800",
  warn: "border-amber-300 bg-amber-50 dark:border-amber-700 dark:bg-amber-950",
  bad: "border-red-300 bg-red-50 dark:border-red-700 dark:bg-red-950",
  good: "border-emerald-300 bg-emerald-50 dark:border-emerald-700 dark:bg-emerald-950",
};

function regionName(code: string): string {
  try {
    return new Intl.DisplayNames([textLocale], { type: "region" }).of(code) ?? code;
  } catch {
    return code;
  }
}

function Row({ label, children }: { label: string; children: ReactNode }) {
  return (
    <div className="contents">
      <dt className="font-medium text-slate-700 dark:text-slate-300">{label}</dt>
      <dd className="min-w-0 break-words">{children}</dd>
    </div>
  );
}

/** Whether the mail is genuine: the verdict, sender, links, hints, the scan report and the sender lists. */
function AnalyseDialog({ mail, onClose, onReport }: { mail: OpenMail; onClose: () => void; onReport: () => void }) {
  const [analysis, setAnalysis] = useState<Analysis | null | "loading">("loading");
  const [line, setLine] = useState<Line>(null);
  const [ask, confirmElement] = useConfirm();
  useEffect(() => {
    let alive = true;
    workspaceOp<Analysis>("analyse", { messageId: mail.messageId?.[0] ?? "" }).then(
      (answer) => alive && setAnalysis(answer && typeof answer === "object" ? answer : null),
      () => alive && setAnalysis(null),
    );
    return () => {
      alive = false;
    };
  }, [mail]);
  const from = mail.from?.[0];
  const { html, text } = bodyOf(mail);
  const t = useCheckTexts();
  const hosts = shownHosts(linkHosts(html, text), t);
  const hints = senderHints(from, mail.replyTo, t);
  const replyTo = replyElsewhere(from, mail.replyTo);
  const loaded = analysis === "loading" ? null : analysis;
  const verdict = verdictBox(verdictOf(loaded), t);
  const chips = classChips(loaded, t);
  const rows = reportRows(loaded?.report, regionName, t);

  const change = async (op: "trust" | "block") => {
    if (!from) return;
    if (op === "block" && !(await ask({ title: t.dialog.blockTitle, text: fillPlaceholders(t.dialog.blockText, { email: from.email }), action: t.dialog.block }))) return;
    setLine(null);
    try {
      setLine(senderListText(op, await workspaceOp<{ result?: unknown }>("bl.sender", { op, sender: from.email }), t));
    } catch {
      setLine(senderListText(op, null, t));
    }
  };

  return (
    <Dialog
      open
      onClose={onClose}
      title={t.dialog.title}
      description={t.dialog.hint}
      mark="data-qm-mail-check"
      wide
      footer={
        <>
          <Button variant="secondary" onClick={onClose}>
            {t.dialog.close}
          </Button>
          <Button data-qm-check-report="" onClick={onReport}>
            {t.menu.report}
          </Button>
        </>
      }
    >
      {analysis === "loading" ? (
        <Spinner />
      ) : (
        <section data-qm-verdict={verdictOf(loaded)} aria-label={verdict.title} className={"rounded-lg border p-3 " + TONES[verdict.tone]}>
          <p className="font-semibold">{verdict.title}</p>
          <p className="text-sm">{verdict.text}</p>
          {chips.length > 0 ? (
            <ul aria-label={t.dialog.found} className="mt-2 flex flex-wrap gap-1.5">
              {chips.map((c, i) => (
                <li key={`${i}:${c}`} data-qm-threat-chip={c} className="rounded-full bg-white/70 px-2 py-0.5 text-xs font-medium dark:bg-black/30">
                  {c}
                </li>
              ))}
            </ul>
          ) : null}
        </section>
      )}
      <dl className="mt-4 grid grid-cols-[auto_1fr] gap-x-3 gap-y-1 text-sm">
        <Row label={t.dialog.sender}>{from?.email || "-"}</Row>
        {replyTo.length > 0 ? <Row label={t.dialog.replyTo}>{replyTo.join(", ")}</Row> : null}
        {hosts.shown.length > 0 ? (
          <Row label={t.dialog.links}>
            <span data-qm-link-hosts="">{[...hosts.shown, ...(hosts.more ? [hosts.more] : [])].join(", ")}</span>
          </Row>
        ) : null}
      </dl>
      {hints.length > 0 ? (
        <div className="mt-3 text-sm">
          <p className="font-medium">{t.dialog.hints}</p>
          <ul data-qm-check-hints="" className="list-disc pl-5">
            {hints.map((h) => (
              <li key={h}>{h}</li>
            ))}
          </ul>
        </div>
      ) : null}
      {rows.length > 0 ? (
        <details data-qm-scan-report="" className="mt-3 text-sm">
          <summary className="cursor-pointer font-medium">{t.dialog.scanReport}</summary>
          <dl className="mt-2 grid grid-cols-[auto_1fr] gap-x-3 gap-y-1">
            {rows.map((r) => (
              <Row key={r.label} label={r.label}>
                {r.value}
              </Row>
            ))}
          </dl>
        </details>
      ) : null}
      {from?.email ? (
        <section aria-label={t.dialog.senderLists} className="mt-4 border-t border-slate-200 pt-3 text-sm dark:border-slate-700">
          <p className="font-medium">{t.dialog.senderLists}</p>
          <p className="text-slate-600 dark:text-slate-300">{t.dialog.senderListsText}</p>
          <div className="mt-2 flex gap-2">
            <Button variant="secondary" data-qm-sender-list="trust" onClick={() => void change("trust")}>
              {t.dialog.trust}
            </Button>
            <Button variant="secondary" data-qm-sender-list="block" onClick={() => void change("block")}>
              {t.dialog.block}
            </Button>
          </div>
          <Status line={line} />
        </section>
      ) : null}
      {confirmElement}
    </Dialog>
  );
}

/** The report: the reason, then `report`. */
function ReportDialog({ mail, inJunk, onClose, onReported }: { mail: OpenMail; inJunk: boolean; onClose: () => void; onReported: (outcome: ReturnType<typeof reportOutcome>) => void }) {
  const t = useCheckTexts();
  const [busy, setBusy] = useState(false);
  const [line, setLine] = useState<Line>(null);
  const send = async (reason: ReportReason) => {
    setBusy(true);
    setLine(null);
    try {
      const answer = await workspaceOp("report", reportData(reason, mail));
      onReported(reportOutcome(answer, reason, inJunk, t));
    } catch {
      setLine({ text: t.reportFailed, error: true });
      setBusy(false);
    }
  };
  return (
    <Dialog open onClose={onClose} title={t.menu.report} description={t.dialog.reportQuestion} mark="data-qm-report-dialog" footer={<Button variant="secondary" onClick={onClose}>{t.dialog.cancel}</Button>}>
      <div className="flex flex-col gap-2">
        {reportReasons(inJunk, t).map((r) => (
          <Button key={r.reason} variant="secondary" disabled={busy} data-qm-report-reason={r.reason} onClick={() => void send(r.reason)} className="justify-start">
            {r.label}
          </Button>
        ))}
      </div>
      <Status line={line} />
    </Dialog>
  );
}

/** The mails held back for this mailbox, with their actions. */
function HeldDialog({ onClose, onChanged }: { onClose: () => void; onChanged: () => void }) {
  const t = useCheckTexts();
  const [items, setItems] = useState<HeldItem[] | "loading" | "failed">("loading");
  const [line, setLine] = useState<Line>(null);
  const [busy, setBusy] = useState(false);
  const [ask, confirmElement] = useConfirm();
  const load = () =>
    workspaceOp("quarantine", { op: "list" }).then(
      (answer) => setItems(heldItems(answer)),
      () => setItems("failed"),
    );
  useEffect(() => {
    void load();
  }, []);

  const act = async (item: HeldItem, op: HeldOp) => {
    if (op === "delete" && !(await ask({ title: t.held.deleteTitle, text: fillPlaceholders(t.held.deleteText, { subject: item.subject }), action: t.held.ops.delete }))) return;
    setBusy(true);
    setLine(null);
    let outcome: ReturnType<typeof heldResult>;
    try {
      outcome = heldResult(await workspaceOp("quarantine", { op, messageId: item.messageId, recipient: item.recipient }), webAddress, t);
    } catch {
      outcome = { text: t.heldFailed, error: true };
    }
    setBusy(false);
    if ("open" in outcome) {
      window.open(outcome.open, "_blank", "noopener,noreferrer");
      return;
    }
    setLine(outcome);
    await load();
    onChanged();
  };

  return (
    <Dialog
      open
      onClose={onClose}
      title={t.held.title}
      description={t.held.description}
      mark="data-qm-held-dialog"
      wide
      footer={<Button variant="secondary" onClick={onClose}>{t.dialog.close}</Button>}
    >
      {items === "loading" ? <Spinner /> : null}
      {items === "failed" ? <p role="alert" className="text-sm text-red-700 dark:text-red-300">{t.heldFailed}</p> : null}
      {Array.isArray(items) && items.length === 0 ? <p data-qm-held-empty="" className="text-sm">{t.held.empty}</p> : null}
      {Array.isArray(items) && items.length > 0 ? (
        <ul aria-label={t.held.list} className="divide-y divide-slate-200 dark:divide-slate-700">
          {items.map((item) => {
            const when = new Date(item.receivedAt);
            return (
              <li key={`${item.messageId}:${item.recipient}`} data-qm-held-item={item.messageId} className="py-2 text-sm">
                <div className="flex items-baseline gap-2">
                  <span className="min-w-0 flex-1 truncate font-medium">{item.subject}</span>
                  {Number.isNaN(when.getTime()) ? null : (
                    <time dateTime={item.receivedAt} className="shrink-0 text-xs text-slate-600 dark:text-slate-400">
                      {formatListDate(when)}
                    </time>
                  )}
                </div>
                <div className="truncate text-xs text-slate-600 dark:text-slate-400">{item.sender}</div>
                {item.holdVerify ? <p className="mt-1 text-xs text-red-700 dark:text-red-300">{t.held.holdVerify}</p> : null}
                <div className="mt-1 flex flex-wrap gap-1.5">
                  {item.requested && !item.canRelease ? <span className="self-center text-xs text-slate-600 dark:text-slate-400">{t.held.requested}</span> : null}
                  {heldActions(item).map((op) => (
                    <Button key={op} variant={op === "delete" ? "ghost" : "secondary"} disabled={busy} data-qm-held-op={op} onClick={() => void act(item, op)} className="px-2 py-1 text-xs">
                      {t.held.ops[op]}
                    </Button>
                  ))}
                </div>
              </li>
            );
          })}
        </ul>
      ) : null}
      <Status line={line} />
      {confirmElement}
    </Dialog>
  );
}

function retentionDate(iso: string): string | null {
  const date = new Date(iso);
  return Number.isNaN(date.getTime()) ? null : date.toLocaleDateString(textLocale, { day: "2-digit", month: "long", year: "numeric" });
}

/** The archive status: the archived copy, or archiving it now. */
function ArchiveDialog({ mail, mailbox, onClose }: { mail: OpenMail; mailbox: string; onClose: () => void }) {
  const t = useCheckTexts();
  const [copies, setCopies] = useState<ArchiveCopy[] | "loading" | "failed">("loading");
  const [line, setLine] = useState<Line>(null);
  const [busy, setBusy] = useState(false);
  const internetMessageId = mail.messageId?.[0] ?? "";
  useEffect(() => {
    let alive = true;
    workspaceOp("archive.status", { internetMessageId }).then(
      (answer) => alive && setCopies(archiveCopies(answer)),
      () => alive && setCopies("failed"),
    );
    return () => {
      alive = false;
    };
  }, [internetMessageId]);

  const archiveNow = async () => {
    setBusy(true);
    setLine(null);
    try {
      setLine(archiveNowText({ answer: await workspaceOp("archive.now", { mailbox, internetMessageId, emailId: mail.id }) }, t));
    } catch (error) {
      setLine(archiveNowText({ code: error instanceof WorkspaceError ? error.code : "unavailable" }, t));
    }
    setBusy(false);
  };

  const copy = Array.isArray(copies) ? copies[0] : undefined;
  return (
    <Dialog open onClose={onClose} title={t.menu.archive} mark="data-qm-archive-status" footer={<Button variant="secondary" onClick={onClose}>{t.dialog.close}</Button>}>
      {copies === "loading" ? <Spinner /> : null}
      {copies === "failed" ? <p role="alert" className="text-sm text-red-700 dark:text-red-300">{t.archive.loadFailed}</p> : null}
      {copy ? (
        <div className="text-sm">
          <p data-qm-archive-state="archived">{archivedText(copy, retentionDate, t)}</p>
          <Button variant="secondary" className="mt-2" onClick={() => (onClose(), goToPath(archiveLink(copy)))}>
            {t.archive.show}
          </Button>
        </div>
      ) : null}
      {Array.isArray(copies) && !copy ? (
        <div className="text-sm">
          <p data-qm-archive-state="none">{t.archive.notIn}</p>
          {line?.error === false ? null : (
            <Button className="mt-2" disabled={busy} data-qm-archive-now="" onClick={() => void archiveNow()}>
              {t.archive.now}
            </Button>
          )}
        </div>
      ) : null}
      <Status line={line} />
    </Dialog>
  );
}

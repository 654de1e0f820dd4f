// Parts of the list column and the reading pane: notes in the pane's place, the list's skeleton and failures.

import { Button } from "../../components/ui/button";
import { useTexts } from "../../lib/texts/provider";
import type { MailTexts } from "./texts";

export function PaneNote({ title, text, children }: { title: string; text: string; children?: React.ReactNode }) {
  return (
    <div data-qm-pane-note="" className="flex h-full flex-col items-center justify-center gap-1 p-8 text-center">
      <p className="text-base font-semibold text-slate-800 dark:text-slate-100">{title}</p>
      {text ? <p className="text-sm text-slate-600 dark:text-slate-400">{text}</p> : null}
      {children ? <div className="mt-3 flex gap-2">{children}</div> : null}
    </div>
  );
}

export function ListSkeleton() {
  return (
    <div data-qm-list-loading="" aria-busy="true" className="flex-1 animate-pulse space-y-1 p-2">
      {Array.from({ length: 8 }, (_, i) => (
        <div key={i} className="flex gap-3 rounded-lg px-3 py-3">
          <div className="h-8 w-8 rounded-full bg-slate-200 dark:bg-slate-800" />
          <div className="flex-1 space-y-2">
            <div className="h-3 w-1/3 rounded bg-slate-200 dark:bg-slate-800" />
            <div className="h-3 w-2/3 rounded bg-slate-100 dark:bg-slate-900" />
          </div>
        </div>
      ))}
    </div>
  );
}

export function ListBroken({ onReload }: { onReload: () => void }) {
  const { m } = useTexts();
  return (
    <div data-qm-list-broken="" role="alert" className="flex flex-1 flex-col items-center justify-center gap-3 p-6 text-center">
      <p className="text-sm text-slate-700 dark:text-slate-300">{m.common.pageFailed.title}</p>
      <Button variant="secondary" onClick={onReload}>{m.common.pageFailed.reload}</Button>
    </div>
  );
}

export function PageFooter({ status, t, onRetry }: { status: "idle" | "loading" | "failed"; t: MailTexts; onRetry: () => void }) {
  if (status === "failed") {
    return (
      <div data-qm-page-failed="" role="alert" className="flex flex-col items-center gap-2 px-4 py-5 text-center">
        <p className="text-sm text-slate-700 dark:text-slate-300">{t.loadFailed}</p>
        <Button variant="secondary" onClick={onRetry}>{t.retry}</Button>
      </div>
    );
  }
  if (status === "loading") return <div data-qm-page-loading="" aria-hidden className="mx-auto my-4 h-1 w-16 animate-pulse rounded bg-slate-200 dark:bg-slate-800" />;
  return null;
}

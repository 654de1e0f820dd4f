import type { ReactNode } from "react";

/** A full-screen notice: a title, a text and a row of buttons, centred. */
export function FullScreenNotice({
  title,
  text,
  children,
  ...marks
}: { title: string; text?: string; children?: ReactNode } & Record<`data-${string}`, string>) {
  return (
    <main
      {...marks}
      className="flex h-full flex-col items-center justify-center gap-4 bg-slate-50 p-8 text-center text-slate-900 dark:bg-slate-950 dark:text-slate-100"
    >
      <h1 className="text-2xl font-semibold tracking-tight">{title}</h1>
      {text ? <p className="max-w-prose text-base text-slate-600 dark:text-slate-300">{text}</p> : null}
      {children ? <div className="flex flex-wrap justify-center gap-3">{children}</div> : null}
    </main>
  );
}

/** A small spinning circle for waits. */
export function Spinner({ label }: { label: string }) {
  return (
    <span
      role="status"
      aria-label={label}
      className="inline-block size-8 animate-spin rounded-full border-4 border-slate-300 border-t-blue-600 motion-reduce:animate-none"
    />
  );
}

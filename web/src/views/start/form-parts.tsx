// Small building blocks of the sign-in forms: a labelled field, a secondary
// button and the error line.

import type { ButtonHTMLAttributes, InputHTMLAttributes } from "react";

export function Field({ label, id, ...input }: { label: string; id: string } & InputHTMLAttributes<HTMLInputElement>) {
  return (
    <label htmlFor={id} className="flex flex-col gap-1 text-sm font-medium">
      {label}
      <input
        id={id}
        className="rounded-md border border-slate-300 bg-white px-3 py-2 text-base font-normal text-slate-900 focus-visible:outline-2 focus-visible:outline-blue-500 dark:border-slate-600 dark:bg-slate-900 dark:text-slate-100"
        {...input}
      />
    </label>
  );
}

export function PlainButton({ className = "", type, ...props }: ButtonHTMLAttributes<HTMLButtonElement>) {
  return (
    <button
      type={type ?? "button"}
      className={
        "rounded-md px-3 py-2 text-sm font-medium text-blue-700 hover:bg-blue-50 disabled:opacity-50 dark:text-blue-300 dark:hover:bg-slate-800 " +
        className
      }
      {...props}
    />
  );
}

export function ErrorLine({ text, ...marks }: { text: string } & Record<`data-${string}`, string>) {
  if (!text) return null;
  return (
    <p role="alert" className="text-sm text-red-700 dark:text-red-400" {...marks}>
      {text}
    </p>
  );
}

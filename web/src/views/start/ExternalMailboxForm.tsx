// Connecting a mailbox of another provider, kept on this device: the provider
// grid, browser sign-in where it is offered, and the address and password form.

import { useEffect, useState, type FormEvent } from "react";
import { Button } from "../../components/ui/button";
import { appCommand } from "../../lib/commands";
import { windowNavigation } from "../../lib/router";
import type { Catalog } from "../../lib/texts/de";
import { useTexts } from "../../lib/texts/provider";
import { ErrorLine, Field, PlainButton } from "./form-parts";

export type ProviderKey = "microsoft" | "google" | "icloud" | "ionos" | "strato" | "gmx" | "webde" | "other";

type Provider = { key: ProviderKey; name: string; appPassword: boolean };

export const PROVIDERS: readonly Provider[] = [
  { key: "microsoft", name: "Microsoft 365", appPassword: false },
  { key: "google", name: "Google", appPassword: true },
  { key: "icloud", name: "iCloud", appPassword: true },
  { key: "ionos", name: "IONOS", appPassword: false },
  { key: "strato", name: "Strato", appPassword: false },
  { key: "gmx", name: "GMX", appPassword: false },
  { key: "webde", name: "WEB.DE", appPassword: false },
  { key: "other", name: "", appPassword: false },
];

export type BrowserSignIn = { microsoft: boolean; google: boolean };

/** Reads the browser sign-in offer of "accounts/list"; absent means not offered. */
export function readBrowserSignIn(answer: unknown): BrowserSignIn {
  const signIn = (answer as { signIn?: Record<string, unknown> } | null)?.signIn;
  return { microsoft: signIn?.microsoft === true, google: signIn?.google === true };
}

/** The providers of the grid: Microsoft only when its browser sign-in is offered. */
export function visibleProviders(signIn: BrowserSignIn): Provider[] {
  return PROVIDERS.filter((p) => p.key !== "microsoft" || signIn.microsoft);
}

function offersBrowser(provider: Provider, signIn: BrowserSignIn): boolean {
  return (provider.key === "microsoft" || provider.key === "google") && signIn[provider.key];
}

/** The text for a refused "accounts/add" or "accounts/sign-in". */
export function mailboxErrorText(m: Catalog, error: unknown, after: "add" | "sign-in"): string {
  const t = m.settings.addAccount;
  switch (error) {
    case "login":
      return t.errorLogin;
    case "unreachable":
      return t.errorUnreachable;
    case "fields":
      return t.errorFields;
    case "sign_in":
      return t.errorSignIn;
    case "no_account":
      return t.errorNoAccount;
    case "duplicate":
      return t.errorDuplicate;
    case "blocked":
      return t.errorBlocked;
    default:
      return after === "add" ? t.errorUnreachable : t.errorSignIn;
  }
}

export function ExternalMailboxForm({
  initialEmail = "",
  initialServer = "",
  onAdded,
}: {
  initialEmail?: string;
  initialServer?: string;
  onAdded?: () => void;
}) {
  const { m } = useTexts();
  const t = m.settings.addAccount;
  const [signIn, setSignIn] = useState<BrowserSignIn>({ microsoft: false, google: false });
  const [chosen, setChosen] = useState<ProviderKey | null>(initialServer ? "other" : null);
  const [email, setEmail] = useState(initialEmail);
  const [password, setPassword] = useState("");
  const [imapHost, setImapHost] = useState(initialServer);
  const [smtpHost, setSmtpHost] = useState("");
  const [busy, setBusy] = useState(false);
  const [waiting, setWaiting] = useState(false);
  const [error, setError] = useState("");

  useEffect(() => {
    let alive = true;
    void appCommand("accounts/list").then((answer) => {
      if (alive) setSignIn(readBrowserSignIn(answer));
    });
    return () => {
      alive = false;
    };
  }, []);

  const done = () => {
    if (onAdded) onAdded();
    else windowNavigation.reload();
  };

  const choose = async (provider: Provider) => {
    setError("");
    if (!offersBrowser(provider, signIn)) {
      setChosen(provider.key);
      return;
    }
    setWaiting(true);
    const answer = await appCommand("accounts/sign-in", { kind: provider.key });
    setWaiting(false);
    if (answer?.ok === true) done();
    else setError(mailboxErrorText(m, answer?.error, "sign-in"));
  };

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (!chosen || busy) return;
    setBusy(true);
    setError("");
    const body: Record<string, string> = { kind: chosen, email: email.trim(), password };
    if (chosen === "other") {
      body.imapHost = imapHost.trim();
      if (smtpHost.trim() !== "") body.smtpHost = smtpHost.trim();
    }
    const answer = await appCommand("accounts/add", body);
    setBusy(false);
    if (answer?.ok === true) done();
    else setError(mailboxErrorText(m, answer?.error, "add"));
  };

  const provider = PROVIDERS.find((p) => p.key === chosen);
  if (!provider) {
    return (
      <div className="flex flex-col gap-3">
        <div data-qm-ext-providers="" className="grid grid-cols-2 gap-2 sm:grid-cols-4">
          {visibleProviders(signIn).map((p) => (
            <button
              key={p.key}
              type="button"
              data-qm-ext-provider={p.key}
              disabled={waiting}
              onClick={() => void choose(p)}
              className="rounded-md border border-slate-300 px-3 py-3 text-sm font-medium hover:bg-slate-100 disabled:opacity-50 dark:border-slate-600 dark:hover:bg-slate-800"
            >
              {p.key === "other" ? t.otherProvider : p.name}
            </button>
          ))}
        </div>
        {waiting ? (
          <p role="status" data-qm-ext-waiting="" className="text-sm">
            {t.browserWaiting}
          </p>
        ) : null}
        <ErrorLine text={error} data-qm-ext-error="" />
      </div>
    );
  }

  return (
    <form data-qm-ext-form={provider.key} onSubmit={(e) => void submit(e)} className="flex flex-col gap-3">
      <Field id="qm-ext-email" label={t.address} type="email" autoComplete="email" required value={email} onChange={(e) => setEmail(e.target.value)} />
      <Field
        id="qm-ext-password"
        label={provider.appPassword ? t.appPassword : t.password}
        type="password"
        autoComplete="current-password"
        required
        value={password}
        onChange={(e) => setPassword(e.target.value)}
      />
      {provider.key === "other" ? (
        <>
          <Field id="qm-ext-imap" label={t.imapHost} required autoCapitalize="off" autoCorrect="off" spellCheck={false} value={imapHost} onChange={(e) => setImapHost(e.target.value)} />
          <Field id="qm-ext-smtp" label={t.smtpHost} autoCapitalize="off" autoCorrect="off" spellCheck={false} value={smtpHost} onChange={(e) => setSmtpHost(e.target.value)} />
        </>
      ) : null}
      <ErrorLine text={error} data-qm-ext-error="" />
      <div className="flex justify-end gap-2">
        <PlainButton
          onClick={() => {
            setChosen(null);
            setError("");
          }}
          disabled={busy}
        >
          {t.back}
        </PlainButton>
        <Button type="submit" disabled={busy} data-qm-ext-connect="">
          {busy ? t.checking : t.connect}
        </Button>
      </div>
    </form>
  );
}

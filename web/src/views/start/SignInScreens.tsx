// The two screens the bootstrap can demand before the mail view: setting up
// two-factor sign-in and changing an expired or temporary password.

import { useEffect, useLayoutEffect, useState, type FormEvent, type ReactNode } from "react";
import { ShieldCheck, KeyRound } from "lucide-react";
import { Button } from "../../components/ui/button";
import { Spinner } from "../../components/ui/notice";
import { getForAnswer, postForAnswer } from "../../lib/api";
import { windowNavigation } from "../../lib/router";
import { endSplash } from "../../lib/splash";
import type { Catalog } from "../../lib/texts/de";
import { useTexts } from "../../lib/texts/provider";
import { fillPlaceholders } from "../../lib/texts/texts";
import { ErrorLine, Field, PlainButton } from "./form-parts";

/** Signs out on the server (a failure changes nothing) and opens the sign-in page. */
async function signOutToLogin(): Promise<void> {
  await postForAnswer("/api/logout");
  windowNavigation.assign("/login?sso=signed_out");
}

/** The text for a refused security call: the error's text, then the problem's. */
export function securityErrorText(m: Catalog, error: unknown, problem?: unknown): string {
  const errors = m.security.errors as Record<string, string>;
  const problems = m.security.problems as Record<string, string>;
  const key = typeof error === "string" && error !== "mismatch" && error !== "failed" && Object.hasOwn(errors, error) ? error : "failed";
  const main = errors[key];
  const extra = typeof problem === "string" && Object.hasOwn(problems, problem) ? problems[problem] : "";
  return extra ? `${main} ${extra}` : main;
}

/** Groups a set-up key in fours: "ABCDEFGH" → "ABCD EFGH". */
export function groupSecret(secret: string): string {
  return (secret.match(/.{1,4}/g) ?? []).join(" ");
}

async function postSecurity(path: string, body: unknown): Promise<{ ok: boolean; answer: Record<string, unknown> }> {
  const { ok, answer } = await postForAnswer(path, body);
  return { ok: ok && typeof answer.error !== "string", answer };
}

function Screen({ icon, title, text, user, children, ...marks }: { icon: ReactNode; title: string; text: string; user: string; children: ReactNode } & Record<`data-${string}`, string>) {
  // The splash ends with the screen's first paint, not a tick later.
  useLayoutEffect(endSplash, []);
  return (
    <main {...marks} className="flex min-h-full items-center justify-center bg-slate-50 p-6 text-slate-900 dark:bg-slate-950 dark:text-slate-100">
      <div className="flex w-full max-w-md flex-col gap-4 rounded-lg bg-white p-6 shadow dark:bg-slate-900">
        <div className="text-blue-700 dark:text-blue-300">{icon}</div>
        <h1 className="text-2xl font-semibold">{title}</h1>
        <p className="text-slate-600 dark:text-slate-300">{text}</p>
        <p data-qm-signin-user="" className="font-mono text-sm">
          {user}
        </p>
        {children}
      </div>
    </main>
  );
}

const digitsOnly = (value: string) => value.replace(/\D/g, "").slice(0, 6);

/** Two-factor set-up: start, scan or type the key, confirm with a code and the password. */
export function MfaSetupForm({ onDone }: { onDone: () => void }) {
  const { m } = useTexts();
  const t = m.security;
  const [setup, setSetup] = useState<{ svg: string; secret: string } | null>(null);
  const [code, setCode] = useState("");
  const [current, setCurrent] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");

  const start = async () => {
    setBusy(true);
    setError("");
    const { ok, answer } = await postSecurity("/api/security/mfa", { action: "start" });
    setBusy(false);
    if (ok && typeof answer.svg === "string" && typeof answer.secret === "string") setSetup({ svg: answer.svg, secret: answer.secret });
    else setError(securityErrorText(m, answer.error));
  };

  const confirm = async (event: FormEvent) => {
    event.preventDefault();
    if (busy || code.length !== 6 || current === "") return;
    setBusy(true);
    setError("");
    const { ok, answer } = await postSecurity("/api/security/mfa", { action: "confirm", code, current });
    setBusy(false);
    if (ok) {
      onDone();
      return;
    }
    setError(securityErrorText(m, answer.error));
    if (answer.error === "expired") setSetup(null);
  };

  if (!setup) {
    return (
      <div className="flex flex-col gap-3">
        <ErrorLine text={error} data-qm-security-error="" />
        <Button data-qm-mfa-start="" disabled={busy} onClick={() => void start()}>
          {t.mfaStart}
        </Button>
      </div>
    );
  }
  return (
    <form className="flex flex-col gap-3" onSubmit={(e) => void confirm(e)}>
      <p className="text-sm">{t.mfaScan}</p>
      <img data-qm-mfa-qr="" alt="" className="mx-auto size-48 bg-white" src={`data:image/svg+xml;charset=utf-8,${encodeURIComponent(setup.svg)}`} />
      <p data-qm-mfa-secret="" className="text-center font-mono">
        {groupSecret(setup.secret)}
      </p>
      <Field id="qm-mfa-code" label={t.code} inputMode="numeric" autoComplete="one-time-code" value={code} onChange={(e) => setCode(digitsOnly(e.target.value))} />
      <Field id="qm-mfa-current" label={t.current} type="password" autoComplete="current-password" value={current} onChange={(e) => setCurrent(e.target.value)} />
      <ErrorLine text={error} data-qm-security-error="" />
      <Button type="submit" data-qm-mfa-confirm="" disabled={busy || code.length !== 6 || current === ""}>
        {t.mfaActivate}
      </Button>
    </form>
  );
}

/** Password change: current, new and repeated password, and the code while two-factor sign-in is on. */
export function PasswordForm({
  minLength,
  currentLabel,
  submitLabel,
  withCode,
  onDone,
}: {
  minLength: number;
  currentLabel?: string;
  submitLabel: string;
  withCode: boolean;
  onDone: () => void;
}) {
  const { m } = useTexts();
  const t = m.security;
  const [current, setCurrent] = useState("");
  const [next, setNext] = useState("");
  const [repeat, setRepeat] = useState("");
  const [otp, setOtp] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (busy) return;
    if (next !== repeat) {
      setError(t.errors.mismatch);
      return;
    }
    setBusy(true);
    setError("");
    const body: Record<string, string> = { current, next };
    if (withCode) body.otp = otp;
    const { ok, answer } = await postSecurity("/api/security/password", body);
    setBusy(false);
    if (!ok) {
      setError(securityErrorText(m, answer.error, answer.problem));
      return;
    }
    if (answer.signInAgain === true) await signOutToLogin();
    else onDone();
  };

  return (
    <form data-qm-password-form="" className="flex flex-col gap-3" onSubmit={(e) => void submit(e)}>
      <Field id="qm-pw-current" label={currentLabel ?? t.current} type="password" autoComplete="current-password" required value={current} onChange={(e) => setCurrent(e.target.value)} />
      <Field id="qm-pw-next" label={t.next} type="password" autoComplete="new-password" required value={next} onChange={(e) => setNext(e.target.value)} />
      <Field id="qm-pw-repeat" label={t.repeat} type="password" autoComplete="new-password" required value={repeat} onChange={(e) => setRepeat(e.target.value)} />
      {withCode ? (
        <Field id="qm-pw-otp" label={t.code} inputMode="numeric" autoComplete="one-time-code" value={otp} onChange={(e) => setOtp(digitsOnly(e.target.value))} />
      ) : null}
      <p className="text-xs text-slate-600 dark:text-slate-400">{t.rules}</p>
      {minLength > 12 ? (
        <p data-qm-password-min="" className="text-xs text-slate-600 dark:text-slate-400">
          {fillPlaceholders(t.rulesMin, { count: minLength })}
        </p>
      ) : null}
      <ErrorLine text={error} data-qm-security-error="" />
      <Button type="submit" data-qm-password-submit="" disabled={busy}>
        {submitLabel}
      </Button>
    </form>
  );
}

export function MfaRequiredScreen({ user }: { user: string }) {
  const { m } = useTexts();
  const t = m.mfaRequired;
  return (
    <Screen data-qm-mfa-setup="" icon={<ShieldCheck className="size-10" aria-hidden />} title={t.title} text={t.text} user={user}>
      <MfaSetupForm onDone={() => windowNavigation.assign("/mail")} />
      <PlainButton data-qm-signin-logout="" onClick={() => void signOutToLogin()}>
        {t.logout}
      </PlainButton>
    </Screen>
  );
}

export function PasswordExpiredScreen({ user, minLength, temporary }: { user: string; minLength: number; temporary: boolean }) {
  const { m } = useTexts();
  const t = m.passwordExpired;
  const [mfaEnabled, setMfaEnabled] = useState<boolean | null>(null);

  useEffect(() => {
    let alive = true;
    const load = async () => {
      const { ok, answer } = await getForAnswer("/api/security");
      return ok && (answer as { mfaEnabled?: unknown } | null)?.mfaEnabled === true;
    };
    void load().then((on) => {
      if (alive) setMfaEnabled(on);
    });
    return () => {
      alive = false;
    };
  }, []);

  return (
    <Screen
      data-qm-password-expired={String(minLength)}
      icon={<KeyRound className="size-10" aria-hidden />}
      title={temporary ? t.temporaryTitle : t.title}
      text={fillPlaceholders(temporary ? t.temporaryText : t.text, { n: minLength })}
      user={user}
    >
      {mfaEnabled === null ? (
        <Spinner label={m.common.loading} />
      ) : (
        <PasswordForm
          minLength={minLength}
          currentLabel={temporary ? t.temporaryCurrent : undefined}
          submitLabel={t.submit}
          withCode={mfaEnabled}
          onDone={() => windowNavigation.assign("/mail")}
        />
      )}
      <PlainButton data-qm-signin-logout="" onClick={() => void signOutToLogin()}>
        {t.logout}
      </PlainButton>
    </Screen>
  );
}

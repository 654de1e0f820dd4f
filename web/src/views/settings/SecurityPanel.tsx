// The tab "Anmeldung": password change, two-factor sign-in and app passwords
// of the server account. The forms of the sign-in screens serve here too.

import { useCallback, useEffect, useState } from "react";
import { Button } from "../../components/ui/button";
import { useConfirm } from "../../components/ui/confirm";
import { getForAnswer } from "../../lib/api";
import { useFeatures } from "../../lib/contexts";
import { useTexts } from "../../lib/texts/provider";
import { fillPlaceholders, textLocale } from "../../lib/texts/texts";
import { MfaSetupForm, PasswordForm, securityErrorText } from "../start/SignInScreens";
import { CopyButton } from "./CopyButton";
import { appPasswordName, readSecurityState, securityCall, type AppPassword, type SecurityState } from "./security-logic";
import { FIELD } from "./fields";
import { useSettingsTexts } from "./texts";

const MAX_DESCRIPTION = 60;

export function SecurityPanel({ phone }: { phone: boolean }) {
  const { m } = useTexts();
  const texts = useSettingsTexts();
  const t = texts.security;
  const features = useFeatures();
  const minLength = typeof features.limits?.passwordMinLength === "number" ? features.limits.passwordMinLength : 12;
  const [state, setState] = useState<SecurityState | null>(null);
  const [failed, setFailed] = useState(false);
  const [passwordOpen, setPasswordOpen] = useState(false);
  const [notice, setNotice] = useState("");
  const [current, setCurrent] = useState("");
  const [otp, setOtp] = useState("");
  const [error, setError] = useState("");
  const [description, setDescription] = useState("");
  const [secret, setSecret] = useState("");
  const [ask, confirmElement] = useConfirm();

  const load = useCallback(async () => {
    const { ok, answer } = await getForAnswer("/api/security");
    const read = ok ? readSecurityState(answer) : null;
    setFailed(read === null);
    if (read) setState(read);
  }, []);
  useEffect(() => void load(), [load]);

  if (failed && !state) return <p role="alert" className="text-sm text-red-700 dark:text-red-300">{m.security.errors.failed}</p>;
  if (!state) return null;

  const disable = async () => {
    const { ok, answer } = await securityCall("POST", "/api/security/mfa", { action: "disable", current, otp });
    if (!ok) {
      setError(securityErrorText(m, answer.error));
      return;
    }
    setCurrent("");
    setOtp("");
    setError("");
    setNotice(t.mfaOff);
    await load();
  };

  const create = async () => {
    const { ok, answer } = await securityCall("POST", "/api/security/app-passwords", { description: description.trim() });
    if (!ok || typeof answer.secret !== "string") {
      setError(securityErrorText(m, answer.error));
      return;
    }
    setSecret(answer.secret);
    setDescription("");
    setError("");
    await load();
  };

  const remove = async (entry: AppPassword) => {
    const name = appPasswordName(entry);
    const yes = await ask({
      title: name,
      text: fillPlaceholders(t.removeText, { name }),
      action: texts.dialog.delete,
    });
    if (!yes) return;
    const { ok } = await securityCall("DELETE", "/api/security/app-passwords", { id: entry.id });
    setError(ok ? "" : m.security.errors.failed);
    await load();
  };

  return (
    <div data-qm-security="" className="flex flex-col gap-4 text-sm">
      {state.legacy ? <p data-qm-security-legacy="">{t.legacy}</p> : null}
      {!phone && !state.directory && !state.legacy ? <p>{t.passkeys}</p> : null}
      {notice ? (
        <p data-qm-security-notice="" role="status">
          {notice}
        </p>
      ) : null}

      <section>
        <h3 className="mb-2 font-semibold">{t.password}</h3>
        {state.directory ? (
          <p>{t.directory}</p>
        ) : passwordOpen ? (
          <fieldset disabled={state.legacy}>
            <PasswordForm
              minLength={minLength}
              submitLabel={t.change}
              withCode={state.mfaEnabled}
              onDone={() => {
                setPasswordOpen(false);
                setNotice(t.changed);
              }}
            />
          </fieldset>
        ) : (
          <Button variant="secondary" disabled={state.legacy} onClick={() => setPasswordOpen(true)} data-qm-password-open="">
            {t.change}
          </Button>
        )}
      </section>

      <section>
        <h3 className="mb-2 font-semibold">{t.mfa}</h3>
        <p data-qm-mfa-state="" className="mb-2">
          {(state.mfaEnabled ? t.active : t.notSetUp) + (state.mfaRequired ? t.required : "")}
        </p>
        {!state.mfaEnabled && !state.legacy ? (
          <MfaSetupForm
            onDone={() => {
              setNotice(t.mfaOn);
              void load();
            }}
          />
        ) : null}
        {state.mfaEnabled && !state.mfaRequired ? (
          <div data-qm-mfa-disable="" className="flex flex-wrap items-end gap-2">
            <input type="password" aria-label={m.security.current} placeholder={m.security.current} autoComplete="current-password" className={FIELD} value={current} onChange={(e) => setCurrent(e.target.value)} />
            <input aria-label={m.security.code} placeholder={m.security.code} inputMode="numeric" autoComplete="one-time-code" className={FIELD} value={otp} onChange={(e) => setOtp(e.target.value.replace(/\D/g, "").slice(0, 6))} />
            <Button variant="secondary" disabled={current === "" || otp.length !== 6} onClick={() => void disable()}>
              {t.switchOff}
            </Button>
          </div>
        ) : null}
      </section>

      {phone ? null : (
        <section>
          <h3 className="mb-2 font-semibold">{t.appPasswords}</h3>
          {state.appPasswords.length === 0 ? <p>{t.noAppPasswords}</p> : null}
          <ul className="mb-2 flex flex-col gap-1">
            {state.appPasswords.map((p) => (
              <li key={p.id} data-qm-app-password={p.id} className="flex items-center gap-3">
                <span className="flex-1">
                  {appPasswordName(p)}
                  <span className="ml-2 text-xs text-slate-600 dark:text-slate-300">
                    {fillPlaceholders(t.created, { date: p.createdAt ? new Date(p.createdAt).toLocaleDateString(textLocale) : "" })}
                  </span>
                </span>
                <Button variant="secondary" onClick={() => void remove(p)}>
                  {texts.dialog.delete}
                </Button>
              </li>
            ))}
          </ul>
          <div className="flex flex-wrap gap-2">
            <input aria-label={t.description} placeholder={t.description} maxLength={MAX_DESCRIPTION} className={FIELD} value={description} onChange={(e) => setDescription(e.target.value)} data-qm-app-password-description="" />
            <Button variant="secondary" disabled={description.trim() === ""} onClick={() => void create()} data-qm-app-password-create="">
              {t.createAppPassword}
            </Button>
          </div>
          {secret ? (
            <p data-qm-app-password-secret="" className="mt-2">
              <code className="font-mono">{secret}</code>
              <CopyButton value={secret} label={t.appPassword} />
              <span className="ml-2 text-xs">{t.secretHint}</span>
            </p>
          ) : null}
        </section>
      )}
      {error ? (
        <p data-qm-security-error="" role="alert" className="text-red-700 dark:text-red-300">
          {error}
        </p>
      ) : null}
      {confirmElement}
    </div>
  );
}

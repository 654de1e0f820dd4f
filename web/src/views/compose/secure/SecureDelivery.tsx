// The composer's protected-delivery bar: the confidentiality level, the own
// signing and encrypting switches, the route line, the missing-certificate
// line and the method chooser dialog.

import { useEffect, useState, type Dispatch, type SetStateAction } from "react";
import { Dialog } from "../../../components/ui/dialog";
import { generatePassword, passwordProblems } from "../../../lib/passwords";
import type { ComposeOptions } from "../email-logic";
import { emailDelivery, hasMethods, methodChoices, passwordChecklist, pdfModes, pdfPasswordRules, type MethodChoice, type Policy } from "./chooser-logic";
import { LEVELS, levelOf, PDF_MODES, withLevel, type Level, type Method, type PdfMode } from "./levels-logic";
import type { OwnProtection } from "./route-logic";
import { checkMethods, preparePassword } from "./secure-flow";
import { useComposeTexts } from "../texts";
import { fillPlaceholders } from "../../../lib/texts/texts";

type BarProps = {
  policy: Policy | null;
  options: ComposeOptions;
  setOptions: Dispatch<SetStateAction<ComposeOptions>>;
  recipients: string[];
  from: string;
  bank: boolean;
  own: OwnProtection;
  ownAvailable: boolean;
  onOwn(next: OwnProtection): void;
  route: string | null;
  missingText: string | null;
};

const CHOOSE = "choose";

export function SecureBar(props: BarProps) {
  const s = useComposeTexts().secure;
  const { options, own } = props;
  const [chooser, setChooser] = useState(false);
  const ownOn = own.sign || own.encrypt;
  const level = levelOf(options);
  const signLocked = props.bank && !own.encrypt;
  return (
    <div data-qm-secure="" className="flex flex-wrap items-center gap-2 border-b px-3 py-1 text-sm">
      <label className="flex items-center gap-1">
        <span className="text-slate-600 dark:text-slate-400">{s.levelLabel}</span>
        <select
          data-qm-level={level}
          value={level}
          disabled={ownOn}
          title={ownOn ? s.levelLocked : s.levels[level].text}
          onChange={(e) => {
            if (e.target.value === CHOOSE) return setChooser(true);
            props.setOptions((o) => withLevel(o, e.target.value as Level));
          }}
        >
          {LEVELS.map((l) => (
            <option key={l} value={l} title={s.levels[l].text} disabled={l === "normal" && props.bank}>
              {s.levels[l].label}
            </option>
          ))}
          {hasMethods(props.policy) && <option value={CHOOSE}>{s.chooseEllipsis}</option>}
        </select>
      </label>
      {ownOn && <span className="text-xs text-slate-600 dark:text-slate-400">{s.levelLocked}</span>}
      {props.ownAvailable && (
        <>
          <label className="flex items-center gap-1" title={signLocked ? s.bankDetails : undefined}>
            <input type="checkbox" data-qm-own-sign="" checked={own.sign} disabled={signLocked && !own.sign} onChange={(e) => props.onOwn({ sign: e.target.checked, encrypt: e.target.checked ? own.encrypt : false })} />
            {s.sign}
          </label>
          {signLocked && <span className="text-xs text-slate-600 dark:text-slate-400">{s.bankDetails}</span>}
          <label className="flex items-center gap-1">
            <input type="checkbox" data-qm-own-encrypt="" checked={own.encrypt} onChange={(e) => props.onOwn({ sign: own.sign, encrypt: e.target.checked })} />
            {s.encrypt}
          </label>
        </>
      )}
      {props.route && (
        <p data-qm-route="" className="w-full text-xs text-slate-600 dark:text-slate-300">
          {props.route}
        </p>
      )}
      {props.missingText && (
        <p data-qm-missing-certs="" role="alert" className="w-full text-xs text-red-700">
          {props.missingText}
        </p>
      )}
      {chooser && props.policy && (
        <MethodChooser policy={props.policy} options={options} setOptions={props.setOptions} recipients={props.recipients} from={props.from} onClose={() => setChooser(false)} />
      )}
    </div>
  );
}

type ChooserProps = {
  policy: Policy;
  options: ComposeOptions;
  setOptions: Dispatch<SetStateAction<ComposeOptions>>;
  recipients: string[];
  from: string;
  onClose(): void;
};

const AUTOMATIC = "auto";

function MethodChooser({ policy, options, setOptions, recipients, from, onClose }: ChooserProps) {
  const t = useComposeTexts();
  const s = t.secure;
  const label = (m: Method) => s.methods[m];
  const [choices, setChoices] = useState<MethodChoice[] | null>(null);
  const [picked, setPicked] = useState<Method | typeof AUTOMATIC>(options.method ?? AUTOMATIC);
  const pdf = pdfModes(policy, options.pdfMode);
  const [mode, setMode] = useState<PdfMode>(pdf.initial);
  const [password, setPassword] = useState("");
  const [shown, setShown] = useState(false);
  const [viaEmail, setViaEmail] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const rules = pdfPasswordRules(policy);
  const ownPassword = picked === "pdf_password" && mode === "preshared";
  const checklist = passwordChecklist(rules, passwordProblems(password, rules), t);

  const key = recipients.join(",");
  useEffect(() => {
    if (key === "") return;
    let alive = true;
    void checkMethods(key.split(","), from).then((caps) => {
      if (!alive) return;
      const list = methodChoices(policy, caps, key.split(","));
      setChoices(list);
      setPicked((p) => (p === AUTOMATIC || list.some((c) => c.method === p && c.enabled) ? p : AUTOMATIC));
    });
    return () => {
      alive = false;
    };
  }, [key, from, policy]);

  const apply = async () => {
    setError(null);
    if (picked === AUTOMATIC) {
      setOptions((o) => withLevel(withLevel(o, "normal"), "confidential"));
      return onClose();
    }
    const requestId = options.requestId ?? crypto.randomUUID();
    if (ownPassword) {
      setBusy(true);
      const stored = await preparePassword(requestId, password, emailDelivery(policy) && viaEmail, from);
      setBusy(false);
      if (!stored) return setError(s.passwordNotSaved);
    }
    setOptions((o) => {
      const { pdfMode: _old, ...rest } = withLevel(o, "confidential");
      return picked === "pdf_password" ? { ...rest, method: picked, pdfMode: mode, requestId } : { ...rest, method: picked, requestId };
    });
    onClose();
  };

  const enabled = choices?.filter((c) => c.enabled) ?? [];
  const disabled = choices?.filter((c) => !c.enabled) ?? [];
  const blocked = busy || recipients.length === 0 || choices === null || (ownPassword && checklist.some((c) => !c.ok));
  return (
    <Dialog
      open
      onClose={onClose}
      title={s.chooseTitle}
      description={s.chooseHint}
      mark="data-qm-method-chooser"
      footer={
        <>
          <button type="button" onClick={onClose}>
            {s.cancel}
          </button>
          <button type="button" className="rounded bg-blue-700 px-3 py-1 text-white disabled:opacity-50" disabled={blocked} onClick={() => void apply()}>
            {s.apply}
          </button>
        </>
      }
    >
      {recipients.length === 0 ? (
        <p>{s.recipientsFirst}</p>
      ) : choices === null ? (
        <p role="status" aria-busy="true">
          {s.checking}
        </p>
      ) : (
        <div role="radiogroup" aria-label={s.method} className="flex flex-col gap-2 text-sm">
          <label>
            <input type="radio" name="qm-method" checked={picked === AUTOMATIC} onChange={() => setPicked(AUTOMATIC)} /> {s.automatic}
            <span className="block text-xs text-slate-600 dark:text-slate-400">{s.automaticHint}</span>
          </label>
          {enabled.map((c) => (
            <label key={c.method} data-qm-method={c.method}>
              <input type="radio" name="qm-method" checked={picked === c.method} onChange={() => setPicked(c.method)} /> {label(c.method)}
              {c.recommended && <span className="ml-2 rounded bg-green-100 px-1 text-xs">{s.recommended}</span>}
              {c.reason && <span className="block text-xs text-slate-600 dark:text-slate-400">{c.reason}</span>}
            </label>
          ))}
          {disabled.length > 0 && (
            <details>
              <summary>{fillPlaceholders(s.notPossible, { n: disabled.length })}</summary>
              {disabled.map((c) => (
                <label key={c.method} data-qm-method={c.method} className="block text-slate-500 dark:text-slate-400">
                  <input type="radio" name="qm-method" disabled /> {label(c.method)}
                  <span className="block text-xs">{c.reason}</span>
                </label>
              ))}
            </details>
          )}
          {picked === "pdf_password" && (
            <fieldset className="flex flex-col gap-1 border-t pt-2">
              <legend className="sr-only">{s.methods.pdf_password}</legend>
              {pdf.modes.length > 1 &&
                PDF_MODES.map((m) => (
                  <label key={m}>
                    <input type="radio" name="qm-pdf-mode" checked={mode === m} onChange={() => setMode(m)} /> {s.pdfModes[m]}
                  </label>
                ))}
              {mode === "preshared" && (
                <>
                  <div className="flex gap-1">
                    <input aria-label={s.password} type={shown ? "text" : "password"} value={password} onChange={(e) => setPassword(e.target.value)} className="flex-1 border px-1" />
                    <button type="button" onClick={() => setShown((v) => !v)}>
                      {shown ? s.hide : s.show}
                    </button>
                    <button type="button" onClick={() => void navigator.clipboard?.writeText(password).catch(() => undefined)}>
                      {s.copy}
                    </button>
                    <button type="button" onClick={() => (setPassword(generatePassword(rules.minLength)), setShown(true))}>
                      {s.generate}
                    </button>
                  </div>
                  <ul aria-label={s.passwordRules} className="text-xs">
                    {checklist.map((item) => (
                      <li key={item.label} data-qm-rule-ok={item.ok ? "1" : "0"} className={item.ok ? "text-green-800 dark:text-green-300" : "text-slate-600 dark:text-slate-400"}>
                        {item.ok ? "✓" : "○"} {item.label}
                      </li>
                    ))}
                  </ul>
                  {emailDelivery(policy) ? (
                    <label>
                      <input type="checkbox" checked={viaEmail} onChange={(e) => setViaEmail(e.target.checked)} /> {s.passwordByMail}
                      {viaEmail && <span className="block text-xs text-amber-800">{s.passwordByMailWarning}</span>}
                    </label>
                  ) : (
                    <p className="text-xs text-slate-600 dark:text-slate-400">{s.passwordOtherWay}</p>
                  )}
                </>
              )}
            </fieldset>
          )}
          {error && (
            <p role="alert" className="text-red-700">
              {error}
            </p>
          )}
        </div>
      )}
    </Dialog>
  );
}

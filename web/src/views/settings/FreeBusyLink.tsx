// The free/busy link section of the tab "Lesen und Schreiben": the link's
// state, creating a new one (its address is shown only now), withdrawing it.

import { useCallback, useEffect, useState } from "react";
import { Button } from "../../components/ui/button";
import { deleteForAnswer, getForAnswer, postForAnswer } from "../../lib/api";
import { CopyButton } from "./CopyButton";
import { settingsTexts, useSettingsTexts } from "./texts";
import { fillPlaceholders, textLocale } from "../../lib/texts/texts";

type LinkState = { allowed: boolean; active: boolean; createdAt: string | null };
const NONE: LinkState = { allowed: false, active: false, createdAt: null };

function readLink(ok: boolean, answer: unknown): LinkState {
  if (!ok || answer === null || typeof answer !== "object") return NONE;
  const a = answer as Record<string, unknown>;
  return { allowed: a.allowed === true, active: a.active === true, createdAt: typeof a.createdAt === "string" ? a.createdAt : null };
}

export function FreeBusyLink() {
  const texts = useSettingsTexts();
  const t = texts.freebusy;
  const [state, setState] = useState<LinkState>(NONE);
  const [url, setUrl] = useState("");
  const [error, setError] = useState("");
  const load = useCallback(async () => {
    const { ok, answer } = await getForAnswer("/api/freebusy-link");
    setState(readLink(ok, answer));
  }, []);
  useEffect(() => void load(), [load]);

  const create = async () => {
    const { ok, answer } = await postForAnswer("/api/freebusy-link");
    if (ok && typeof answer.url === "string") {
      setUrl(answer.url);
      setError("");
    } else setError(settingsTexts().dialog.failed);
    await load();
  };
  const withdraw = async () => {
    const { ok } = await deleteForAnswer("/api/freebusy-link");
    setUrl("");
    setError(ok ? "" : settingsTexts().dialog.failed);
    await load();
  };

  if (!state.allowed) return null;
  const since = state.createdAt ? new Date(state.createdAt).toLocaleDateString(textLocale, { dateStyle: "medium" }) : "";
  return (
    <section data-qm-freebusy="" className="mt-4 flex flex-col gap-2 text-sm">
      <h3 className="font-semibold">{t.title}</h3>
      <p className="text-slate-600 dark:text-slate-300">{t.text}</p>
      {url ? (
        <>
          <div className="flex items-center gap-2">
            <input readOnly aria-label={t.link} data-qm-freebusy-url="" value={url} className="min-w-0 flex-1 rounded border border-slate-300 px-2 py-1 font-mono dark:border-slate-600 dark:bg-slate-800" />
            <CopyButton value={url} label={t.linkShort} copiedText={t.copied} />
          </div>
          <p data-qm-freebusy-once="" className="text-xs text-slate-600 dark:text-slate-300">{t.shownOnce}</p>
        </>
      ) : (
        <p data-qm-freebusy-state="">{state.active ? fillPlaceholders(t.activeSince, { date: since }) : t.none}</p>
      )}
      <div className="flex gap-2">
        <Button variant="secondary" onClick={() => void create()} data-qm-freebusy-create="">
          {state.active ? t.renew : t.create}
        </Button>
        {state.active ? (
          <Button variant="secondary" onClick={() => void withdraw()} data-qm-freebusy-withdraw="">
            {t.withdraw}
          </Button>
        ) : null}
      </div>
      {error ? <p role="alert" className="text-red-700 dark:text-red-300">{error}</p> : null}
    </section>
  );
}

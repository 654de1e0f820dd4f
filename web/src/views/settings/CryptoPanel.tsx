// The tab "Verschlüsselung": the certificate the server keeps for the user,
// fetching it onto this device, the own certificates and OpenPGP keys stored
// here (import from a file, removal) and what the confidentiality levels mean.
// Key material passes through the page only as the chosen file on its way to
// the native side.

import { useCallback, useEffect, useRef, useState } from "react";
import { Button } from "../../components/ui/button";
import { Spinner } from "../../components/ui/notice";
import { workspaceOp } from "../../lib/api";
import { appCommand } from "../../lib/commands";
import { useTexts } from "../../lib/texts/provider";
import { ACCEPTED_FILES, entryState, fetchIsMain, fetchOutcome, importBody, importRefusal, readDeviceCerts, readServerCert, validToDate, type DeviceCert, type ServerCert } from "./crypto-logic";
import { FIELD } from "./fields";
import { fillPlaceholders } from "../../lib/texts/texts";
import { useSettingsTexts } from "./texts";

const MUTED = "text-xs text-slate-600 dark:text-slate-300";

const LEVELS = ["normal", "confidential", "strict"] as const;

function serverDate(text: string): string {
  const date = new Date(text);
  return Number.isNaN(date.getTime()) ? text : validToDate(date);
}

function ServerSection({ server }: { server: ServerCert }) {
  const t = useSettingsTexts().crypto;
  if (server.kind === "cert") {
    return (
      <>
        <p className="font-medium">{t.fromSealpost}</p>
        <p data-qm-server-cert="">
          {server.subject}
          <span className={`ml-2 ${MUTED}`}>{fillPlaceholders(t.validTo, { date: serverDate(server.validTo) })}</span>
        </p>
      </>
    );
  }
  if (server.kind === "unavailable") {
    return (
      <>
        <p className="font-medium">{t.certificate}</p>
        <p>{t.unavailable}</p>
      </>
    );
  }
  return (
    <>
      <p className="font-medium">{t.noCertificate}</p>
      <p>{t.noCertificateText}</p>
    </>
  );
}

export function CryptoPanel() {
  const { m } = useTexts();
  const texts = useSettingsTexts();
  const t = texts.crypto;
  const [server, setServer] = useState<ServerCert | null>(null);
  const [entries, setEntries] = useState<DeviceCert[]>([]);
  const [fetching, setFetching] = useState(false);
  const [fetchText, setFetchText] = useState("");
  const [file, setFile] = useState<File | null>(null);
  const [password, setPassword] = useState("");
  const [showPassword, setShowPassword] = useState(false);
  const [importing, setImporting] = useState(false);
  const [importError, setImportError] = useState("");
  const input = useRef<HTMLInputElement>(null);

  const loadList = useCallback(async () => {
    setEntries(readDeviceCerts(await appCommand("certs/list")));
  }, []);
  useEffect(() => {
    let live = true;
    void workspaceOp("sealpost.status")
      .catch(() => null)
      .then((answer) => {
        if (live) setServer(readServerCert(answer));
      });
    void loadList();
    return () => {
      live = false;
    };
  }, [loadList]);

  const fetchFromServer = async () => {
    if (fetching) return;
    setFetching(true);
    setFetchText("");
    const outcome = fetchOutcome(await appCommand("certs/fetch"));
    setFetching(false);
    setFetchText(outcome.text);
    if (outcome.reload) await loadList();
  };

  const choose = (chosen: File | undefined) => {
    if (!chosen) return;
    setFile(chosen);
    setImportError("");
  };

  const add = async () => {
    if (!file || importing) return;
    setImporting(true);
    const body = await importBody(file, password).catch(() => null);
    const answer = body ? await appCommand("certs/import", body) : null;
    setImporting(false);
    if (answer?.ok !== true) {
      // The file stays chosen, so another password can be tried.
      const refusal = importRefusal(answer);
      setImportError(refusal ? m.settings.keyImport[refusal] : t.importFailed);
      return;
    }
    setFile(null);
    setPassword("");
    setShowPassword(false);
    setImportError("");
    await loadList();
  };

  const remove = async (entry: DeviceCert) => {
    await appCommand("certs/remove", { fingerprint: entry.fingerprint });
    await loadList();
  };

  if (!server) return <Spinner label={m.common.loading} />;

  const offerFetch = server.kind !== "none";
  const fetchMain = fetchIsMain(entries, file !== null, new Date());

  return (
    <div data-qm-crypto="" className="flex flex-col gap-4 text-sm">
      <p>{t.intro}</p>

      <section data-qm-crypto-server="" className="flex flex-col gap-1">
        <h3 className="mb-1 font-semibold">{t.certificate}</h3>
        <ServerSection server={server} />
        {offerFetch ? (
          <div className="mt-2">
            <Button variant={fetchMain ? "primary" : "secondary"} disabled={fetching} onClick={() => void fetchFromServer()} data-qm-cert-fetch={fetchMain ? "main" : ""}>
              {fetching ? t.fetching : t.fetch}
            </Button>
          </div>
        ) : null}
        {fetchText ? (
          <p role="status" data-qm-cert-fetch-result="">
            {fetchText}
          </p>
        ) : null}
      </section>

      <section data-qm-crypto-device="" className="flex flex-col gap-2">
        <h3 className="font-semibold">{t.onDevice}</h3>
        <ul className="flex flex-col gap-1">
          {entries.map((entry) => (
            <li key={entry.fingerprint} data-qm-device-cert={entry.fingerprint} className="flex items-center gap-3">
              <span className="flex min-w-0 flex-1 flex-col">
                <span className="break-all">{entry.email || entry.subject}</span>
                <span className={MUTED}>{entryState(entry)}</span>
              </span>
              <Button variant="secondary" onClick={() => void remove(entry)}>
                {texts.dialog.remove}
              </Button>
            </li>
          ))}
        </ul>
        <input
          ref={input}
          type="file"
          accept={ACCEPTED_FILES}
          className="hidden"
          data-qm-cert-file=""
          onChange={(e) => {
            choose(e.target.files?.[0]);
            e.target.value = "";
          }}
        />
        {file ? (
          <form
            className="flex flex-col gap-2"
            data-qm-cert-import=""
            onSubmit={(e) => {
              e.preventDefault();
              void add();
            }}
          >
            <div className="flex flex-wrap items-center gap-2">
              <span className="break-all font-medium" data-qm-cert-file-name="">
                {file.name}
              </span>
              <Button variant="ghost" onClick={() => input.current?.click()}>
                {t.otherFile}
              </Button>
            </div>
            <div className="flex flex-wrap items-center gap-2">
              <input
                type={showPassword ? "text" : "password"}
                aria-label={t.filePassword}
                placeholder={t.filePassword}
                autoComplete="off"
                autoCapitalize="off"
                autoCorrect="off"
                spellCheck={false}
                className={FIELD}
                value={password}
                onChange={(e) => setPassword(e.target.value)}
                data-qm-cert-password=""
              />
              <Button variant="ghost" aria-pressed={showPassword} onClick={() => setShowPassword((s) => !s)}>
                {showPassword ? t.hide : t.show}
              </Button>
              <Button type="submit" disabled={importing} data-qm-cert-add="">
                {texts.dialog.add}
              </Button>
            </div>
            {importError ? (
              <p role="alert" className="text-red-700 dark:text-red-300" data-qm-cert-import-error="">
                {importError}
              </p>
            ) : null}
          </form>
        ) : (
          <div>
            <Button variant="secondary" onClick={() => input.current?.click()} data-qm-cert-choose="">
              {t.importFile}
            </Button>
          </div>
        )}
        <p className={MUTED}>{t.fileHint}</p>
      </section>

      <details data-qm-crypto-levels="">
        <summary className="cursor-pointer font-semibold">{t.levelsTitle}</summary>
        <dl className="mt-2 flex flex-col gap-2">
          {LEVELS.map((level) => (
            <div key={level}>
              <dt className="font-medium">{t.levels[level].name}</dt>
              <dd>{t.levels[level].text}</dd>
            </div>
          ))}
        </dl>
      </details>
    </div>
  );
}

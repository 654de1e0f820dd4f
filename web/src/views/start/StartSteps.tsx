// The two form steps of the start page: the address search and the typed server.

import type { FormEvent, ReactNode } from "react";
import { Button } from "../../components/ui/button";
import { goToPath } from "../../lib/router";
import { useTexts } from "../../lib/texts/provider";
import { fillPlaceholders, pipePlural } from "../../lib/texts/texts";
import { ErrorLine, Field, PlainButton } from "./form-parts";
import { MAKER, openLink } from "./maker-links";
import type { ServerInfo } from "./start-logic";

type Common = {
  busy: boolean;
  error: string;
  /** The link to connect a mailbox of another provider, when offered. */
  mailboxLink: ReactNode;
  onMailbox: () => void;
  onSubmit: (event: FormEvent) => void;
};

export function ManualStep({
  server,
  onServer,
  foreignHost,
  onBack,
  busy,
  error,
  mailboxLink,
  onMailbox,
  onSubmit,
}: Common & { server: string; onServer: (value: string) => void; foreignHost: string; onBack: () => void }) {
  const { m } = useTexts();
  const t = m.desktop.start;
  return (
    <form className="flex flex-col gap-4" onSubmit={onSubmit}>
      <h1 className="text-2xl font-semibold">{t.manualTitle}</h1>
      <p className="text-slate-600 dark:text-slate-300">{t.manualText}</p>
      <Field
        id="qm-start-server"
        label={t.server}
        placeholder={t.serverExample}
        autoCapitalize="off"
        autoCorrect="off"
        spellCheck={false}
        value={server}
        onChange={(e) => onServer(e.target.value)}
      />
      <ErrorLine text={error} data-qm-start-error="" />
      {foreignHost ? (
        <div data-qm-start-foreign="" className="flex flex-col gap-2 rounded-md border border-amber-300 bg-amber-50 p-3 dark:border-amber-700 dark:bg-amber-950">
          <p className="font-medium">{fillPlaceholders(t.foreignTitle, { host: foreignHost })}</p>
          <p className="text-sm">{t.noServerText}</p>
          <Button data-qm-start-foreign-connect="" onClick={onMailbox}>
            {t.connectMailbox}
          </Button>
        </div>
      ) : null}
      <div className="flex flex-wrap items-center justify-between gap-2">
        <PlainButton
          data-qm-start-back=""
          disabled={busy}
          onClick={onBack}
        >
          {m.common.back}
        </PlainButton>
        <Button type="submit" disabled={busy || server.trim() === ""} data-qm-start-next="">
          {busy ? t.searching : t.next}
        </Button>
      </div>
      {mailboxLink}
    </form>
  );
}

export function EmailStep({
  info,
  email,
  onEmail,
  proposal,
  onManual,
  onDeviceOnly,
  onLastServer,
  busy,
  error,
  mailboxLink,
  onMailbox,
  onSubmit,
}: Common & {
  info: ServerInfo;
  email: string;
  onEmail: (value: string) => void;
  proposal: boolean;
  onManual: () => void;
  onDeviceOnly: () => void;
  onLastServer: () => void;
}) {
  const { m } = useTexts();
  const t = m.desktop.start;
  const waitingLine = !info.local && info.localMailboxes > 0 && info.localOffered;
  return (
    <form className="flex flex-col gap-4" onSubmit={onSubmit}>
      <h1 className="text-2xl font-semibold">{t.title}</h1>
      <Field
        id="qm-start-email"
        autoFocus
        label={t.email}
        type="email"
        autoComplete="email"
        placeholder={t.emailPlaceholder}
        value={email}
        onChange={(e) => onEmail(e.target.value)}
      />
      <ErrorLine text={error} data-qm-start-error="" />
      {proposal && info.localOffered ? (
        <div data-qm-start-propose="" className="flex flex-col gap-2 rounded-md border border-blue-200 bg-blue-50 p-3 dark:border-blue-800 dark:bg-blue-950">
          <p className="font-medium">{t.noServerTitle}</p>
          <p className="text-sm">{t.noServerText}</p>
          <Button data-qm-start-propose-connect="" onClick={onMailbox}>
            {t.connectMailbox}
          </Button>
        </div>
      ) : null}
      <div className="flex flex-wrap items-center justify-between gap-2">
        {info.configured || info.local ? (
          <PlainButton data-qm-start-back="" onClick={() => goToPath("/mail")}>
            {m.common.back}
          </PlainButton>
        ) : (
          <span />
        )}
        <Button type="submit" disabled={busy || email.trim() === ""} data-qm-start-next="">
          {busy ? t.searching : proposal ? t.searchAgain : t.next}
        </Button>
      </div>
      <div className="flex flex-col items-start gap-1">
        <PlainButton
          data-qm-start-manual=""
          onClick={onManual}
        >
          {t.manual}
        </PlainButton>
        {mailboxLink}
      </div>
      {waitingLine ? (
        <div className="flex flex-wrap items-center gap-2 text-sm">
          <span data-qm-start-local-waiting="">{pipePlural(t.localWaiting, info.localMailboxes)}</span>
          <PlainButton data-qm-start-local="" onClick={onDeviceOnly}>
            {t.localContinue}
          </PlainButton>
        </div>
      ) : null}
      {info.productLink && (!info.configured || proposal) ? (
        <div className="flex flex-wrap items-center gap-2 text-sm">
          <span>{t.noAccount}</span>
          <PlainButton data-qm-start-product="" onClick={() => openLink(MAKER.product)}>
            {m.login.learnMore}
          </PlainButton>
        </div>
      ) : null}
      {info.configured && info.host ? (
        <div className="flex flex-wrap items-center gap-2 text-sm">
          <span>{fillPlaceholders(t.lastUsed, { host: info.host })}</span>
          <PlainButton
            data-qm-start-last=""
            disabled={busy}
            onClick={onLastServer}
          >
            {t.signInThere}
          </PlainButton>
        </div>
      ) : null}
    </form>
  );
}

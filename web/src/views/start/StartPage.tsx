// The start page: find the company's server from a mail address or type it,
// confirm it, and go to its sign-in page; or keep mailboxes of other
// providers on this device without any server.

import { useEffect, useReducer, useState, type FormEvent, type ReactNode } from "react";
import { BrandLogo } from "../../components/ui/avatar";
import { Button } from "../../components/ui/button";
import { Dialog } from "../../components/ui/dialog";
import { appCommand } from "../../lib/commands";
import { DEFAULT_BRANDING } from "../../lib/model";
import { goToPath, windowNavigation } from "../../lib/router";
import { endSplash } from "../../lib/splash";
import { LOCAL, readLocal, writeLocal } from "../../lib/storage-keys";
import { useTexts } from "../../lib/texts/provider";
import { fillPlaceholders } from "../../lib/texts/texts";
import { ExternalMailboxForm } from "./ExternalMailboxForm";
import { EmailStep, ManualStep } from "./StartSteps";
import { ErrorLine, PlainButton } from "./form-parts";
import { MAKER, openLink } from "./maker-links";
import {
  afterCheck,
  afterFind,
  afterUse,
  bracketParts,
  hostWithoutPort,
  NO_SERVER_INFO,
  readSearchResult,
  readServerInfo,
  type Candidate,
  type ServerInfo,
} from "./start-logic";
import { START_FLOW, startFlow, type Pending } from "./start-flow-logic";

/** "/login" leaves the page for the server's sign-in page; "/mail" stays inside. */
function navigateTo(target: "/login" | "/mail"): void {
  if (target === "/login") windowNavigation.assign("/login");
  else goToPath("/mail");
}

export function StartPage() {
  const { m } = useTexts();
  const t = m.desktop.start;
  const [info, setInfo] = useState<ServerInfo>(NO_SERVER_INFO);
  const [ready, setReady] = useState(false);
  const [email, setEmail] = useState("");
  const [server, setServer] = useState("");
  const [{ step, busy, error, candidate, pending, count, proposal, foreignHost }, dispatch] = useReducer(startFlow, START_FLOW);
  const [mailboxOpen, setMailboxOpen] = useState(false);
  const [termsNoted, setTermsNoted] = useState(() => readLocal(LOCAL.termsNoted) === "1");

  useEffect(endSplash, []);
  useEffect(() => {
    let alive = true;
    void appCommand("server").then((answer) => {
      if (!alive) return;
      setInfo(readServerInfo(answer));
      setReady(true);
    });
    return () => {
      alive = false;
    };
  }, []);

  const noteTerms = () => {
    writeLocal(LOCAL.termsNoted, "1");
    setTermsNoted(true);
  };

  const chooseServer = async (use: Pending, confirmOutbox: boolean) => {
    dispatch({ kind: "using" });
    const answer = await appCommand("server/use", {
      server: use.server,
      email: email.trim(),
      confirmOutbox,
    });
    const outcome = afterUse(m, answer, use.host || use.server);
    dispatch({ kind: "used", use, outcome });
    if (outcome.kind !== "go") return;
    noteTerms();
    navigateTo(use.target);
  };

  /** A server in the cloud is used at once; any other waits for confirmation. */
  const takeCloud = (found: Candidate) => {
    if (found.cloud) void chooseServer({ server: found.server, host: found.host, target: "/login" }, false);
  };

  const find = async (event: FormEvent) => {
    event.preventDefault();
    if (busy || email.trim() === "") return;
    dispatch({ kind: "finding" });
    const result = readSearchResult(await appCommand("server/find", { email: email.trim() }));
    const outcome = afterFind(m, result, info.localOffered, email);
    dispatch({ kind: "found", outcome });
    if (outcome.kind === "candidate") takeCloud(outcome.candidate);
  };

  const check = async (event: FormEvent) => {
    event.preventDefault();
    if (busy) return;
    dispatch({ kind: "checking" });
    const result = readSearchResult(await appCommand("server/check", { server }));
    const outcome = afterCheck(m, result, info.localOffered, server);
    dispatch({ kind: "checked", outcome });
    if (outcome.kind === "candidate") takeCloud(outcome.candidate);
  };

  const enterDeviceOnly = async () => {
    const answer = await appCommand("local/use");
    if (answer?.status === "ok") goToPath("/mail");
  };

  const mailboxLink = info.localOffered && !proposal ? (
    <PlainButton data-qm-start-mailbox="" onClick={() => setMailboxOpen(true)}>
      {t.addMailbox}
    </PlainButton>
  ) : null;

  let body: ReactNode;
  if (step === "outbox") {
    body = (
      <div className="flex flex-col gap-4">
        <h1 className="text-2xl font-semibold">{t.outboxTitle}</h1>
        <p data-qm-start-outbox={String(count)}>{fillPlaceholders(t.outboxText, { n: count })}</p>
        <ErrorLine text={error} data-qm-start-error="" />
        <div className="flex flex-wrap justify-end gap-2">
          <PlainButton data-qm-start-outbox-cancel="" onClick={() => goToPath("/mail")} disabled={busy}>
            {t.outboxCancel}
          </PlainButton>
          <Button data-qm-start-outbox-continue="" disabled={busy || !pending} onClick={() => pending && void chooseServer(pending, true)}>
            {t.outboxContinue}
          </Button>
        </div>
      </div>
    );
  } else if (step === "confirm" && candidate) {
    body = (
      <div className="flex flex-col gap-4">
        <h1 className="text-2xl font-semibold">{t.confirmTitle}</h1>
        <p data-qm-start-host="" className="rounded-md bg-slate-100 px-3 py-2 font-mono dark:bg-slate-800">
          {candidate.host}
        </p>
        <p>{t.confirmText}</p>
        <ErrorLine text={error} data-qm-start-error="" />
        <div className="flex flex-wrap justify-end gap-2">
          <PlainButton
            data-qm-start-back=""
            disabled={busy}
            onClick={() => dispatch({ kind: "back" })}
          >
            {m.common.back}
          </PlainButton>
          <Button
            data-qm-start-confirm=""
            disabled={busy}
            onClick={() => void chooseServer({ server: candidate.server, host: candidate.host, target: "/login" }, false)}
          >
            {t.next}
          </Button>
        </div>
      </div>
    );
  } else if (step === "manual") {
    body = (
      <ManualStep
        server={server}
        onServer={setServer}
        foreignHost={foreignHost}
        onBack={() => dispatch({ kind: "back" })}
        busy={busy}
        error={error}
        mailboxLink={mailboxLink}
        onMailbox={() => setMailboxOpen(true)}
        onSubmit={(e) => void check(e)}
      />
    );
  } else {
    body = (
      <EmailStep
        info={info}
        email={email}
        onEmail={setEmail}
        proposal={proposal}
        onManual={() => dispatch({ kind: "manual" })}
        onDeviceOnly={() => void enterDeviceOnly()}
        onLastServer={() => void chooseServer({ server: info.server, host: info.host, target: info.local ? "/login" : "/mail" }, false)}
        busy={busy}
        error={error}
        mailboxLink={mailboxLink}
        onMailbox={() => setMailboxOpen(true)}
        onSubmit={(e) => void find(e)}
      />
    );
  }

  return (
    <main data-qm-view="start" data-qm-app-start={step} data-qm-start-ready={ready ? "1" : "0"} className="flex min-h-full bg-slate-50 text-slate-900 dark:bg-slate-950 dark:text-slate-100">
      <aside className="hidden w-80 flex-col items-center justify-center gap-4 bg-blue-700 p-8 text-white md:flex">
        <img src="/icon-white.svg" alt="" className="size-20" />
        <p className="text-2xl font-semibold">Quelmar Mail</p>
      </aside>
      <div className="flex flex-1 flex-col items-center justify-center gap-6 p-6">
        <BrandLogo assets={DEFAULT_BRANDING.assets} alt={DEFAULT_BRANDING.name} className="h-10 md:hidden" />
        <div className="w-full max-w-md rounded-lg bg-white p-6 shadow dark:bg-slate-900">{body}</div>
        {termsNoted ? null : <TermsNote text={t.terms} />}
      </div>
      <Dialog open={mailboxOpen} onClose={() => setMailboxOpen(false)} title={t.mailboxTitle} description={t.mailboxText} mark="data-qm-start-mailbox-dialog">
        <ExternalMailboxForm
          initialEmail={email.trim()}
          initialServer={step === "manual" && foreignHost ? hostWithoutPort(foreignHost) : ""}
          onAdded={() => {
            noteTerms();
            setMailboxOpen(false);
            goToPath("/mail");
          }}
        />
      </Dialog>
    </main>
  );
}

function TermsNote({ text }: { text: string }) {
  const targets = [MAKER.terms, MAKER.privacy];
  let link = 0;
  return (
    <p data-qm-start-terms="" className="max-w-md text-center text-xs text-slate-600 dark:text-slate-400">
      {bracketParts(text).map((part, i) => {
        if (!part.link) return <span key={i}>{part.text}</span>;
        const url = targets[link++];
        return (
          <button key={i} type="button" className="underline" disabled={!url} onClick={() => url && openLink(url)}>
            {part.text}
          </button>
        );
      })}
    </p>
  );
}

import { useCallback, useEffect, useState, type ReactNode } from "react";
import { Spinner } from "../components/ui/notice";
import { getForAnswer } from "../lib/api";
import { usePathname } from "../lib/router";
import { clearSignInJumps, jumpToSignIn } from "../lib/signin-guard";
import { endSplash } from "../lib/splash";
import { TextsProvider, useTexts } from "../lib/texts/provider";
import { AppShell } from "./AppShell";
import { chooseScreen, judgeBootstrap, type BootstrapOutcome, type Screen } from "./bootstrap";
import type { Bootstrap } from "../lib/model";
import { BrandingContext, brandNameOf, setTenantBrandName } from "../lib/contexts";
import { ConnectionNotice, DeviceNotice } from "./notices";
import { WindowFrame } from "./WindowFrame";
import { ComposeWindow, MailApp, OpenedFilesView } from "../views/lazy";
import { MfaRequiredScreen, PasswordExpiredScreen } from "../views/start/SignInScreens";

const NOTICE_AFTER_MS = 8_000;
const RETRY_AFTER_MS = 15_000;

type Notice = { kind: "connection"; reason: "offline" | "signin" } | { kind: "device"; state: "pending" | "revoked"; host?: string };

/** Asks for the bootstrap and shows the screen it leads to. */
export function MainApp() {
  const path = usePathname();
  const [bootstrap, setBootstrap] = useState<Bootstrap | null>(null);
  const [notice, setNotice] = useState<Notice | null>(null);
  const [round, setRound] = useState(0);

  useEffect(() => {
    let alive = true;
    const controller = new AbortController();
    let retryTimer: ReturnType<typeof setTimeout> | undefined;
    const noticeTimer = setTimeout(() => {
      setNotice((current) => current ?? { kind: "connection", reason: "offline" });
    }, NOTICE_AFTER_MS);

    const request = async () => {
      const { status, answer } = await getForAnswer("/api/app/bootstrap", controller.signal);
      const outcome: BootstrapOutcome = status === 0 ? { kind: "retry" } : judgeBootstrap(status, answer);
      if (!alive) return;
      switch (outcome.kind) {
        case "ok":
          clearTimeout(noticeTimer);
          if (outcome.bootstrap.features.local === true) window.__qmNoPortal = true;
          setNotice(null);
          setBootstrap(outcome.bootstrap);
          break;
        case "device":
          clearTimeout(noticeTimer);
          setNotice({ kind: "device", state: outcome.state, host: outcome.host });
          break;
        case "signin":
          clearTimeout(noticeTimer);
          // The page is left for the sign-in page; the spinner shows meanwhile.
          if (!jumpToSignIn()) setNotice({ kind: "connection", reason: "signin" });
          break;
        case "retry":
          setNotice({ kind: "connection", reason: "offline" });
          retryTimer = setTimeout(() => void request(), RETRY_AFTER_MS);
          break;
      }
    };
    void request();

    return () => {
      alive = false;
      controller.abort();
      clearTimeout(noticeTimer);
      clearTimeout(retryTimer);
    };
  }, [round]);

  const retry = useCallback(() => {
    clearSignInJumps();
    setRound((r) => r + 1);
  }, []);

  if (bootstrap) return <BootstrappedScreen bootstrap={bootstrap} path={path} />;
  if (notice?.kind === "device") return <DeviceNotice state={notice.state} host={notice.host} />;
  if (notice?.kind === "connection") return <ConnectionNotice reason={notice.reason} onRetry={retry} />;
  return <Waiting />;
}

function Waiting() {
  const { m } = useTexts();
  return (
    <main data-qm-probe="pending" className="flex h-full items-center justify-center bg-slate-50 dark:bg-slate-950">
      <Spinner label={m.common.loading} />
    </main>
  );
}

function screenFor(screen: Screen, bootstrap: Bootstrap): ReactNode {
  switch (screen.kind) {
    case "mfa":
      return <MfaRequiredScreen user={bootstrap.user} />;
    case "pwExpired":
      return <PasswordExpiredScreen user={bootstrap.user} minLength={screen.minLength} temporary={screen.temporary} />;
    case "message-window":
      return (
        <WindowFrame bootstrap={bootstrap}>
          <MailApp messageId={screen.messageId} />
        </WindowFrame>
      );
    case "compose-window":
      return (
        <WindowFrame bootstrap={bootstrap}>
          <ComposeWindow />
        </WindowFrame>
      );
    case "file-window":
      return (
        <WindowFrame bootstrap={bootstrap}>
          <OpenedFilesView />
        </WindowFrame>
      );
    case "view":
      return <AppShell bootstrap={bootstrap} view={screen.view} />;
  }
}

function BootstrappedScreen({ bootstrap, path }: { bootstrap: Bootstrap; path: string }) {
  const { locale } = useTexts();
  const screen = chooseScreen(bootstrap, path);
  useEffect(() => {
    if (screen.kind === "mfa" || screen.kind === "pwExpired") endSplash();
  }, [screen.kind]);

  const brand = brandNameOf(bootstrap.branding);
  setTenantBrandName(bootstrap.branding ? brand : undefined);

  let content = screenFor(screen, bootstrap);
  if (bootstrap.branding) {
    content = (
      <TextsProvider locale={locale} brand={brand}>
        <BrandingContext.Provider value={bootstrap.branding}>{content}</BrandingContext.Provider>
      </TextsProvider>
    );
  }
  return (
    <>
      {bootstrap.css ? <style data-qm-tenant-css="">{bootstrap.css}</style> : null}
      {content}
    </>
  );
}

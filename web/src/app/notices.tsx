import { Component, useEffect, useState, type ErrorInfo, type ReactNode } from "react";
import { Button } from "../components/ui/button";
import { FullScreenNotice } from "../components/ui/notice";
import { appCommand } from "../lib/commands";
import { goToPath, windowNavigation } from "../lib/router";
import { endSplash } from "../lib/splash";
import { useTexts } from "../lib/texts/provider";
import { fillPlaceholders } from "../lib/texts/texts";

/** Shown when the server waits to approve this device or has locked it. */
export function DeviceNotice({ state, host }: { state: "pending" | "revoked"; host?: string }) {
  const { m } = useTexts();
  const t = m.desktop.device;
  useEffect(endSplash, []);

  const acknowledge = async () => {
    const answer = await appCommand("revoked-seen");
    if (answer?.next === true) goToPath("/mail");
    else windowNavigation.assign("/login");
  };

  if (state === "pending") {
    return (
      <FullScreenNotice data-qm-device-notice="pending" data-qm-probe="device-pending" title={t.pendingTitle} text={t.pendingText}>
        <Button onClick={() => windowNavigation.reload()}>{t.retry}</Button>
      </FullScreenNotice>
    );
  }
  return host ? (
    <FullScreenNotice data-qm-device-notice="revoked" data-qm-probe="device-revoked" title={fillPlaceholders(t.revokedOnTitle, { host })} text={t.revokedOn}>
      <Button onClick={() => void acknowledge()}>{t.goOn}</Button>
    </FullScreenNotice>
  ) : (
    <FullScreenNotice data-qm-device-notice="revoked" data-qm-probe="device-revoked" title={t.revokedTitle} text={t.revokedText}>
      <Button onClick={() => void acknowledge()}>{t.signInAgain}</Button>
    </FullScreenNotice>
  );
}

/** Shown while the server cannot be reached or signing in keeps failing. */
export function ConnectionNotice({ reason, onRetry }: { reason: "offline" | "signin"; onRetry: () => void }) {
  const { m } = useTexts();
  const t = m.desktop.connection;
  const [otherServer, setOtherServer] = useState(false);
  useEffect(endSplash, []);
  useEffect(() => {
    let alive = true;
    void appCommand("server").then((answer) => {
      if (alive) setOtherServer(answer !== null && typeof answer === "object" && answer.managed !== true);
    });
    return () => {
      alive = false;
    };
  }, []);

  return (
    <FullScreenNotice
      data-qm-connection-notice={reason}
      data-qm-probe={reason}
      title={reason === "offline" ? t.title : t.signInTitle}
      text={reason === "offline" ? t.text : t.signInText}
    >
      <Button onClick={onRetry}>{t.retry}</Button>
      {otherServer ? (
        <Button data-qm-connection-other="" className="bg-slate-600 hover:bg-slate-700" onClick={() => goToPath("/start")}>
          {t.otherServer}
        </Button>
      ) : null}
    </FullScreenNotice>
  );
}

export function PageFailedScreen() {
  const { m } = useTexts();
  useEffect(endSplash, []);
  return (
    <FullScreenNotice data-qm-page-failed="" title={m.common.pageFailed.title} text={m.common.pageFailed.text}>
      <Button onClick={() => windowNavigation.reload()}>{m.common.pageFailed.reload}</Button>
    </FullScreenNotice>
  );
}

/** Catches rendering failures below it and shows the page-failed screen. */
export class ErrorBoundary extends Component<{ children: ReactNode }, { failed: boolean }> {
  state = { failed: false };

  static getDerivedStateFromError(): { failed: boolean } {
    return { failed: true };
  }

  componentDidCatch(error: Error, _info: ErrorInfo): void {
    console.warn("mail-render", error?.name);
  }

  render(): ReactNode {
    return this.state.failed ? <PageFailedScreen /> : this.props.children;
  }
}

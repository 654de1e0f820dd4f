import { lazy, Suspense } from "react";
import type { Features } from "../../lib/model";
import type { ComposeHostProps } from "../compose/ComposeHost";
import type { ComposeRequest } from "../compose/compose-request";
import { roleMailbox, type Mailbox } from "./mailboxes";
import type { Identity } from "./view-cache";

const ComposeHost = lazy(() => import("../compose/ComposeHost").then((m) => ({ default: m.ComposeHost })));

/** The composer over the mail view's corner, loaded with the compose chunk. */
export function ComposePanel({
  compose,
  hostRef,
  identity,
  user,
  mailboxes,
  account,
  limits,
  onDone,
  onNotice,
}: {
  compose: { request: ComposeRequest; key: number };
  hostRef: ComposeHostProps["hostRef"];
  identity: Identity;
  user: string;
  mailboxes: readonly Mailbox[];
  account: string | null;
  limits: Features["limits"];
  onDone: ComposeHostProps["onDone"];
  onNotice: ComposeHostProps["onNotice"];
}) {
  return (
    <div
      data-qm-compose-panel=""
      // While a send counts down the composer hides: the panel shrinks to the countdown instead of standing empty.
      className="fixed right-4 bottom-4 z-30 flex h-[min(640px,90vh)] w-[min(720px,95vw)] flex-col overflow-hidden rounded-lg border border-slate-300 bg-white shadow-2xl dark:border-slate-700 dark:bg-slate-900 has-[[data-qm-send-hold]]:h-auto has-[[data-qm-send-hold]]:w-auto has-[[data-qm-send-hold]]:border-0 has-[[data-qm-send-hold]]:bg-transparent has-[[data-qm-send-hold]]:shadow-none"
    >
      <Suspense fallback={null}>
        <ComposeHost
          key={compose.key}
          hostRef={hostRef}
          request={compose.request}
          identity={identity}
          user={user}
          draftsId={roleMailbox(mailboxes, "drafts")?.id ?? ""}
          sentId={roleMailbox(mailboxes, "sent")?.id ?? ""}
          accountId={account}
          limits={limits}
          canPopOut={account === null && typeof BroadcastChannel !== "undefined" && !/Android|iPhone|iPad|iPod/.test(navigator.userAgent)}
          onDone={onDone}
          onNotice={onNotice}
        />
      </Suspense>
    </div>
  );
}

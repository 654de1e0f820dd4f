import { useCallback, useEffect, useRef, useState } from "react";
import type { useConfirm } from "../../components/ui/confirm";
import { composeSlot } from "../../lib/bridge";
import type { Features } from "../../lib/model";
import { listen } from "../../lib/events";
import { readPrefs } from "../../lib/prefs";
import { COMPOSE_CHANNEL, readLocal } from "../../lib/storage-keys";
import type { ComposeHostApi } from "../compose/ComposeHost";
import { emptyRequest, type ComposeRequest } from "../compose/compose-request";
import { outsideFiles, outsideRequest, uploadOutsideFiles } from "../compose/outside-files";
import { ALIVE_KEY, editedElsewhere, newToken, windowAlive, type WindowMessage } from "../compose/popout-logic";
import { loadSignatures } from "../compose/signature-store";
import type { OpenMail } from "./reading";
import { draftRequest } from "./reply-request";
import type { MailTexts } from "./texts";
import type { ActionNotice } from "./use-mail-actions";
import type { Identity } from "./view-cache";

/** How long after the view opens the editor's chunk is fetched. */
export const EDITOR_AHEAD_MS = 1_500;

/**
 * The composer panel of the mail view: what it shows, opening it (the open
 * one is kept first), drafts, and compose requests from outside the view.
 */
export function useComposePanel({
  t,
  account,
  identity,
  user,
  features,
  ask,
  setNotice,
  loadMailboxes,
  sync,
}: {
  t: MailTexts;
  account: string | null;
  identity: Identity | null;
  user: string;
  features: Features;
  ask: ReturnType<typeof useConfirm>[0];
  setNotice: (notice: ActionNotice | null) => void;
  loadMailboxes: (choose: boolean) => Promise<void>;
  sync: () => Promise<unknown>;
}) {
  const [compose, setCompose] = useState<{ request: ComposeRequest; key: number } | null>(null);
  const composeHost = useRef<ComposeHostApi>(null);

  // The editor is fetched ahead, so the first composer opens without waiting for it.
  useEffect(() => {
    const timer = setTimeout(() => void import("../compose/RichTextEditor").catch(() => undefined), EDITOR_AHEAD_MS);
    return () => clearTimeout(timer);
  }, []);

  // The personal signatures are loaded once the identity is known.
  useEffect(() => {
    if (!identity || account !== null || !features.limits.personalSignature) return;
    void loadSignatures(user || identity.email, identity, readPrefs().replySignature).catch(() => undefined);
  }, [identity, account, features.limits.personalSignature, user]);

  /** Opens a composer; one that is open commits its hold or saves first. */
  const openCompose = useCallback(async (request: ComposeRequest) => {
    const host = composeHost.current;
    if (host) {
      if (!(await host.commitHold())) {
        const state = await host.saveIfDirty();
        if (state === "failed") {
          setNotice({ text: t.view.previousNotSaved, tone: "error" });
          return;
        }
        if (state === "saved" || state === "kept") setNotice({ text: t.view.previousInDrafts, tone: "info" });
      }
    }
    setCompose((c) => ({ request, key: (c?.key ?? 0) + 1 }));
  }, [t, setNotice]);

  const editDraft = async (mail: OpenMail) => {
    if (composeHost.current?.draftId() === mail.id) return;
    if (windowAlive(readLocal(ALIVE_KEY), Date.now()) && typeof BroadcastChannel !== "undefined") {
      const channel = new BroadcastChannel(COMPOSE_CHANNEL);
      const elsewhere = await editedElsewhere(channel, mail.id, newToken());
      channel.close();
      if (
        elsewhere &&
        !(await ask({ title: t.view.elsewhereTitle, text: t.view.elsewhereText, action: t.view.elsewhereAction }))
      )
        return;
    }
    void openCompose(await draftRequest(mail, account));
  };

  const newMail = useCallback(() => void openCompose(emptyRequest()), [openCompose]);
  // Compose requests from the search (write to a person) and from the desktop (mailto links, hand-offs).
  const composeFromOutside = useRef(openCompose);
  composeFromOutside.current = openCompose;
  useEffect(() => {
    const fromDesktop = () => {
      const r = composeSlot.take();
      if (!r) return;
      void uploadOutsideFiles(outsideFiles(r), account).then(({ files, errors }) => {
        if (errors.length > 0) setNotice({ text: errors[0], tone: "error" });
        void composeFromOutside.current(outsideRequest(r, files));
      });
    };
    fromDesktop();
    const stopDesktop = listen("qm:app-draft", fromDesktop);
    const stopTo = listen("qm:compose-to", (person) => void composeFromOutside.current({ ...emptyRequest(), to: person ? [{ name: person.name ?? null, email: person.email }] : [] }));
    return () => {
      stopDesktop();
      stopTo();
    };
  }, [account, setNotice]);

  // What a compose window reports after sending.
  useEffect(() => {
    if (typeof BroadcastChannel === "undefined") return;
    const channel = new BroadcastChannel(COMPOSE_CHANNEL);
    channel.onmessage = (event: MessageEvent<WindowMessage>) => {
      if (event.data?.type !== "sent" || typeof event.data.message !== "string") return;
      setNotice({ text: event.data.message, tone: event.data.tone === "error" ? "error" : "info" });
      void loadMailboxes(false);
      void sync();
    };
    return () => channel.close();
  }, [loadMailboxes, sync, setNotice]);

  return { compose, setCompose, composeHost, openCompose, editDraft, newMail };
}

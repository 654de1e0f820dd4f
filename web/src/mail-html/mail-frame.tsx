// The mail frame: a mail body in a sandboxed inline frame without scripts,
// with the banners for held-back remote content and for simplified bodies.
// Every link click inside is handled here; nothing in the frame navigates the
// page or opens an address of the app.

import { useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore, type CSSProperties } from "react";
import { DownloadLink } from "../components/ui/download-link";
import { addressSuggestions } from "../lib/address-suggestions";
import { appCommand } from "../lib/commands";
import { listen } from "../lib/events";
import { isTrustedSender, trustSender, usePrefs } from "../lib/prefs";
import { useTexts } from "../lib/texts/provider";
import { cachedResult, check } from "./check";
import { buildDocument, FILE_LINK_TARGET } from "./document";
import { frameLinkTarget, forwardFrameKeys, sizeFrame } from "./frame-events";
import type { InlinePart, Verdict } from "./types";

export const MAIL_FRAME_SANDBOX = "allow-same-origin allow-popups allow-popups-to-escape-sandbox";

export type MailFrameProps = {
  html: string | null;
  text: string;
  inline?: readonly InlinePart[];
  accountId?: string | null;
  /** The sender's address whose trust may load remote content; none for junk and message files. */
  sender?: string | null;
  /** Junk or a message file: remote content never loads by trust, only when asked for in this view. */
  untrusted?: boolean;
  /** No remote-content banner. */
  quiet?: boolean;
  /** Show the mail in its light colours even in a dark page. */
  light?: boolean;
  /** The page's theme is dark (default: as the page shows itself). */
  dark?: boolean;
  /**
   * A click on a web address in a mail that came from a file (the frame's
   * links then ask first); without it a web address opens outside the app.
   */
  onLink?: (url: string) => void;
  /** A click on a mailto: address in the mail. */
  onMailto?: (url: string) => void;
  /** The mail as a file, offered in the simplified view (saved under the address's `name`). */
  saveUrl?: string;
  className?: string;
};

const darkQuery = () => (typeof window.matchMedia === "function" ? window.matchMedia("(prefers-color-scheme: dark)") : null);

function subscribeScheme(changed: () => void): () => void {
  const query = darkQuery();
  query?.addEventListener("change", changed);
  return () => query?.removeEventListener("change", changed);
}

/** Whether the page shows its dark theme. */
export function usePageDark(): boolean {
  const { theme } = usePrefs();
  const systemDark = useSyncExternalStore(subscribeScheme, () => darkQuery()?.matches ?? false);
  return theme === "dark" || (theme === "system" && systemDark);
}

const knownSenders = new Map<string, Promise<boolean>>();

/** Whether the address is among the user's address suggestions (asked once per sender). */
function isKnownSender(address: string): Promise<boolean> {
  const lower = address.toLowerCase();
  let known = knownSenders.get(lower);
  if (!known) {
    known = addressSuggestions().then(
      (list) => list.some((entry) => entry.email.toLowerCase() === lower),
      () => false,
    );
    knownSenders.set(lower, known);
  }
  return known;
}

/** Frame documents whose events are already taken care of. */
const wired = new WeakSet<Document>();

/** Frames showing an HTML in full, per HTML, so that printing checks it in full too. */
const shownInFull = new Map<string, number>();

export function isShownInFull(html: string): boolean {
  return (shownInFull.get(html) ?? 0) > 0;
}

function useVerdict(html: string | null, full: boolean): Verdict | undefined {
  const [state, setState] = useState<{ html: string | null; full: boolean; verdict: Verdict | undefined }>({ html: null, full: false, verdict: null });
  const known = html ? cachedResult(html, full) : null;
  useEffect(() => {
    if (!html || known !== undefined) return;
    let current = true;
    void check(html, full).then((verdict) => {
      if (current) setState({ html, full, verdict });
    });
    return () => {
      current = false;
    };
  }, [html, full, known]);
  if (known !== undefined) return known;
  return state.html === html && state.full === full ? state.verdict : undefined;
}

function openOutside(url: string): void {
  void appCommand("open-link", { url });
}

/**
 * Frames showing a mail from a file, the latest last. The desktop program
 * hands their link clicks back as "qm:file-link"; the latest frame's owner
 * asks about it.
 */
const fileLinkOwners: { ask: (url: string) => void }[] = [];
let fileLinksHeard = false;

function askFileLinks(owner: { ask: (url: string) => void }): () => void {
  if (!fileLinksHeard) {
    fileLinksHeard = true;
    listen("qm:file-link", (detail) => {
      if (typeof detail === "string" && /^https?:/i.test(detail)) fileLinkOwners.at(-1)?.ask(detail);
    });
  }
  fileLinkOwners.push(owner);
  return () => {
    const at = fileLinkOwners.indexOf(owner);
    if (at >= 0) fileLinkOwners.splice(at, 1);
  };
}

export function MailFrame(props: MailFrameProps) {
  const { html, text, inline, accountId, sender, untrusted, quiet, light, onLink, onMailto, saveUrl, className } = props;
  const { m } = useTexts();
  const prefs = usePrefs();
  const pageDark = usePageDark();
  const dark = (props.dark ?? pageDark) && !light;
  // Both choices hold for the body they were made for only.
  const [fullFor, setFullFor] = useState<string | null>(null);
  const [loadFor, setLoadFor] = useState<string | null | undefined>(undefined);
  const full = fullFor !== null && fullFor === html;
  const loadHere = loadFor === html;
  const setFull = () => setFullFor(html);
  const setLoadHere = () => setLoadFor(html);
  const [known, setKnown] = useState(false);
  const frame = useRef<HTMLIFrameElement>(null);

  const trustable = !untrusted && !!sender;
  useEffect(() => {
    setKnown(false);
    if (!trustable || !sender || prefs.extImages !== "known") return;
    let current = true;
    void isKnownSender(sender).then((yes) => current && setKnown(yes));
    return () => {
      current = false;
    };
  }, [trustable, sender, prefs.extImages]);

  const trusted = trustable && !!sender && (isTrustedSender(sender, prefs) || (prefs.extImages === "known" && known));
  const showRemote = loadHere || trusted;
  const verdict = useVerdict(html, full);
  const pending = verdict === undefined;

  const fromFile = onLink !== undefined;
  const built = useMemo(
    () =>
      pending
        ? null
        : buildDocument({ html, text, inline, accountId }, { showRemote, verdict, dark, linkTarget: fromFile ? FILE_LINK_TARGET : undefined }),
    [pending, html, text, inline, accountId, showRemote, verdict, dark, fromFile],
  );

  const inFull = full && verdict === null && !!html;
  useEffect(() => {
    if (!inFull || !html) return;
    shownInFull.set(html, (shownInFull.get(html) ?? 0) + 1);
    return () => {
      const left = (shownInFull.get(html) ?? 1) - 1;
      if (left > 0) shownInFull.set(html, left);
      else shownInFull.delete(html);
    };
  }, [inFull, html]);

  const handlers = useRef({ onLink, onMailto });
  handlers.current = { onLink, onMailto };
  useEffect(() => (fromFile ? askFileLinks({ ask: (url) => handlers.current.onLink?.(url) }) : undefined), [fromFile]);

  const onLoad = useCallback(() => {
    const element = frame.current;
    const inner = element?.contentDocument;
    if (!element || !inner || wired.has(inner)) return;
    wired.add(inner);
    const follow = (event: MouseEvent) => {
      if (event.type === "auxclick" && event.button !== 1) return;
      const target = frameLinkTarget(event.target);
      if (target === undefined) return;
      // Nothing in the mail ever navigates by itself: every link is decided here.
      event.preventDefault();
      if (target === null) return;
      if (/^mailto:/i.test(target)) handlers.current.onMailto?.(target);
      else (handlers.current.onLink ?? openOutside)(target);
    };
    inner.addEventListener("click", follow, true);
    inner.addEventListener("auxclick", follow, true);
    forwardFrameKeys(inner, element);
    const stop = sizeFrame(element);
    element.addEventListener("qm-frame-unload", stop, { once: true });
  }, []);

  useEffect(() => {
    const element = frame.current;
    return () => {
      element?.dispatchEvent(new Event("qm-frame-unload"));
    };
  }, [built?.doc]);

  if (pending || !built) {
    return <div data-qm-checking="" aria-label={m.mailFrame.checking} style={{ height: 60 }} className={className} />;
  }

  const banner = built.blocked > 0 && !quiet && !showRemote && prefs.extImages !== "never";
  const canShowFull = verdict === "tags" || (verdict === "timeout" && !full);
  const frameStyle: CSSProperties = { width: "100%", height: 60, border: 0, display: "block", colorScheme: built.dark ? "dark" : "light" };

  return (
    <div className={className} data-qm-mail-body="">
      {banner && (
        <div role="status" data-qm-remote-banner="" className="mb-2 flex flex-wrap items-center gap-2 rounded-md border border-amber-300/60 bg-amber-50 px-3 py-2 text-sm text-amber-950 dark:border-amber-400/30 dark:bg-amber-950/40 dark:text-amber-100">
          <span className="mr-auto">{m.mailFrame.blocked}</span>
          <button type="button" className="rounded px-2 py-1 font-medium underline-offset-2 hover:underline" onClick={setLoadHere}>
            {m.mailFrame.loadRemote}
          </button>
          {sender && !untrusted && (
            <button
              type="button"
              className="rounded px-2 py-1 font-medium underline-offset-2 hover:underline"
              onClick={() => {
                trustSender(sender);
                setLoadHere();
              }}
            >
              {m.mailFrame.trustSender}
            </button>
          )}
        </div>
      )}
      {built.simplified !== null && (
        <div role="status" data-qm-simplified-banner="" className="mb-2 flex flex-wrap items-center gap-2 rounded-md border border-slate-300/70 bg-slate-50 px-3 py-2 text-sm text-slate-800 dark:border-slate-600/50 dark:bg-slate-800/60 dark:text-slate-100">
          <span className="mr-auto">{m.mailFrame.simplified}</span>
          {canShowFull && (
            <button type="button" className="rounded px-2 py-1 font-medium underline-offset-2 hover:underline" onClick={setFull}>
              {m.mailFrame.showFull}
            </button>
          )}
          {saveUrl && (
            <DownloadLink
              className="rounded px-2 py-1 font-medium underline-offset-2 hover:underline"
              href={saveUrl}
              name={new URL(saveUrl, location.href).searchParams.get("name") || "mail.eml"}
            >
              {m.mailFrame.saveFile}
            </DownloadLink>
          )}
        </div>
      )}
      <iframe
        ref={frame}
        title={m.mailFrame.title}
        sandbox={MAIL_FRAME_SANDBOX}
        srcDoc={built.doc}
        data-mail-frame={built.dark ? "dark" : "light"}
        style={frameStyle}
        onLoad={onLoad}
      />
    </div>
  );
}

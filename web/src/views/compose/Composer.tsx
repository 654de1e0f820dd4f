// The composer: recipients, subject, body, attachments, options and
// signatures; saves drafts (also every 30 s while changed and idle) and sends,
// at once, held for "Rückgängig" (on the server or in the page) or later. The
// editor chunk loads on demand.

import { ChevronDown, ExternalLink, Paperclip, Send, Trash2, X } from "lucide-react";
import { COMPOSE_BUTTON, COMPOSE_ICON_BUTTON } from "./compose-style";
import { followUpKeywords } from "../mail/later/later-logic";
import { useRecipientCheck } from "../mail/check/use-recipient-check";
import { lazy, Suspense, useEffect, useImperativeHandle, useMemo, useRef, useState, type Ref } from "react";
import { isExternalAccount, isOnline, jmapCall, pagedBatches, uploadBlob, workspaceOp } from "../../lib/api";
import { addressSuggestions, type AddressSuggestion } from "../../lib/address-suggestions";
import { openSettings } from "../../lib/events";
import { readLocalAddress } from "../../lib/local-address";
import { readPrefs } from "../../lib/prefs";
import { fillPlaceholders, textLocale, texts } from "../../lib/texts/texts";
import { htmlToText, outgoingParagraphs, withImageSources } from "../../mail-html/html-conversions";
import { firstFailingCheck } from "./checks-logic";
import { accountBatch, deliveryCheck, saveDraft, sendMail, serverDelayLimit } from "./compose-flow";
import { emptyRequest, requestKind, type ComposeRequest } from "./compose-request";
import { VoteSwitch } from "../mail/team/VoteSwitch";
import { voteAddition } from "../mail/team/vote-logic";
import { buildEmail, DEFAULT_OPTIONS, fingerprint, joinText, type Attachment, type ComposeOptions } from "./email-logic";
import { InlineImageCache, type InlinePart } from "./inline-images-logic";
import { composeWindowPath, handOver, newToken, CHANNEL_NAME } from "./popout-logic";
import { addRecipients, mentionRecipients, mentionText } from "./recipients-logic";
import { RecipientField } from "./RecipientField";
import { AddressBookPicker } from "./AddressBookPicker";
import type { Address } from "./reply-logic";
import { holdKind, undoBatch, type Hold } from "./send-logic";
import { disclaimerValue, ownSignatureId } from "./signature-logic";
import { applyTemplate, companyBlock, localSignatures, sanitizeSignature, startSignature, type CompanySignature, type CompanyTemplate } from "./signature-store";
import { busyIntervals, freeSlots, isoSeconds, longWhen, presets, fromFields, slotCalls, slotsText, timeProblem, type BusyEvent } from "./time-logic";
import type { EditorApi } from "./RichTextEditor";
import { useSecureDelivery } from "./secure/use-secure-delivery";
import { useBigFiles } from "./bigfile/use-big-files";
import { failedBigFileText } from "./bigfile/bigfile-logic";
import { useComposeTexts, type ComposeTexts } from "./texts";

const RichTextEditor = lazy(() => import("./RichTextEditor"));

export const AUTOSAVE_MS = 30_000;
export const DELIVERY_CHECK_MS = 2_500;

export type ComposerIdentity = { id: string; email: string; name: string; htmlSignature?: string | null; textSignature?: string | null };

/** A send waiting for its "Rückgängig" time; the host counts down and then commits or undoes. */
export type HeldSend = {
  seconds: number;
  server: boolean;
  commit(): Promise<{ ok: true } | { ok: false; text: string }>;
  /** `close` ends the composer (the mail went or cannot be taken back). */
  undo(): Promise<{ show: true } | { show: false; text: string }>;
};

export type ComposerApi = {
  /** Before another composer opens: "saved", "failed", "kept" (a draft exists) or "clean". */
  saveIfDirty(): Promise<"saved" | "failed" | "kept" | "clean">;
  draftId(): string | null;
};

export type ComposerProps = {
  identity: ComposerIdentity;
  draftsId: string;
  sentId: string;
  accountId?: string | null;
  request?: ComposeRequest;
  /** The user, for the signature set kept per user. */
  user?: string;
  limits?: { maxAttachmentMb: number; personalSignature: boolean };
  windowed?: boolean;
  apiRef?: Ref<ComposerApi>;
  onClose(): void;
  onSent(text: string, tone?: "info" | "error"): void;
  onDraftId?(id: string): void;
  /** Hands a held send to the host; without it sends never wait. */
  onHold?(held: HeldSend): void;
  /** Offered when the composer may move into a window of its own. */
  canPopOut?: boolean;
};

type Failed = { name: string; text: string; file: File | null };

function uploadErrorText(error: unknown, t: ComposeTexts): string {
  const text = error instanceof Error ? error.message : "";
  return text.startsWith(texts.errors.fileTooLarge) || text === texts.errors.tooManyUploads ? text : t.composer.notUploaded;
}

function optionChips(options: ComposeOptions, t: ComposeTexts): string[] {
  const chip = t.composer.chips;
  const chips: string[] = [];
  if (options.importance === "high") chips.push(chip.high);
  if (options.importance === "low") chips.push(chip.low);
  if (options.sensitivity === "personal") chips.push(chip.personal);
  if (options.sensitivity === "private") chips.push(chip.private);
  if (options.readReceipt) chips.push(chip.readReceipt);
  if (options.deliveryReceipt) chips.push(chip.deliveryReceipt);
  return chips;
}

export function Composer(props: ComposerProps) {
  const { identity, draftsId, sentId, accountId = null } = props;
  const t = useComposeTexts();
  const c = t.composer;
  const request = useMemo(() => props.request ?? emptyRequest(), [props.request]);
  const kind = requestKind(request);
  const external = isExternalAccount(accountId);
  const [to, setTo] = useState<Address[]>(request.to);
  const [cc, setCc] = useState<Address[]>(request.cc);
  const [bcc, setBcc] = useState<Address[]>(request.bcc);
  const [subject, setSubject] = useState(request.subject);
  const [files, setFiles] = useState<Attachment[]>(request.files ?? []);
  const [failedUploads, setFailedUploads] = useState<Failed[]>([]);
  const [options, setOptions] = useState<ComposeOptions>(request.options ?? DEFAULT_OPTIONS);
  // The vote options field while the "Abstimmung" switch is on.
  const [vote, setVote] = useState<string | null>(null);
  const [quote, setQuote] = useState(request.quote ?? null);
  // A quote still to be made: it starts after the first paint, so the body is
  // editable at once; saving and sending wait for it.
  const quoteDropped = useRef(false);
  const quoteNow = useRef(quote);
  quoteNow.current = quote;
  const [quoteReady] = useState<Promise<void>>(() => {
    const make = request.quoteLater;
    if (!make) return Promise.resolve();
    return new Promise<void>((resolve) => {
      const start = () =>
        make()
          .then(
            (q) => {
              if (quoteDropped.current) return;
              quoteNow.current = q;
              setQuote(q);
            },
            () => undefined,
          )
          .finally(resolve);
      requestAnimationFrame(() => setTimeout(start, 0));
    });
  });
  const [company, setCompany] = useState<CompanySignature | null>(request.companySignature ? { ...request.companySignature, templateId: null, lang: "" } : null);
  // The company block as the composer shows it: its inline parts are not loaded here.
  const companyPreview = useMemo(() => (company ? withImageSources(company.html, (src) => (src.startsWith("cid:") ? "" : undefined), { emptyAlt: true }) : ""), [company]);
  const [ownMenu, setOwnMenu] = useState(false);
  const ownItems = ownMenu ? (localSignatures(props.user ?? identity.email)?.items ?? []) : [];
  const [companyMenu, setCompanyMenu] = useState<CompanyTemplate[] | "loading" | "failed" | null>(null);
  const companyChosen = useRef(!!request.companySignature || !!request.options?.disclaimer);
  const [uploads, setUploads] = useState(0);
  const [busy, setBusy] = useState<"save" | "send" | null>(null);
  const [blocked, setBlocked] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [saveNote, setSaveNote] = useState<string | null>(null);
  const [panel, setPanel] = useState<"options" | "later" | "chooser" | null>(null);
  const [chooser, setChooser] = useState(() => {
    const tomorrow = new Date(Date.now() + 86_400_000);
    return { date: `${tomorrow.getFullYear()}-${String(tomorrow.getMonth() + 1).padStart(2, "0")}-${String(tomorrow.getDate()).padStart(2, "0")}`, time: "08:00" };
  });
  const [confirm, setConfirm] = useState<{ title: string; text: string; action: string; what: "subject" | "attachment" | "recipients" | "discard" } | null>(null);
  const [suggestions, setSuggestions] = useState<AddressSuggestion[]>([]);
  // The address book picker open for a field, or for mentioning people in the body.
  const [picker, setPicker] = useState<"to" | "cc" | "bcc" | "mention" | null>(null);
  const [snippetsOpen, setSnippetsOpen] = useState(false);
  const [bodyVersion, setBodyVersion] = useState(0);
  const draftId = useRef<string | null>(request.draftEmailId ?? null);
  const blobMap = useRef(new Map<string, string>());
  const editor = useRef<EditorApi>(null);
  const sendAttempt = useRef<{ at: Date | null; follow: boolean }>({ at: null, follow: false });
  const images = useMemo(() => new InlineImageCache(async (src, name, type) => (await uploadBlob(await readLocalAddress(src).then((b) => new File([b], name, { type })), accountId)).blobId), [accountId]);
  const run = useMemo(() => accountBatch(accountId), [accountId]);
  const recipientCheck = useRecipientCheck(accountId === null, identity.email, to, cc, bcc);
  const secure = useSecureDelivery({ accountId, identity, sentId, recipients: [...to, ...cc, ...bcc], subject, bodyVersion, editor, options, setOptions, attachments: files.length });
  const fileInput = useRef<HTMLInputElement>(null);
  const big = useBigFiles({
    accountId,
    identityEmail: identity.email,
    recipients: [...to, ...cc, ...bcc],
    subject,
    attachmentLimitBytes: (props.limits?.maxAttachmentMb ?? 25) * 1024 * 1024,
    attachPlain: (list) => void attachPlain(list),
    pickDeviceFiles: () => fileInput.current?.click(),
    setError,
    fillMail: (people, text) => {
      if (people) setTo(people);
      if (text !== null) setSubject(text);
    },
    askAtStart: request.askFiles === true,
    menuAtStart: request.bigFile === true,
    draftHtml: request.draftEmailId ? request.html : null,
  });

  // The body starts without any signature block; the own signature follows after an empty paragraph.
  const [initialHtml] = useState(() => {
    const body = (request.html || "<p></p>").replace(/<div data-qm-own-signature="[^"]*">[\s\S]*?<\/div>$/, "");
    if (!request.signature || props.limits?.personalSignature === false) return body;
    const own = startSignature(props.user ?? identity.email, kind, identity, readPrefs().replySignature);
    return own ? `${body}<p></p><div data-qm-own-signature="${own.id}">${own.html}</div>` : body;
  });

  // The big-file and file-request blocks belong to the mail too: a transfer
  // finished after the last save makes the mail worth saving on close.
  const print = () => fingerprint({ to, cc, bcc, subject, bodyText: `${editor.current?.text() ?? ""}\u0000${big.blocksHtml()}`, attachments: files, options });
  const saved = useRef<string | null>(null);
  useEffect(() => {
    if (saved.current === null) saved.current = print();
  });
  const dirty = () => saved.current !== print();

  useEffect(() => {
    addressSuggestions(Date.now(), sentId).then(setSuggestions, () => setSuggestions([]));
  }, [sentId]);

  // The company signature comes by itself for a new composer of a server account without a draft or signature.
  useEffect(() => {
    if (external || request.draftEmailId || companyChosen.current) return;
    const prefs = readPrefs();
    if (!prefs.companySignature.auto || (kind !== "new" && !prefs.companySignature.replies)) return;
    const lang = prefs.companySignature.lang || (document.documentElement.lang.startsWith("en") ? "en" : "de");
    let alive = true;
    workspaceOp<{ template?: CompanyTemplate }>("disclaimer.templates", { email: identity.email, lang, resolve: "default", stage: kind === "new" ? "first" : "followup", pane: "1", caps: "qr1" })
      .then(async (answer) => {
        if (!alive || companyChosen.current || !answer.template?.html) return;
        const applied = await applyTemplate(answer.template, lang, accountId);
        if (!alive || companyChosen.current) return;
        setCompany(applied);
        setOptions((o) => ({ ...o, disclaimer: disclaimerValue({ templateId: applied.templateId, lang }) }));
      })
      .catch(() => undefined);
    return () => {
      alive = false;
    };
  }, []); // eslint-disable-line react-hooks/exhaustive-deps

  const chooseCompany = async (choice: "auto" | "skip" | CompanyTemplate) => {
    companyChosen.current = true;
    setCompanyMenu(null);
    if (choice === "auto") {
      setCompany(null);
      setOptions(({ disclaimer: _dropped, ...o }) => o);
    } else if (choice === "skip") {
      setCompany(null);
      setOptions((o) => ({ ...o, disclaimer: "skip" }));
    } else {
      const lang = readPrefs().companySignature.lang || "de";
      const applied = await applyTemplate(choice, lang, accountId);
      setCompany(applied);
      setOptions((o) => ({ ...o, disclaimer: disclaimerValue({ templateId: applied.templateId, lang }) }));
    }
  };

  const openCompanyMenu = () => {
    setCompanyMenu("loading");
    const lang = readPrefs().companySignature.lang || "de";
    workspaceOp<{ templates?: CompanyTemplate[]; mailboxTemplates?: CompanyTemplate[] }>("disclaimer.templates", { email: identity.email, lang, pane: "1", caps: "qr1", variants: "both" }).then(
      (answer) => setCompanyMenu([...(answer.templates ?? []), ...(answer.mailboxTemplates ?? [])]),
      () => setCompanyMenu("failed"),
    );
  };

  const email = async (forSend: boolean, extra: { sentAt?: string; follow?: boolean } = {}) => {
    await quoteReady;
    const quote = quoteNow.current;
    const replaced = await images.replaceImages(editor.current?.html() ?? initialHtml);
    if (forSend && replaced.failed > 0) throw new Error(c.uploadFailed);
    const body = forSend ? replaced.html.replace(/\sdata-qm-own-signature="[^"]*"/g, "") : replaced.html;
    // A vote goes out with its header and a paragraph naming the options.
    const asked = forSend && vote !== null ? voteAddition(vote) : null;
    const html = outgoingParagraphs(body) + (company ? companyBlock(company.html) : "") + big.blocksHtml() + (asked ? outgoingParagraphs(asked.html) : "") + (quote?.html ?? "");
    const text = joinText([editor.current?.text() ?? "", company ? htmlToText(company.html) : "", big.textLines(), asked?.text ?? "", quote?.text ?? ""]);
    const carried: InlinePart[] = (request.inline ?? []).filter((p) => html.includes(`cid:${p.cid}`));
    const built = buildEmail({
      draftsId,
      identity,
      to,
      cc,
      bcc,
      subject,
      html,
      text,
      inReplyTo: request.inReplyTo,
      references: request.references,
      options,
      extraKeywords: extra.follow ? followUpKeywords(new Date()) : [],
      files,
      inline: [...replaced.parts, ...(company?.parts ?? []), ...carried],
      blobMap: blobMap.current,
      sentAt: extra.sentAt,
    });
    return asked ? { ...built, ...asked.header } : built;
  };

  const save = async (silent: boolean): Promise<boolean> => {
    setBusy("save");
    try {
      const result = await saveDraft(run, await email(false), draftId.current);
      if (!result.ok) {
        setError(result.text);
        return false;
      }
      draftId.current = result.draftId;
      for (const [from, into] of result.blobMap) blobMap.current.set(from, into);
      saved.current = print();
      props.onDraftId?.(result.draftId);
      const now = new Date();
      setSaveNote(fillPlaceholders(c.savedAt, { time: now.toLocaleTimeString(textLocale, { hour: "2-digit", minute: "2-digit" }) }));
      if (!silent) {
        setError(null);
        setSaveNote(c.saved);
      }
      return true;
    } catch (e) {
      setError(e instanceof Error ? e.message : t.send.draftNotSaved);
      return false;
    } finally {
      setBusy(null);
    }
  };

  // Big-file uploads count as uploads: no autosave while one runs.
  const state = useRef({ busy, uploads: uploads + big.running, dirty, save, blocked });
  state.current = { busy, uploads: uploads + big.running, dirty, save, blocked };
  useEffect(() => {
    const timer = setInterval(() => {
      const s = state.current;
      if (s.busy === null && s.uploads === 0 && s.blocked === null && s.dirty()) void s.save(true);
    }, AUTOSAVE_MS);
    return () => clearInterval(timer);
  }, []);

  useImperativeHandle(props.apiRef, () => ({
    async saveIfDirty() {
      if (dirty() || (request.fromOutside && !draftId.current)) return (await save(true)) ? "saved" : "failed";
      return draftId.current ? "kept" : "clean";
    },
    draftId: () => draftId.current,
  }));

  const input = () => ({ identityId: identity.id, identityEmail: identity.email, draftsId, sentId, recipients: [...to, ...cc, ...bcc], replyToEmailId: request.replyToEmailId, forwardOfEmailId: request.forwardOfEmailId });

  /** After a send without hold: the refusals, else the notice of the kind of send; a send the outbox took waits there. */
  const sentNotice = async (submissionId: string, at: Date | null, queued: boolean): Promise<[string, "info" | "error"]> => {
    if (queued) return [t.send.offlineQueued, "info"];
    const refused = at ? null : await deliveryCheck(run, submissionId);
    if (refused) return [refused, "error"];
    if (at) return [fillPlaceholders(c.scheduled, { when: longWhen(at) }), "info"];
    return [c.sent, "info"];
  };

  const sendNow = async (at: Date | null, follow: boolean): Promise<boolean> => {
    const built = await email(true, { sentAt: at ? isoSeconds(at) : undefined, follow });
    if (secure.ownOn) {
      const sent = await secure.sendFromDevice(built);
      if (!sent.ok) return (setError(sent.text), false);
      if (draftId.current) await run([["Email/set", { destroy: [draftId.current] }, "d"]]).catch(() => undefined);
      draftId.current = null;
      const unshared = await big.commit(editor.current?.html() ?? "");
      if (unshared) props.onSent(unshared, "error");
      else props.onSent(sent.queued ? t.send.offlineQueued : c.sent);
      return true;
    }
    const hold: Hold = at ? { kind: "holduntil", at: isoSeconds(at) } : null;
    const result = await sendMail(run, { ...input(), email: built, hold }, draftId.current);
    if (!result.ok) {
      setError(result.text);
      return false;
    }
    draftId.current = null;
    const unshared = await big.commit(editor.current?.html() ?? "");
    const [text, tone] = await sentNotice(result.submissionId, at, result.queued);
    if (unshared && tone !== "error") props.onSent(unshared, "error");
    else props.onSent(text, tone);
    return true;
  };

  const holdForUndo = async (seconds: number, follow: boolean): Promise<boolean> => {
    const limit = await serverDelayLimit(accountId);
    const where = holdKind({ undoSeconds: seconds, serverMaxDelay: limit, ownProtection: options.encrypt || secure.ownOn, bigFiles: big.finished + big.running, transferBlocks: big.toCommit(editor.current?.html() ?? "").length, online: isOnline() });
    if (where === "server") {
      const built = await email(true, { follow });
      const result = await sendMail(run, { ...input(), email: built, hold: { kind: "holdfor", seconds } }, draftId.current);
      if (!result.ok) {
        setError(result.text);
        return false;
      }
      draftId.current = null;
      props.onHold!({
        seconds,
        server: true,
        commit: async () => {
          // The server went away after the limit was read: the outbox holds the send.
          if (result.queued) {
            props.onSent(t.send.offlineQueued);
            return { ok: true };
          }
          if (props.windowed) {
            // A compose window reports once and closes: after the delivery check.
            await new Promise((resolve) => setTimeout(resolve, DELIVERY_CHECK_MS));
            const refused = await deliveryCheck(run, result.submissionId);
            props.onSent(refused ?? c.sent, refused ? "error" : "info");
            return { ok: true };
          }
          setTimeout(() => {
            void deliveryCheck(run, result.submissionId).then((refused) => refused && props.onSent(refused, "error"));
          }, DELIVERY_CHECK_MS);
          props.onSent(c.sent);
          return { ok: true };
        },
        undo: async () => {
          let cancelled: boolean;
          try {
            const answer = await run([["EmailSubmission/set", { update: { [result.submissionId]: { undoStatus: "canceled" } } }, "u"]]);
            cancelled = Object.prototype.hasOwnProperty.call(answer.get("u")?.args.updated ?? {}, result.submissionId);
          } catch {
            return { show: false, text: t.send.undoUnconfirmed };
          }
          if (!cancelled) return { show: false, text: t.send.alreadyOnItsWay };
          try {
            const back = await run([undoBatch(result.emailId, draftsId, result.marks)]);
            const updated = back.get("d")?.args.updated as Record<string, unknown> | undefined;
            if (!updated || !(result.emailId in updated)) throw new Error("not back");
            draftId.current = result.emailId;
            props.onDraftId?.(result.emailId);
            saved.current = print();
          } catch {
            setError(t.send.undoAfterCancelFailed);
          }
          return { show: true };
        },
      });
      return true;
    }
    // Held in the page: the draft is saved first; nothing reaches the server's outbox before zero.
    if (!(await save(true))) return false;
    props.onHold!({
      seconds,
      server: false,
      commit: async () => {
        try {
          return (await sendNow(null, follow)) ? { ok: true } : { ok: false, text: "" };
        } catch (e) {
          const text = e instanceof Error ? e.message : t.send.notSentStaysOpen;
          setError(text);
          return { ok: false, text };
        }
      },
      undo: async () => ({ show: true }),
    });
    return true;
  };

  const send = async (confirmed: Set<"subject" | "attachment" | "recipients"> = new Set(), at: Date | null = sendAttempt.current.at, follow = sendAttempt.current.follow) => {
    sendAttempt.current = { at, follow };
    setPanel(null);
    const missing = failedBigFileText(big.failed, t);
    if (missing) return setError(missing);
    const check = firstFailingCheck({
      to: to.map((a) => a.email),
      cc: cc.map((a) => a.email),
      bcc: bcc.map((a) => a.email),
      subject,
      bodyText: editor.current?.text() ?? "",
      attachmentCount: files.length,
      bigFileCount: big.finished,
      confirmed,
    }, t);
    if (check?.kind === "error") return setError(check.text);
    const certificates = await secure.certificateProblem();
    if (certificates) return setError(certificates);
    if (check?.kind === "confirm") return setConfirm({ title: check.title, text: check.text, action: check.action, what: check.what });
    // Asked once per attempt: a later confirmation of the recipient check comes after it.
    if (!confirmed.has("recipients") && !(await secure.confirmUnencrypted())) return;
    setError(null);
    setBusy("send");
    const asked = confirmed.has("recipients") ? ({ kind: "go" } as const) : await recipientCheck.beforeSend();
    if (asked.kind !== "go") {
      setBusy(null);
      return asked.kind === "error" ? setError(asked.text) : setConfirm({ ...asked, what: "recipients" });
    }
    try {
      const undoSeconds = readPrefs().undoSend;
      if (at === null && undoSeconds > 0 && props.onHold) await holdForUndo(undoSeconds, follow);
      else await sendNow(at, follow);
    } catch (e) {
      setError(e instanceof Error ? e.message : t.send.notSentStaysOpen);
    } finally {
      setBusy(null);
      sendAttempt.current = { at: null, follow: false };
    }
  };

  const close = async () => {
    // An upload still running would finish into no draft: it ends with the composer.
    big.abortRunning();
    if (dirty() && !(await save(true))) return;
    props.onClose();
  };

  const discard = async (confirmed = false) => {
    if (!confirmed && (dirty() || draftId.current)) {
      setConfirm({ title: c.discardTitle, text: draftId.current ? c.discardDraft : c.discardContent, action: c.discard, what: "discard" });
      return;
    }
    if (draftId.current) await run([["Email/set", { destroy: [draftId.current] }, "d"]]).catch(() => undefined);
    await big.abortAll();
    props.onClose();
  };

  const attach = (list: File[]) => attachPlain(big.route(list));

  const attachPlain = async (list: File[]) => {
    const limit = props.limits?.maxAttachmentMb ?? 25;
    for (const file of list) {
      if (file.size > limit * 1024 * 1024) {
        setError(fillPlaceholders(c.tooLargeForAttachment, { name: file.name, limit }));
        continue;
      }
      setUploads((n) => n + 1);
      try {
        const answer = await uploadBlob(file, accountId);
        setFiles((f) => [...f, { blobId: answer.blobId, name: file.name, type: file.type || answer.type, size: answer.size }]);
        setFailedUploads((f) => f.filter((x) => x.file !== file));
      } catch (e) {
        const text = uploadErrorText(e, t);
        setFailedUploads((f) => [...f.filter((x) => x.file !== file), { name: file.name, text, file: text === c.notUploaded ? file : null }]);
      } finally {
        setUploads((n) => n - 1);
      }
    }
  };

  const fields = { to: [to, setTo], cc: [cc, setCc], bcc: [bcc, setBcc] } as const;
  const fieldLabels = { to: c.to, cc: "Cc", bcc: "Bcc" } as const;
  const pick = (people: AddressSuggestion[]) => {
    const field = picker;
    setPicker(null);
    if (field === null) return;
    if (field === "mention") {
      for (const p of people) editor.current?.insertText(`${mentionText(p)} `, true);
      setTo((list) => mentionRecipients(list, [...cc, ...bcc], people));
      return;
    }
    const [, set] = fields[field];
    set((list) => addRecipients(list, people.map((p) => ({ name: p.name || null, email: p.email }))));
  };

  const insertSlots = async () => {
    try {
      const now = new Date();
      const replies = await pagedBatches((calls) => jmapCall(calls, null), slotCalls(now), (position) => slotCalls(now, position));
      const list = replies.flatMap((got) => {
        const page = got.get("g")?.args.list;
        return Array.isArray(page) ? (page as unknown[]) : [];
      });
      const prefs = readPrefs();
      editor.current?.insertText(slotsText(freeSlots(now, busyIntervals(list as BusyEvent[]), prefs)));
    } catch {
      setError(t.time.slotsFailed);
    }
  };

  const popOut = async () => {
    const token = newToken();
    const channel = new BroadcastChannel(CHANNEL_NAME);
    window.open(composeWindowPath(null, token), "_blank", "popup,width=1000,height=820");
    setBlocked(c.openingWindow);
    const took = await handOver(channel, token, async () => ((await save(true)) ? draftId.current : null));
    channel.close();
    setBlocked(null);
    if (took) props.onClose();
    else setError(t.send.notTaken);
  };

  const idle = busy === null && uploads === 0 && big.running === 0 && blocked === null;
  const chips = optionChips(options, t);
  const now = new Date();
  const chosenAt = fromFields(chooser.date, chooser.time);
  const chosenProblem = chosenAt ? timeProblem(chosenAt, now, t) : t.time.tooClose;
  const moreActive = options.importance !== "normal" || options.readReceipt || options.deliveryReceipt || options.sensitivity !== "normal" || options.encrypt;
  return (
    <section
      role="dialog"
      aria-label={subject.trim() || c.newMail}
      aria-busy={blocked !== null || undefined}
      data-qm-composer=""
      className="flex h-full flex-col bg-white text-slate-900 dark:bg-slate-900 dark:text-slate-100"
      onKeyDown={(e) => {
        if (e.key === "Enter" && (e.ctrlKey || e.metaKey) && idle) void send();
      }}
    >
      <RecipientField label={c.to} mark={secure.chipMark} value={to} onChange={setTo} suggestions={suggestions} onBook={() => setPicker("to")} />
      <RecipientField label="Cc" mark={secure.chipMark} value={cc} onChange={setCc} suggestions={suggestions} onBook={() => setPicker("cc")} />
      <RecipientField label="Bcc" mark={secure.chipMark} value={bcc} onChange={setBcc} suggestions={suggestions} onBook={() => setPicker("bcc")} />
      {secure.bar}
      {picker !== null && (
        <AddressBookPicker
          title={picker === "mention" ? c.mention : fillPlaceholders(c.addressBook, { field: fieldLabels[picker] })}
          entries={suggestions}
          inField={picker === "mention" ? [] : fields[picker][0]}
          onPick={pick}
          onClose={() => setPicker(null)}
        />
      )}
      <input aria-label={c.subject} placeholder={c.subject} className="border-b border-slate-200 bg-transparent px-3 py-2 outline-none placeholder:text-slate-500 dark:border-slate-700 dark:placeholder:text-slate-400" value={subject} onChange={(e) => setSubject(e.target.value)} />
      {chips.length > 0 && (
        <ul aria-label={c.options} className="flex gap-1 px-3 py-1 text-xs">
          {chips.map((c) => (
            <li key={c} className="rounded-full bg-slate-100 px-2 dark:bg-slate-800">
              {c}
            </li>
          ))}
        </ul>
      )}
      <Suspense fallback={<div className="flex-1" />}>
        <RichTextEditor
          apiRef={editor}
          initialHtml={initialHtml}
          ariaLabel={c.message}
          autoFocus={to.length > 0}
          onChange={() => setBodyVersion((v) => v + 1)}
          onPasteFiles={(f) => void attach(f)}
          toolbarExtra={
            <>
              <button type="button" className="rounded-md px-2 py-1 text-sm text-slate-700 hover:bg-slate-100 dark:text-slate-200 dark:hover:bg-slate-800" onMouseDown={(e) => e.preventDefault()} onClick={() => void insertSlots()}>
                {c.freeSlots}
              </button>
              <button type="button" aria-expanded={snippetsOpen} className="rounded-md px-2 py-1 text-sm text-slate-700 hover:bg-slate-100 dark:text-slate-200 dark:hover:bg-slate-800" onMouseDown={(e) => e.preventDefault()} onClick={() => setSnippetsOpen((v) => !v)}>
                {c.snippets}
              </button>
              <button type="button" className="rounded-md px-2 py-1 text-sm text-slate-700 hover:bg-slate-100 dark:text-slate-200 dark:hover:bg-slate-800" onMouseDown={(e) => e.preventDefault()} onClick={() => setPicker("mention")}>
                {c.mention}
              </button>
            </>
          }
        />
      </Suspense>
      {company && <div data-qm-signature="1" className="px-3 py-1 text-sm text-slate-600 dark:text-slate-300" dangerouslySetInnerHTML={{ __html: companyPreview }} />}
      {quote && (
        <details data-qm-quote-preview="" className="px-3 py-1 text-sm text-slate-600 dark:text-slate-300">
          <summary>{c.quote}</summary>
          <pre className="whitespace-pre-wrap">{quote.text}</pre>
          <button type="button" onClick={() => ((quoteDropped.current = true), setQuote(null))}>
            {c.removeQuote}
          </button>
        </details>
      )}
      {(files.length > 0 || failedUploads.length > 0) && (
        <ul aria-label={c.attachments} className="flex flex-wrap gap-2 px-3 py-1 text-sm">
          {files.map((f) => (
            <li key={f.blobId} data-qm-attachment={f.blobId}>
              {f.name}
              <button type="button" aria-label={fillPlaceholders(c.remove, { name: f.name })} onClick={() => setFiles((all) => all.filter((x) => x !== f))}>
                ×
              </button>
            </li>
          ))}
          {failedUploads.map((f) => (
            <li key={`failed-${f.name}`} data-qm-upload-failed={f.name} className="text-red-700 dark:text-red-300">
              {f.name}: {f.text}
              {f.file && (
                <button type="button" onClick={() => void attachPlain([f.file!])}>
                  {c.retry}
                </button>
              )}
              <button type="button" aria-label={fillPlaceholders(c.remove, { name: f.name })} onClick={() => setFailedUploads((all) => all.filter((x) => x !== f))}>
                ×
              </button>
            </li>
          ))}
        </ul>
      )}
      {big.chips}
      {big.dialogs}
      {(uploads > 0 || big.running > 0) && <p className="px-3 text-sm">{c.uploading}</p>}
      {blocked && <p role="status" className="px-3 text-sm">{blocked}</p>}
      {recipientCheck.line && (
        <p role="status" data-qm-recipient-check="" className="px-3 text-sm text-amber-800 dark:text-amber-300">
          {recipientCheck.line}
        </p>
      )}
      {saveNote && <p className="px-3 text-xs text-slate-500 dark:text-slate-400" data-qm-saved-at="">{saveNote}</p>}
      {error && (
        <p role="alert" className="px-3 text-sm text-red-700 dark:text-red-300">
          {error}
        </p>
      )}
      {confirm && (
        <div role="alertdialog" aria-label={confirm.title} className="border-t border-slate-200 px-3 py-2 dark:border-slate-700">
          <p className="font-semibold">{confirm.title}</p>
          <p className="text-sm">{confirm.text}</p>
          <button
            type="button"
            onClick={() => {
              setConfirm(null);
              if (confirm.what === "discard") return void discard(true);
              const done = new Set<"subject" | "attachment" | "recipients">([confirm.what]);
              if (confirm.what !== "subject") done.add("subject");
              if (confirm.what === "recipients") done.add("attachment");
              void send(done);
            }}
          >
            {confirm.action}
          </button>
          {confirm.what === "attachment" && (
            <button type="button" onClick={() => (setConfirm(null), fileInput.current?.click())}>
              {c.attachFile}
            </button>
          )}
          <button type="button" onClick={() => setConfirm(null)}>
            {c.cancel}
          </button>
        </div>
      )}
      {panel === "options" && (
        <fieldset aria-label={c.moreOptions} data-qm-options="" className="border-t border-slate-200 px-3 py-2 dark:border-slate-700 text-sm">
          <legend className="sr-only">{c.moreOptions}</legend>
          <div role="radiogroup" aria-label={c.importance} className="flex gap-3">
            {(["high", "normal", "low"] as const).map((level) => (
              <label key={level}>
                <input type="radio" name="importance" checked={options.importance === level} onChange={() => setOptions((o) => ({ ...o, importance: level }))} />{" "}
                {c.importanceLevels[level]}
              </label>
            ))}
          </div>
          <label className="block">
            <input type="checkbox" checked={options.readReceipt} onChange={(e) => setOptions((o) => ({ ...o, readReceipt: e.target.checked }))} /> {c.requestReadReceipt}
          </label>
          <label className="block">
            <input type="checkbox" checked={options.deliveryReceipt} onChange={(e) => setOptions((o) => ({ ...o, deliveryReceipt: e.target.checked }))} /> {c.requestDeliveryReceipt}
          </label>
          <p className="text-xs text-slate-600 dark:text-slate-400">{c.deliveryReceiptHint}</p>
          <VoteSwitch value={vote} onChange={setVote} />
        </fieldset>
      )}
      {panel === "later" && (
        <div role="menu" aria-label={c.sendLater} className="border-t border-slate-200 px-3 py-2 dark:border-slate-700 text-sm">
          {presets(now, t).map((p) => (
            <button key={p.key} type="button" role="menuitem" className="block" onClick={() => void send(new Set(), p.at, false)}>
              {p.label} ({longWhen(p.at)})
            </button>
          ))}
          <button type="button" role="menuitem" className="block" onClick={() => setPanel("chooser")}>
            {c.chooseTime}
          </button>
          <button type="button" role="menuitem" className="block" onClick={() => void send(new Set(), null, true)}>
            {c.sendAndRemind} <span className="text-slate-500 dark:text-slate-400">{c.inThreeDays}</span>
          </button>
        </div>
      )}
      {panel === "chooser" && (
        <div role="group" aria-label={c.chooseTime} className="border-t border-slate-200 px-3 py-2 dark:border-slate-700 text-sm">
          <input type="date" aria-label={c.date} value={chooser.date} onChange={(e) => setChooser((c) => ({ ...c, date: e.target.value }))} />
          <input type="time" aria-label={c.time} value={chooser.time} onChange={(e) => setChooser((c) => ({ ...c, time: e.target.value }))} />
          <p>{chosenProblem ?? fillPlaceholders(c.willSendAt, { when: longWhen(chosenAt!) })}</p>
          <p className="text-xs text-slate-600 dark:text-slate-400">{c.sentWhileOff}</p>
          <button type="button" disabled={chosenProblem !== null} onClick={() => chosenAt && void send(new Set(), chosenAt, false)}>
            {c.schedule}
          </button>
        </div>
      )}
      {snippetsOpen && (
        <div role="menu" aria-label={c.snippets} data-qm-snippets="" className="border-t border-slate-200 px-3 py-2 dark:border-slate-700 text-sm">
          {readPrefs().snippets.map((snippet) => (
            <button
              key={snippet.id}
              type="button"
              role="menuitem"
              className="block"
              onMouseDown={(e) => e.preventDefault()}
              onClick={() => {
                editor.current?.insertText(snippet.text);
                setSnippetsOpen(false);
              }}
            >
              {snippet.name}
            </button>
          ))}
          <button type="button" role="menuitem" className="block" onClick={() => (setSnippetsOpen(false), openSettings("snippets"))}>
            {c.manageSnippets}
          </button>
        </div>
      )}
      {ownMenu && (
        <div role="menu" aria-label={c.signature} data-qm-own-signatures="" className="border-t border-slate-200 px-3 py-2 dark:border-slate-700 text-sm">
          {ownItems.length === 0 && <p>{c.noSignature}</p>}
          {ownItems.map((item) => (
            <button
              key={item.id}
              type="button"
              role="menuitemradio"
              aria-checked={editor.current?.ownSignatureId() === ownSignatureId(item.id)}
              className="block"
              onClick={() => {
                editor.current?.setOwnSignature(sanitizeSignature(item.html), item.id);
                setOwnMenu(false);
              }}
            >
              {item.name}
            </button>
          ))}
          <button
            type="button"
            role="menuitem"
            className="block"
            onClick={() => {
              editor.current?.setOwnSignature(null);
              setOwnMenu(false);
            }}
          >
            {c.none}
          </button>
          <button type="button" role="menuitem" className="block" onClick={() => (setOwnMenu(false), openSettings("signatures"))}>
            {c.manageSignatures}
          </button>
        </div>
      )}
      {companyMenu !== null && (
        <div role="menu" aria-label={c.signature} className="border-t border-slate-200 px-3 py-2 dark:border-slate-700 text-sm">
          <button type="button" role="menuitem" className="block" onClick={() => void chooseCompany("auto")}>
            {c.companyAutomatic}
          </button>
          <button type="button" role="menuitem" className="block" onClick={() => void chooseCompany("skip")}>
            {c.noSignature}
          </button>
          {companyMenu === "loading" && <p>…</p>}
          {companyMenu === "failed" && <p>{c.signatureFailed}</p>}
          {Array.isArray(companyMenu) && companyMenu.length === 0 && <p>{c.noTemplates}</p>}
          {Array.isArray(companyMenu) &&
            companyMenu.map((template) => (
              <button key={template.id ?? template.name} type="button" role="menuitem" className="block" disabled={template.too_large} onClick={() => void chooseCompany(template)}>
                {template.name ?? template.id}
              </button>
            ))}
        </div>
      )}
      <div className="flex flex-wrap items-center gap-2 border-t border-slate-200 px-3 py-2 dark:border-slate-700">
        <span className="inline-flex">
          <button type="button" data-qm-send="" className="inline-flex h-8 items-center gap-1.5 rounded-l-md bg-blue-700 px-3 text-sm font-semibold text-white hover:bg-blue-800 disabled:opacity-50" disabled={!idle} onClick={() => void send(new Set(), null, false)}>
            <Send size={15} aria-hidden />
            {c.send}
          </button>
          <button type="button" aria-label={c.sendLater} data-qm-send-later="" aria-expanded={panel === "later"} disabled={!idle} className="inline-flex h-8 items-center rounded-r-md border-l border-blue-900 bg-blue-700 px-1.5 text-white hover:bg-blue-800 disabled:opacity-50" onClick={() => setPanel(panel === "later" ? null : "later")}>
            <ChevronDown size={15} aria-hidden />
          </button>
        </span>
        <button type="button" className={COMPOSE_BUTTON} disabled={!idle} onClick={() => void save(false)}>
          {c.saveDraft}
        </button>
        {big.menu ?? (
          <button type="button" className={COMPOSE_BUTTON} onClick={() => fileInput.current?.click()}>
            <Paperclip size={15} aria-hidden />
            {c.attachFile}
          </button>
        )}
        <button type="button" className={COMPOSE_BUTTON} aria-pressed={moreActive} data-qm-options-button="" data-qm-more-options={moreActive ? "on" : undefined} onClick={() => setPanel(panel === "options" ? null : "options")}>
          {c.moreOptions}
        </button>
        {!external && (
          <button type="button" className={COMPOSE_BUTTON} onClick={() => (companyMenu === null ? openCompanyMenu() : setCompanyMenu(null))}>
            {c.signature}
          </button>
        )}
        {external && props.limits?.personalSignature !== false && (
          <button type="button" className={COMPOSE_BUTTON} aria-expanded={ownMenu} onClick={() => setOwnMenu((v) => !v)}>
            {c.signature}
          </button>
        )}
        {props.canPopOut && !props.windowed && (
          <button type="button" className={COMPOSE_BUTTON} data-qm-popout="" disabled={!idle} onClick={() => void popOut()}>
            <ExternalLink size={15} aria-hidden />
            {c.openInWindow}
          </button>
        )}
        <input ref={fileInput} type="file" multiple hidden aria-hidden="true" data-qm-file-input="" onChange={(e) => void attach(Array.from(e.target.files ?? []))} />
        <button type="button" className={COMPOSE_BUTTON} onClick={() => void discard()}>
          <Trash2 size={15} aria-hidden />
          {c.discard}
        </button>
        <button type="button" className={COMPOSE_ICON_BUTTON + " ml-auto"} aria-label={c.close} title={c.close} onClick={() => void close()}>
          <X size={18} aria-hidden />
        </button>
      </div>
    </section>
  );
}

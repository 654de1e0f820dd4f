// The composer: recipients, subject, body, attachments; saves drafts (also
// every 30 s while changed and idle) and sends. The editor chunk loads on demand.

import { lazy, Suspense, useCallback, useEffect, useMemo, useRef, useState } from "react";
import { uploadBlob } from "../../lib/api";
import { addressSuggestions, matchSuggestions, type AddressSuggestion } from "../../lib/address-suggestions";
import { firstFailingCheck } from "./checks-logic";
import { accountBatch, saveDraft, sendMail } from "./compose-flow";
import { buildEmail, DEFAULT_OPTIONS, fingerprint, type Attachment } from "./email-logic";
import { InlineImageCache } from "./inline-images-logic";
import { addRecipients, parseRecipients } from "./recipients-logic";
import type { Address } from "./reply-logic";
import type { EditorApi } from "./RichTextEditor";

const RichTextEditor = lazy(() => import("./RichTextEditor"));

export const AUTOSAVE_MS = 30_000;

export type ComposerProps = {
  identity: { id: string; email: string; name: string };
  draftsId: string;
  sentId: string;
  accountId?: string | null;
  initial?: { to?: Address[]; cc?: Address[]; bcc?: Address[]; subject?: string; html?: string; draftId?: string | null };
  onClose(): void;
  onSent(text: string): void;
  onDraftId?(id: string): void;
};

function RecipientField({ label, value, onChange, suggestions }: { label: string; value: Address[]; onChange(v: Address[]): void; suggestions: AddressSuggestion[] }) {
  const [typed, setTyped] = useState("");
  const [highlight, setHighlight] = useState(0);
  const offered = useMemo(() => matchSuggestions(suggestions, typed, 8, value.map((a) => a.email)), [suggestions, typed, value]);
  const take = (text: string) => {
    onChange(addRecipients(value, parseRecipients(text)));
    setTyped("");
  };
  return (
    <div className="flex flex-wrap items-center gap-1 border-b px-3 py-1">
      <span className="w-12 text-sm text-black/60">{label}</span>
      {value.map((a) => (
        <span key={a.email} className="rounded bg-black/5 px-2 text-sm" data-qm-chip={a.email}>
          {a.name ?? a.email}
          <button type="button" aria-label={`${a.email} entfernen`} className="ml-1" onClick={() => onChange(value.filter((x) => x !== a))}>
            ×
          </button>
        </span>
      ))}
      <input
        aria-label={label}
        className="min-w-32 flex-1 bg-transparent text-sm outline-none"
        value={typed}
        onChange={(e) => {
          setTyped(e.target.value);
          setHighlight(0);
        }}
        onBlur={() => typed.trim() && take(typed)}
        onKeyDown={(e) => {
          if (e.key === "ArrowDown") setHighlight((h) => Math.min(h + 1, offered.length - 1));
          else if (e.key === "ArrowUp") setHighlight((h) => Math.max(h - 1, 0));
          else if ((e.key === "Enter" || e.key === "Tab") && (offered[highlight] || typed.trim())) {
            e.preventDefault();
            const s = offered[highlight];
            if (s) {
              onChange(addRecipients(value, [{ name: s.name || null, email: s.email }]));
              setTyped("");
            } else take(typed);
          } else if (e.key === "," || e.key === ";") {
            e.preventDefault();
            take(typed);
          } else if (e.key === "Backspace" && typed === "" && value.length > 0) onChange(value.slice(0, -1));
          else if (e.key === "Escape") setTyped("");
        }}
        onPaste={(e) => {
          e.preventDefault();
          take(typed + e.clipboardData.getData("text"));
        }}
      />
      {offered.length > 0 && (
        <ul role="listbox" aria-label={`Vorschläge für ${label}`} className="w-full">
          {offered.map((s, i) => (
            <li key={s.email} role="option" aria-selected={i === highlight} className={i === highlight ? "bg-black/10 px-2 text-sm" : "px-2 text-sm"}>
              {s.name ? `${s.name} <${s.email}>` : s.email}
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}

export function Composer(props: ComposerProps) {
  const { identity, draftsId, sentId, accountId } = props;
  const [to, setTo] = useState<Address[]>(props.initial?.to ?? []);
  const [cc, setCc] = useState<Address[]>(props.initial?.cc ?? []);
  const [bcc, setBcc] = useState<Address[]>(props.initial?.bcc ?? []);
  const [subject, setSubject] = useState(props.initial?.subject ?? "");
  const [files, setFiles] = useState<Attachment[]>([]);
  const [uploads, setUploads] = useState(0);
  const [busy, setBusy] = useState<"save" | "send" | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [confirm, setConfirm] = useState<{ title: string; text: string; action: string; what: "subject" | "attachment" } | null>(null);
  const [suggestions, setSuggestions] = useState<AddressSuggestion[]>([]);
  const [, setBodyVersion] = useState(0);
  const draftId = useRef<string | null>(props.initial?.draftId ?? null);
  const blobMap = useRef(new Map<string, string>());
  const editor = useRef<EditorApi>(null);
  const images = useMemo(() => new InlineImageCache(async (src, name, type) => (await uploadBlob(await (await fetch(src)).blob().then((b) => new File([b], name, { type })), accountId)).blobId), [accountId]);
  const initialHtml = props.initial?.html || "<p></p>";
  const run = useMemo(() => accountBatch(accountId), [accountId]);

  const print = useCallback(
    () => fingerprint({ to, cc, bcc, subject, bodyText: editor.current?.text() ?? "", attachments: files, options: DEFAULT_OPTIONS }),
    [to, cc, bcc, subject, files],
  );
  const saved = useRef<string | null>(null);
  useEffect(() => {
    if (saved.current === null) saved.current = print();
  }, [print]);
  const dirty = () => saved.current !== print();

  useEffect(() => {
    addressSuggestions(Date.now(), sentId).then(setSuggestions, () => setSuggestions([]));
  }, [sentId]);

  const email = async (forSend: boolean) => {
    const replaced = await images.replaceImages(editor.current?.html() ?? initialHtml);
    if (forSend && replaced.failed > 0) throw new Error("Ein Bild ließ sich nicht hochladen.");
    const html = forSend ? replaced.html.replace(/\sdata-qm-own-signature="[^"]*"/g, "") : replaced.html;
    return buildEmail({
      draftsId,
      identity,
      to,
      cc,
      bcc,
      subject,
      html,
      text: editor.current?.text() ?? "",
      options: DEFAULT_OPTIONS,
      files,
      inline: replaced.parts,
      blobMap: blobMap.current,
    });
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
      if (!silent) setError(null);
      return true;
    } catch (e) {
      setError(e instanceof Error ? e.message : "Der Entwurf konnte nicht gespeichert werden.");
      return false;
    } finally {
      setBusy(null);
    }
  };

  const state = useRef({ busy, uploads, dirty, save });
  state.current = { busy, uploads, dirty, save };
  useEffect(() => {
    const timer = setInterval(() => {
      const s = state.current;
      if (s.busy === null && s.uploads === 0 && s.dirty()) void s.save(true);
    }, AUTOSAVE_MS);
    return () => clearInterval(timer);
  }, []);

  const send = async (confirmed: Set<"subject" | "attachment"> = new Set()) => {
    const check = firstFailingCheck({
      to: to.map((a) => a.email),
      cc: cc.map((a) => a.email),
      bcc: bcc.map((a) => a.email),
      subject,
      bodyText: editor.current?.text() ?? "",
      attachmentCount: files.length,
      bigFileCount: 0,
      confirmed,
    });
    if (check?.kind === "error") return setError(check.text);
    if (check?.kind === "confirm") return setConfirm({ title: check.title, text: check.text, action: check.action, what: check.what });
    setBusy("send");
    try {
      const built = await email(true);
      const result = await sendMail(run, { email: built, identityId: identity.id, identityEmail: identity.email, draftsId, sentId, recipients: [...to, ...cc, ...bcc], hold: null }, draftId.current);
      if (!result.ok) setError(result.text);
      else props.onSent("Mail gesendet");
    } catch (e) {
      setError(e instanceof Error ? e.message : "Nicht gesendet. Die Mail bleibt offen.");
    } finally {
      setBusy(null);
    }
  };

  const close = async () => {
    if (dirty() && !(await save(true))) return;
    props.onClose();
  };

  const attach = async (list: File[]) => {
    for (const file of list) {
      setUploads((n) => n + 1);
      try {
        const answer = await uploadBlob(file, accountId);
        setFiles((f) => [...f, { blobId: answer.blobId, name: file.name, type: file.type || answer.type, size: answer.size }]);
      } catch (e) {
        setError(e instanceof Error ? e.message : "Nicht hochgeladen.");
      } finally {
        setUploads((n) => n - 1);
      }
    }
  };

  const fileInput = useRef<HTMLInputElement>(null);
  return (
    <section
      role="dialog"
      aria-label={subject.trim() || "Neue Mail"}
      className="flex h-full flex-col bg-white text-black"
      onKeyDown={(e) => {
        if (e.key === "Enter" && (e.ctrlKey || e.metaKey) && busy === null && uploads === 0) void send();
      }}
    >
      <RecipientField label="An" value={to} onChange={setTo} suggestions={suggestions} />
      <RecipientField label="Cc" value={cc} onChange={setCc} suggestions={suggestions} />
      <RecipientField label="Bcc" value={bcc} onChange={setBcc} suggestions={suggestions} />
      <input aria-label="Betreff" placeholder="Betreff" className="border-b px-3 py-2 outline-none" value={subject} onChange={(e) => setSubject(e.target.value)} />
      <Suspense fallback={<div className="flex-1" />}>
        <RichTextEditor apiRef={editor} initialHtml={initialHtml} ariaLabel="Nachricht" onChange={() => setBodyVersion((v) => v + 1)} onPasteFiles={(f) => void attach(f)} />
      </Suspense>
      {files.length > 0 && (
        <ul aria-label="Anhänge" className="flex flex-wrap gap-2 px-3 py-1 text-sm">
          {files.map((f) => (
            <li key={f.blobId} data-qm-attachment={f.blobId}>
              {f.name}
              <button type="button" aria-label={`${f.name} entfernen`} onClick={() => setFiles((all) => all.filter((x) => x !== f))}>
                ×
              </button>
            </li>
          ))}
        </ul>
      )}
      {uploads > 0 && <p className="px-3 text-sm">Wird hochgeladen</p>}
      {error && (
        <p role="alert" className="px-3 text-sm text-red-700">
          {error}
        </p>
      )}
      {confirm && (
        <div role="alertdialog" aria-label={confirm.title} className="border-t px-3 py-2">
          <p className="font-semibold">{confirm.title}</p>
          <p className="text-sm">{confirm.text}</p>
          <button
            type="button"
            onClick={() => {
              const done = new Set<"subject" | "attachment">([confirm.what]);
              if (confirm.what === "attachment") done.add("subject");
              setConfirm(null);
              void send(done);
            }}
          >
            {confirm.action}
          </button>
          {confirm.what === "attachment" && (
            <button type="button" onClick={() => (setConfirm(null), fileInput.current?.click())}>
              Datei anhängen
            </button>
          )}
          <button type="button" onClick={() => setConfirm(null)}>
            Abbrechen
          </button>
        </div>
      )}
      <div className="flex items-center gap-2 border-t px-3 py-2">
        <button type="button" className="rounded bg-blue-700 px-3 py-1 text-white disabled:opacity-50" disabled={busy !== null || uploads > 0} onClick={() => void send()}>
          Senden
        </button>
        <button type="button" disabled={busy !== null} onClick={() => void save(false)}>
          Entwurf speichern
        </button>
        <button type="button" onClick={() => fileInput.current?.click()}>
          Datei anhängen
        </button>
        <input ref={fileInput} type="file" multiple hidden aria-hidden="true" onChange={(e) => void attach(Array.from(e.target.files ?? []))} />
        <button type="button" className="ml-auto" aria-label="Schließen" onClick={() => void close()}>
          ×
        </button>
      </div>
    </section>
  );
}

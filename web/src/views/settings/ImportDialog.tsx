// "Aus anderem Programm übernehmen": the signatures, filter rules and
// categories the native side finds in other mail programs (and, after a
// sign-in, in a Microsoft 365 mailbox), chosen by the user and stored in the
// account in the order signatures, categories, rules.

import { useEffect, useState } from "react";
import { Button } from "../../components/ui/button";
import { Dialog } from "../../components/ui/dialog";
import { getForAnswer, jmapCall, putForAnswer } from "../../lib/api";
import { appCommand } from "../../lib/commands";
import { useFeatures, useUser } from "../../lib/contexts";
import { readPrefs, writePrefs } from "../../lib/prefs";
import { htmlToText } from "../../mail-html/html-conversions";
import { tooComplex } from "../../mail-html/scanner";
import { textToHtml } from "../../mail-html/text";
import { normaliseImages } from "../compose/signature-images";
import { loadSignatures, newSignatureId, sanitizeSignature, saveSignatures, type SignatureIdentity } from "../compose/signature-store";
import {
  APP_NAMES,
  convertRules,
  createFoldersCall,
  entryKey,
  foldersToCreate,
  foundNothing,
  importCategories,
  importDoneText,
  pickedEntries,
  readSource,
  readSources,
  sourceKeys,
  withImportDefaults,
  withImportedSignature,
  type EntryKind,
  type ImportedSignature,
  type ImportSource,
} from "./import-logic";
import { fillPlaceholders } from "../../lib/texts/texts";
import { useSettingsTexts } from "./texts";

type Outcome = { skipped: number; dropped: number; rulesSkipped: number };

/** The signatures added to the set of the user's first identity; false when the set could not be stored. */
async function importSignatures(user: string, signatures: readonly ImportedSignature[]): Promise<Outcome | null> {
  const results = await jmapCall([["Identity/get", {}, "i"]]);
  const identities = results.get("i")?.args.list;
  const identity = Array.isArray(identities) && identities.length > 0 ? (identities[0] as SignatureIdentity) : null;
  let { store: set } = await loadSignatures(user, identity, readPrefs().replySignature);
  let skipped = 0;
  let dropped = 0;
  let first: string | null = null;
  for (const signature of signatures) {
    if (set.items.length >= 20) {
      skipped++;
      continue;
    }
    const safe = tooComplex(signature.html) ? textToHtml(htmlToText(signature.html)) : sanitizeSignature(signature.html);
    const images = await normaliseImages(safe);
    dropped += images.dropped;
    const id = newSignatureId();
    const next = withImportedSignature(set, signature.name, images.html, id, new Date().toISOString());
    if (next === null) {
      skipped++;
      continue;
    }
    set = next;
    first ??= id;
  }
  if (first === null) return { skipped, dropped, rulesSkipped: 0 };
  const saved = await saveSignatures(user, withImportDefaults(set, first), identity?.id ?? null);
  return saved.problem ? null : { skipped, dropped, rulesSkipped: 0 };
}

/**
 * The rules appended to the server's list, their missing folders made first:
 * how many were skipped for want of an action, or null on any refusal.
 */
async function importRules(rules: Parameters<typeof convertRules>[0]): Promise<number | null> {
  const got = await jmapCall([["Mailbox/get", { properties: ["id", "name"] }, "m"]]);
  const listed = got.get("m")?.args.list;
  let mailboxes = (Array.isArray(listed) ? listed : []) as { id: string; name: string }[];
  const missing = foldersToCreate(rules, mailboxes);
  if (missing.length > 0) {
    const made = await jmapCall([createFoldersCall(missing)]);
    const created = (made.get("c")?.args.created ?? {}) as Record<string, { id?: unknown }>;
    const added = missing.flatMap((name, i) => (typeof created[`n${i}`]?.id === "string" ? [{ id: created[`n${i}`].id as string, name }] : []));
    if (added.length !== missing.length) return null;
    mailboxes = [...mailboxes, ...added];
  }
  const settings = await getForAnswer("/api/mail-settings");
  if (!settings.ok) return null;
  const current = (settings.answer as { rules?: unknown } | null)?.rules;
  const converted = convertRules(rules, mailboxes, Date.now());
  if (converted.length === 0) return rules.length;
  const next = [...(Array.isArray(current) ? current : []), ...converted];
  return (await putForAnswer("/api/mail-settings", { rules: next })).ok ? rules.length - converted.length : null;
}

async function applyImport(user: string, picked: ReturnType<typeof pickedEntries>): Promise<Outcome | null> {
  let outcome: Outcome = { skipped: 0, dropped: 0, rulesSkipped: 0 };
  if (picked.signatures.length > 0) {
    const done = await importSignatures(user, picked.signatures);
    if (done === null) return null;
    outcome = done;
  }
  if (picked.categories.length > 0) {
    const { categoriesOn, categoryNames } = importCategories(readPrefs(), picked.categories);
    writePrefs({ categoriesOn, categoryNames });
  }
  if (picked.rules.length > 0) {
    const rulesSkipped = await importRules(picked.rules);
    if (rulesSkipped === null) return null;
    outcome = { ...outcome, rulesSkipped };
  }
  return outcome;
}

export function ImportDialog({ onClose, onDone }: { onClose: () => void; onDone: (text: string) => void }) {
  const texts = useSettingsTexts();
  const t = texts.import;
  const user = useUser();
  const features = useFeatures();
  const withSignatures = Boolean(features.limits?.personalSignature);
  const [sources, setSources] = useState<ImportSource[] | null>(null);
  const [selected, setSelected] = useState<ReadonlySet<string>>(new Set());
  const [microsoft, setMicrosoft] = useState(false);
  const [note, setNote] = useState("");
  const [busy, setBusy] = useState(false);

  useEffect(() => {
    let live = true;
    void appCommand("import/scan").then((answer) => {
      if (!live) return;
      const found = readSources(answer);
      setSources(found);
      setSelected(new Set(found.flatMap(sourceKeys)));
    });
    void appCommand("accounts/list").then((answer) => {
      const signIn = answer?.signIn as { microsoft?: unknown } | undefined;
      if (live) setMicrosoft(signIn?.microsoft === true);
    });
    return () => {
      live = false;
    };
  }, []);

  const fetchMicrosoft = async () => {
    setBusy(true);
    setNote("");
    const source = readSource((await appCommand("import/microsoft"))?.source);
    setBusy(false);
    if (source === null) {
      setNote(t.signInIncomplete);
      return;
    }
    const position = sources?.length ?? 0;
    setSources((list) => [...(list ?? []), source]);
    setSelected((marks) => new Set([...marks, ...sourceKeys(source, position)]));
  };

  const apply = async () => {
    if (!sources) return;
    setBusy(true);
    setNote("");
    const outcome = await applyImport(user, pickedEntries(sources, selected, withSignatures)).catch(() => null);
    setBusy(false);
    if (outcome === null) {
      setNote(t.failed);
      return;
    }
    onDone(importDoneText(outcome.skipped, outcome.dropped, outcome.rulesSkipped));
  };

  const toggle = (key: string, on: boolean) =>
    setSelected((marks) => {
      const next = new Set(marks);
      if (on) next.add(key);
      else next.delete(key);
      return next;
    });

  const row = (kind: EntryKind, source: number, entry: number, label: string) => {
    const key = entryKey(kind, source, entry);
    return (
      <label key={key} className="flex items-center gap-2 text-sm">
        <input type="checkbox" checked={selected.has(key)} onChange={(e) => toggle(key, e.target.checked)} data-qm-import-entry={key} />
        {label}
      </label>
    );
  };

  const nothing = sources !== null && foundNothing(sources, withSignatures);
  const footer = (
    <>
      <span data-qm-import-note="" role="status" className="mr-auto self-center text-sm text-red-700 dark:text-red-300">
        {note}
      </span>
      <Button variant="secondary" onClick={onClose}>
        {texts.dialog.cancel}
      </Button>
      <Button onClick={() => void apply()} disabled={busy || sources === null || nothing} data-qm-import-apply="">
        {t.apply}
      </Button>
    </>
  );

  return (
    <Dialog open onClose={onClose} title={t.title} mark="data-qm-import" footer={footer}>
      {sources === null ? null : nothing ? (
        <p data-qm-import-nothing="" className="text-sm">
          {t.nothing}
        </p>
      ) : (
        <div className="flex flex-col gap-4">
          {sources.map((source, p) => (
            <section key={p} data-qm-import-source={source.app}>
              <h3 className="mb-1 font-semibold">{APP_NAMES[source.app] ?? source.app}</h3>
              {withSignatures && source.signatures.length > 0 ? (
                <fieldset className="mb-2">
                  <legend className="text-sm font-medium">{t.signatures}</legend>
                  {source.signatures.map((s, i) => row("signature", p, i, s.name || t.signature))}
                </fieldset>
              ) : null}
              {source.rules.length > 0 ? (
                <fieldset className="mb-2">
                  <legend className="text-sm font-medium">{t.rules}</legend>
                  {source.rules.map((r, i) => row("rule", p, i, r.partial === true ? fillPlaceholders(t.partial, { name: r.name }) : r.name))}
                </fieldset>
              ) : null}
              {source.categories.length > 0 ? (
                <fieldset className="mb-2">
                  <legend className="text-sm font-medium">{t.categories}</legend>
                  {source.categories.map((c, i) => row("category", p, i, c.name))}
                </fieldset>
              ) : null}
            </section>
          ))}
        </div>
      )}
      {microsoft ? (
        <Button variant="secondary" className="mt-3" disabled={busy} onClick={() => void fetchMicrosoft()} data-qm-import-microsoft="">
          {t.microsoft}
        </Button>
      ) : null}
    </Dialog>
  );
}

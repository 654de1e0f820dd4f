// "Signaturen": the company signature options of a server account, else the
// editor of the personal signature set (saved through the dialog's footer),
// else the note that the company manages the signature.

import { lazy, Suspense, useCallback, useEffect, useMemo, useState } from "react";
import { Button } from "../../components/ui/button";
import { useConfirm } from "../../components/ui/confirm";
import { Dialog } from "../../components/ui/dialog";
import { jmapCall, workspaceOp } from "../../lib/api";
import { useFeatures, useUser } from "../../lib/contexts";
import { readPrefs, usePrefs, writePrefs } from "../../lib/prefs";
import { useTexts } from "../../lib/texts/provider";
import { MAX_ITEMS, MAX_NAME, validate, type SignatureStore } from "../compose/signature-logic";
import { loadSignatures, newSignatureId, sanitizeSignature, saveLocal, saveSignatures, type SignatureIdentity } from "../compose/signature-store";
import { usePanelHook } from "./panel-hook";
import {
  fieldsSavable,
  firstSelection,
  keptSelection,
  MAX_FIELD_VALUE,
  parseFields,
  problemText,
  setDirty,
  signatureLanguage,
  withItemChange,
  withNewItem,
  withoutItem,
  type SignatureField,
} from "./signatures-logic";
import { FIELD, Switch } from "./fields";
import { fillPlaceholders } from "../../lib/texts/texts";
import { settingsTexts, useSettingsTexts } from "./texts";

const RichTextEditor = lazy(() => import("../compose/RichTextEditor").then((m) => ({ default: m.RichTextEditor })));

const HINT = "text-xs text-slate-600 dark:text-slate-300";

export function SignaturePanel({ local }: { local: boolean }) {
  const T = useSettingsTexts().signature;
  const features = useFeatures();
  if (!local) return <CompanySignature />;
  if (features.limits?.personalSignature) return <PersonalSignatures />;
  return <p className="text-sm">{T.central}</p>;
}

type Template = { id: string; name: string };

function CompanySignature() {
  const T = useSettingsTexts().signature;
  const user = useUser();
  const { locale } = useTexts();
  const { companySignature: options } = usePrefs();
  const lang = signatureLanguage(options.lang, locale);
  const [templates, setTemplates] = useState<Template[]>([]);
  const [templateId, setTemplateId] = useState("");
  const [fieldsOpen, setFieldsOpen] = useState(false);
  const write = (patch: Partial<typeof options>) => writePrefs({ companySignature: { ...options, ...patch } });

  useEffect(() => {
    let live = true;
    void workspaceOp<{ templates?: unknown }>("disclaimer.templates", { email: user, lang, pane: "1", caps: "qr1" })
      .then((answer) => {
        if (!live) return;
        const list = (Array.isArray(answer.templates) ? answer.templates : [])
          .filter((t): t is { id: string; name?: unknown } => t !== null && typeof t === "object" && typeof (t as { id?: unknown }).id === "string")
          .map((t) => ({ id: t.id, name: typeof t.name === "string" ? t.name : t.id }));
        setTemplates(list);
        setTemplateId((chosen) => (list.some((t) => t.id === chosen) ? chosen : (list[0]?.id ?? "")));
      })
      .catch(() => undefined);
    return () => {
      live = false;
    };
  }, [user, lang]);

  const chooseTemplate = (id: string) => {
    setTemplateId(id);
    void workspaceOp("disclaimer.pref", { lang, templateId: id }).catch(() => undefined);
  };

  return (
    <div className="text-sm">
      <p className="mb-3">{T.central}</p>
      <Switch label={T.auto} hint={T.autoHint} checked={options.auto} onChange={(auto) => write({ auto })} mark="data-qm-signature-auto" />
      {options.auto ? (
        <Switch label={T.replies} hint={T.repliesHint} checked={options.replies} onChange={(replies) => write({ replies })} mark="data-qm-signature-replies" />
      ) : null}
      <label className="mb-3 flex flex-col gap-1">
        <span className="font-medium">{T.language}</span>
        <select data-qm-signature-lang="" className={FIELD} value={lang} onChange={(e) => write({ lang: e.target.value })}>
          <option value="de">{T.languages.de}</option>
          <option value="en">{T.languages.en}</option>
          <option value="es">{T.languages.es}</option>
        </select>
      </label>
      {templates.length > 0 ? (
        <label className="mb-3 flex flex-col gap-1">
          <span className="font-medium">{T.template}</span>
          <select data-qm-signature-template="" className={FIELD} value={templateId} onChange={(e) => chooseTemplate(e.target.value)}>
            {templates.map((t) => (
              <option key={t.id} value={t.id}>
                {t.name}
              </option>
            ))}
          </select>
        </label>
      ) : null}
      <Button variant="secondary" onClick={() => setFieldsOpen(true)} data-qm-signature-fields="">
        {T.myFields}
      </Button>
      {fieldsOpen ? <SignatureFieldsDialog onClose={() => setFieldsOpen(false)} /> : null}
    </div>
  );
}

/** "Meine Angaben": the user's own fields for the company's signature templates. */
export function SignatureFieldsDialog({ onClose, onSaved }: { onClose: () => void; onSaved?: () => void }) {
  const texts = useSettingsTexts();
  const T = texts.signature;
  const [loaded, setLoaded] = useState<{ fields: SignatureField[]; editable: boolean } | null>(null);
  const [values, setValues] = useState<Record<string, string>>({});
  const [error, setError] = useState("");
  const [busy, setBusy] = useState(false);

  useEffect(() => {
    let live = true;
    workspaceOp("disclaimer.fields", {})
      .then((answer) => {
        if (!live) return;
        const parsed = parseFields(answer);
        setLoaded(parsed);
        setValues(Object.fromEntries(parsed.fields.map((f) => [f.id, f.value])));
      })
      .catch(() => {
        if (!live) return;
        setLoaded({ fields: [], editable: false });
        setError(settingsTexts().signature.fieldsFailed);
      });
    return () => {
      live = false;
    };
  }, []);

  const save = async () => {
    if (!loaded) return;
    setBusy(true);
    try {
      await workspaceOp("disclaimer.saveFields", { values: loaded.fields.map((f) => ({ id: f.id, value: values[f.id] ?? "" })) });
      onSaved?.();
      onClose();
    } catch {
      setError(T.fieldsFailed);
    } finally {
      setBusy(false);
    }
  };

  const savable = loaded !== null && fieldsSavable(loaded.fields, values, loaded.editable);
  return (
    <Dialog
      open
      onClose={onClose}
      title={T.myFields}
      description={T.myFieldsText}
      mark="data-qm-signature-fields-dialog"
      footer={
        <>
          <Button variant="secondary" onClick={onClose}>
            {texts.dialog.cancel}
          </Button>
          <Button disabled={!savable || busy} onClick={() => void save()}>
            {texts.dialog.save}
          </Button>
        </>
      }
    >
      <div className="flex flex-col gap-3 text-sm">
        {error ? (
          <p role="alert" className="text-red-700 dark:text-red-300">
            {error}
          </p>
        ) : null}
        {loaded && loaded.fields.length === 0 && !error ? <p>{T.noFields}</p> : null}
        {loaded?.fields.map((f) => (
          <label key={f.id} className="flex flex-col gap-1">
            <span className="font-medium">{f.required ? fillPlaceholders(T.requiredField, { label: f.label }) : f.label}</span>
            <input
              className={FIELD}
              maxLength={MAX_FIELD_VALUE}
              disabled={!loaded.editable}
              value={values[f.id] ?? ""}
              onChange={(e) => setValues({ ...values, [f.id]: e.target.value })}
              data-qm-signature-field={f.id}
            />
            {f.description ? <span className={HINT}>{f.description}</span> : null}
          </label>
        ))}
      </div>
    </Dialog>
  );
}

type Editor = {
  set: SignatureStore;
  /** The JSON text of the last saved set. */
  saved: string;
  selected: string | null;
  /** The last save reached only this device. */
  localOnly: boolean;
  savedAt?: number;
  notice: string;
  /** Counts rebuilds of the editor (a discard). */
  round: number;
};

async function ownIdentity(user: string): Promise<SignatureIdentity | null> {
  const results = await jmapCall([["Identity/get", {}, "i"]]).catch(() => null);
  const list = results?.get("i")?.args.list;
  const all = (Array.isArray(list) ? list : []).filter((i): i is SignatureIdentity => i !== null && typeof i === "object" && typeof (i as { id?: unknown }).id === "string");
  return all.find((i) => typeof i.email === "string" && i.email.toLowerCase() === user.toLowerCase()) ?? all[0] ?? null;
}

function PersonalSignatures() {
  const T = useSettingsTexts().signature;
  const user = useUser();
  const [ask, confirmElement] = useConfirm();
  const [editor, setEditor] = useState<Editor | null>(null);
  const [source, setSource] = useState<"remote" | "local" | "migrated">("remote");
  const [identityId, setIdentityId] = useState<string | null>(null);

  useEffect(() => {
    let live = true;
    void (async () => {
      const identity = await ownIdentity(user);
      const loaded = await loadSignatures(user, identity, readPrefs().replySignature);
      if (!live) return;
      setIdentityId(identity?.id ?? null);
      setSource(loaded.source);
      setEditor({ set: loaded.store, saved: JSON.stringify(loaded.store), selected: firstSelection(loaded.store), localOnly: false, notice: "", round: 0 });
    })();
    return () => {
      live = false;
    };
  }, [user]);

  const change = useCallback((next: (e: Editor) => Partial<Editor>) => setEditor((e) => (e ? { ...e, ...next(e) } : e)), []);
  const problem = editor ? validate(editor.set) : null;

  const save = useCallback(async (): Promise<boolean> => {
    if (!editor) return true;
    const { set } = editor;
    const result = await saveSignatures(user, set, identityId);
    if (result.problem) {
      change(() => ({ notice: problemText(result.problem!) }));
      return false;
    }
    if (result.saved) {
      change(() => ({ saved: JSON.stringify(set), localOnly: false, savedAt: Date.now(), notice: "" }));
      return true;
    }
    change(() => ({ localOnly: true, notice: settingsTexts().signature.saveLocalOnly }));
    return false;
  }, [change, editor, identityId, user]);

  const discard = useCallback(async (): Promise<boolean> => {
    if (!editor) return true;
    const reference = JSON.parse(editor.saved) as SignatureStore;
    let notice = "";
    if (editor.localOnly) {
      // The device holds the unsaved set since the failed save: it gets the saved one back.
      try {
        saveLocal(user, reference);
      } catch {
        notice = settingsTexts().signature.restoreFailed;
      }
    }
    change((e) => ({ set: reference, selected: keptSelection(reference, e.selected), localOnly: false, notice, round: e.round + 1 }));
    return true;
  }, [change, editor, user]);

  const hook = useMemo(
    () =>
      editor
        ? {
            dirty: () => setDirty(editor.set, editor.saved),
            save,
            discard,
            note: problem ? problemText(problem) : editor.notice,
            savedAt: editor.savedAt,
            canSave: problem === null,
          }
        : null,
    [discard, editor, problem, save],
  );
  usePanelHook(hook);

  if (!editor) return <p className="text-sm">{T.loading}</p>;
  const { set, selected } = editor;
  const item = set.items.find((i) => i.id === selected) ?? null;
  const now = () => new Date().toISOString();

  const add = (from?: { name: string; html: string }) => {
    const id = newSignatureId();
    change((e) => {
      const next = withNewItem(e.set, id, now(), from);
      return next ? { set: next, selected: id } : {};
    });
  };
  const remove = async () => {
    if (!item) return;
    if (!(await ask({ title: fillPlaceholders(T.removeTitle, { name: item.name }), text: "", action: T.remove }))) return;
    change((e) => {
      const next = withoutItem(e.set, item.id);
      return { set: next.set, selected: next.selected };
    });
  };
  const defaultChoice = (label: string, field: "defaultNew" | "defaultReply") => (
    <label className="flex flex-col gap-1">
      <span className="font-medium">{label}</span>
      <select data-qm-signature-default={field} className={FIELD} value={set[field] ?? ""} onChange={(e) => change((s) => ({ set: { ...s.set, [field]: e.target.value || null } }))}>
        <option value="">{T.none}</option>
        {set.items.map((i) => (
          <option key={i.id} value={i.id}>
            {i.name || "—"}
          </option>
        ))}
      </select>
    </label>
  );

  return (
    <div className="flex flex-col gap-3 text-sm" data-qm-signature-editor="">
      {source === "local" ? <p className={HINT}>{T.localSource}</p> : null}
      <div className="flex flex-wrap gap-3">
        {defaultChoice(T.defaultNew, "defaultNew")}
        {defaultChoice(T.defaultReply, "defaultReply")}
      </div>
      <div className="flex flex-wrap items-center gap-2">
        {set.items.length === 0 ? <p>{T.noSignature}</p> : null}
        <div role="tablist" aria-label={T.list} className="flex flex-wrap gap-1">
          {set.items.map((i) => (
            <button
              key={i.id}
              type="button"
              role="tab"
              aria-selected={i.id === selected}
              data-qm-signature-item={i.id}
              onClick={() => change(() => ({ selected: i.id }))}
              className={"rounded px-2 py-1 " + (i.id === selected ? "bg-blue-50 font-medium text-blue-800 dark:bg-slate-800 dark:text-blue-200" : "hover:bg-slate-100 dark:hover:bg-slate-800")}
            >
              {i.name || "—"}
            </button>
          ))}
        </div>
        <Button variant="secondary" disabled={set.items.length >= MAX_ITEMS} onClick={() => add()} data-qm-signature-add="">
          {T.add}
        </Button>
      </div>
      {item ? (
        <div className="flex flex-col gap-2" key={`${item.id}:${editor.round}`}>
          <label className="flex flex-col gap-1">
            <span className="font-medium">{T.name}</span>
            <input data-qm-signature-name="" className={FIELD} maxLength={MAX_NAME} value={item.name} onChange={(e) => change((s) => ({ set: withItemChange(s.set, item.id, { name: e.target.value }, now()) }))} />
          </label>
          <div data-qm-signature-body="" className="rounded border border-slate-300 bg-white text-slate-900 [color-scheme:light] dark:border-slate-600">
            <Suspense fallback={null}>
              <RichTextEditor variant="full" ariaLabel={T.body} initialHtml={sanitizeSignature(item.html)} onChange={(html) => change((s) => ({ set: withItemChange(s.set, item.id, { html }, now()) }))} />
            </Suspense>
          </div>
          <p className={HINT}>{T.lightHint}</p>
          <div className="flex gap-2">
            <Button variant="secondary" disabled={set.items.length >= MAX_ITEMS} onClick={() => add({ name: item.name, html: item.html })}>
              {T.copy}
            </Button>
            <Button variant="secondary" onClick={() => void remove()} data-qm-signature-remove="">
              {T.remove}
            </Button>
          </div>
        </div>
      ) : null}
      {confirmElement}
    </div>
  );
}

// The card editor: names, organisation, e-mail addresses and phones at once;
// the rest under "Weitere Angaben", unfolded when any of it has a value.

import { useState, type FormEvent, type ReactNode } from "react";
import { Button } from "../../components/ui/button";
import { Dialog } from "../../components/ui/dialog";
import { useTexts } from "../../lib/texts/provider";
import { EMAIL_KINDS, PHONE_KINDS, type ContactForm, type EmailKind, type PhoneKind } from "./card-logic";
import { useContactsTexts } from "./texts";

type TextField = "given" | "surname" | "full" | "organization" | "department" | "jobTitle" | "street" | "postcode" | "city" | "country" | "website" | "birthday" | "note";

const MORE: TextField[] = ["full", "department", "jobTitle", "street", "postcode", "city", "country", "website", "birthday", "note"];

const INPUT = "mt-1 block w-full rounded-md border border-slate-300 px-3 py-2 text-sm dark:border-slate-600 dark:bg-slate-900";

function Field({ label, children }: { label: string; children: ReactNode }) {
  return (
    <label className="block text-sm font-medium">
      {label}
      {children}
    </label>
  );
}

export function ContactEditor({
  initial,
  isNew,
  busy,
  error,
  onSave,
  onClose,
}: {
  initial: ContactForm;
  isNew: boolean;
  busy: boolean;
  error: string | null;
  onSave: (form: ContactForm) => void;
  onClose: () => void;
}) {
  const t = useContactsTexts();
  const { m } = useTexts();
  const [form, setForm] = useState(initial);
  const [more, setMore] = useState(() => MORE.some((k) => initial[k].trim() !== ""));
  const set = (key: TextField, value: string) => setForm((f) => ({ ...f, [key]: value }));
  const text = (key: TextField, type = "text") => (
    <Field label={t.fields[key]}>
      {key === "note" ? (
        <textarea data-qm-field={key} value={form[key]} rows={3} onChange={(e) => set(key, e.target.value)} className={INPUT} />
      ) : (
        <input data-qm-field={key} type={type} value={form[key]} onChange={(e) => set(key, e.target.value)} className={INPUT} />
      )}
    </Field>
  );
  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (!busy) onSave(form);
  };
  const setEmail = (i: number, patch: Partial<{ kind: EmailKind; value: string }>) =>
    setForm((f) => ({ ...f, emails: f.emails.map((e, j) => (j === i ? { ...e, ...patch } : e)) }));
  const setPhone = (i: number, patch: Partial<{ kind: PhoneKind; value: string }>) =>
    setForm((f) => ({ ...f, phones: f.phones.map((p, j) => (j === i ? { ...p, ...patch } : p)) }));

  return (
    <Dialog open onClose={onClose} title={isNew ? t.newContact : t.editContact} wide mark="data-qm-contact-editor">
      <form id="qm-contact-form" onSubmit={submit} className="space-y-3">
        <div className="grid grid-cols-2 gap-3">
          {text("given")}
          {text("surname")}
        </div>
        {text("organization")}
        {form.emails.map((entry, i) => (
          <div key={`e${i}`} className="flex items-end gap-2" data-qm-email-row={i}>
            <div className="flex-1">
              <Field label={t.fields.email}>
                <input data-qm-field="email" type="email" value={entry.value} onChange={(e) => setEmail(i, { value: e.target.value })} className={INPUT} />
              </Field>
            </div>
            <select aria-label={t.fields.kind} value={entry.kind} onChange={(e) => setEmail(i, { kind: e.target.value as EmailKind })} className={INPUT + " w-auto"}>
              {EMAIL_KINDS.map((k) => (
                <option key={k} value={k}>
                  {t.emailKinds[k]}
                </option>
              ))}
            </select>
            {form.emails.length > 1 ? (
              <Button variant="ghost" aria-label={t.fields.remove} onClick={() => setForm((f) => ({ ...f, emails: f.emails.filter((_, j) => j !== i) }))}>
                ×
              </Button>
            ) : null}
          </div>
        ))}
        <Button variant="ghost" data-qm-add-email="" onClick={() => setForm((f) => ({ ...f, emails: [...f.emails, { kind: "work", value: "" }] }))}>
          {t.fields.addEmail}
        </Button>
        {form.phones.map((entry, i) => (
          <div key={`p${i}`} className="flex items-end gap-2">
            <div className="flex-1">
              <Field label={t.fields.phone}>
                <input data-qm-field="phone" type="tel" value={entry.value} onChange={(e) => setPhone(i, { value: e.target.value })} className={INPUT} />
              </Field>
            </div>
            <select aria-label={t.fields.kind} value={entry.kind} onChange={(e) => setPhone(i, { kind: e.target.value as PhoneKind })} className={INPUT + " w-auto"}>
              {PHONE_KINDS.map((k) => (
                <option key={k} value={k}>
                  {t.phoneKinds[k]}
                </option>
              ))}
            </select>
            {form.phones.length > 1 ? (
              <Button variant="ghost" aria-label={t.fields.remove} onClick={() => setForm((f) => ({ ...f, phones: f.phones.filter((_, j) => j !== i) }))}>
                ×
              </Button>
            ) : null}
          </div>
        ))}
        <Button variant="ghost" onClick={() => setForm((f) => ({ ...f, phones: [...f.phones, { kind: "mobile", value: "" }] }))}>
          {t.fields.addPhone}
        </Button>
        <div>
          <Button variant="ghost" data-qm-more-fields="" aria-expanded={more} onClick={() => setMore((v) => !v)}>
            {t.moreFields}
          </Button>
        </div>
        {more ? (
          <div className="space-y-3" data-qm-more="">
            {text("full")}
            <div className="grid grid-cols-2 gap-3">
              {text("department")}
              {text("jobTitle")}
            </div>
            {text("street")}
            <div className="grid grid-cols-3 gap-3">
              {text("postcode")}
              {text("city")}
              {text("country")}
            </div>
            {text("website")}
            {text("birthday", "date")}
            {text("note")}
          </div>
        ) : null}
        {error ? (
          <p role="alert" data-qm-editor-error="" className="text-sm text-red-700 dark:text-red-300">
            {error}
          </p>
        ) : null}
      </form>
      <div className="mt-5 flex justify-end gap-2">
        <Button variant="secondary" onClick={onClose}>
          {m.common.cancel}
        </Button>
        <Button type="submit" form="qm-contact-form" data-qm-contact-save="" disabled={busy}>
          {m.common.save}
        </Button>
      </div>
    </Dialog>
  );
}

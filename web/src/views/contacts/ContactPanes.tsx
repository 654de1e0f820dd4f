// The right-hand panes of the contacts view: a card, a group with its
// members, a person of the directory; and the small dialogs (group name,
// duplicates).

import { useState, type FormEvent, type ReactNode } from "react";
import { Button } from "../../components/ui/button";
import { Dialog } from "../../components/ui/dialog";
import { appCommand } from "../../lib/commands";
import { formatLongDate } from "../../lib/texts/format";
import { useTexts } from "../../lib/texts/provider";
import { fillPlaceholders, pluralText } from "../../lib/texts/texts";
import {
  addressText,
  callLink,
  cardAddresses,
  displayName,
  emailKind,
  eventLink,
  formFromCard,
  groupsOf,
  mailLink,
  memberCandidates,
  memberUids,
  phoneKind,
  sortCards,
  websiteHref,
  websiteText,
  type Card,
} from "./card-logic";
import { useContactsTexts } from "./texts";

export type Person = { kind: string; name: string; email: string };

/** Quick links leave the view as a full page navigation. */
export function follow(link: string): void {
  window.location.assign(link);
}

function Row({ label, children }: { label: string; children: ReactNode }) {
  return (
    <div className="py-1">
      <div className="text-xs text-slate-600 dark:text-slate-300 dark:text-slate-400">{label}</div>
      <div className="text-sm">{children}</div>
    </div>
  );
}

function entryList(map: unknown): Record<string, unknown>[] {
  return map && typeof map === "object" ? Object.values(map as Record<string, unknown>).filter((e): e is Record<string, unknown> => typeof e === "object" && e !== null) : [];
}

function birthdayShown(value: string, locale: string): string {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(value);
  return m ? formatLongDate(new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3])), locale) : value;
}

export function CardPane({ card, cards, narrow, onEdit, onDelete }: { card: Card; cards: readonly Card[]; narrow: boolean; onEdit: () => void; onDelete: () => void }) {
  const t = useContactsTexts();
  const { intl } = useTexts();
  const name = displayName(card, t.noName);
  const form = formFromCard(card);
  const addresses = cardAddresses(card);
  const emails = entryList(card.emails).filter((e) => typeof e.address === "string" && e.address.trim());
  const phones = entryList(card.phones).filter((e) => typeof e.number === "string" && e.number.trim());
  const firstPhone = phones[0]?.number as string | undefined;
  const href = websiteHref(card);
  const address = addressText(card);
  const groups = groupsOf(card, cards);
  const mail = () => addresses.length && follow(mailLink([addresses[0]]));
  const event = () => addresses.length && follow(eventLink(addresses[0], name));
  const call = () => firstPhone && follow(callLink(firstPhone));
  return (
    <section data-qm-card-pane={card.id} className="space-y-3 p-4">
      <div>
        <h2 data-qm-card-name="" className="text-xl font-semibold">
          {name}
        </h2>
        <p className="text-sm text-slate-600 dark:text-slate-300">{[form.jobTitle, form.department, form.organization].filter((v) => v.trim()).join(" · ")}</p>
      </div>
      {narrow ? (
        <div className="grid grid-cols-3 gap-2">
          <Button variant="secondary" disabled={!addresses.length} onClick={mail}>
            {t.actions.mailTile}
          </Button>
          <Button variant="secondary" disabled={!firstPhone} onClick={call}>
            {t.actions.call}
          </Button>
          <Button variant="secondary" disabled={!addresses.length} onClick={event}>
            {t.actions.event}
          </Button>
        </div>
      ) : (
        <div className="flex flex-wrap gap-2">
          <Button variant="secondary" disabled={!addresses.length} onClick={mail} data-qm-card-mail="">
            {t.actions.mail}
          </Button>
          <Button variant="secondary" disabled={!addresses.length} onClick={event}>
            {t.actions.event}
          </Button>
          <Button variant="secondary" disabled={!firstPhone} onClick={call}>
            {t.actions.call}
          </Button>
          <Button variant="secondary" onClick={onEdit} data-qm-card-edit="">
            {t.actions.edit}
          </Button>
          <Button variant="destructive" onClick={onDelete} data-qm-card-delete="">
            {t.actions.delete}
          </Button>
        </div>
      )}
      {narrow ? (
        <div className="flex gap-2">
          <Button variant="ghost" onClick={onEdit} data-qm-card-edit="">
            {t.actions.edit}
          </Button>
          <Button variant="ghost" onClick={onDelete} data-qm-card-delete="">
            {t.actions.delete}
          </Button>
        </div>
      ) : null}
      {emails.map((e, i) => {
        const kind = emailKind(e);
        return (
          <Row key={`e${i}`} label={t.detail.emails + (kind === "other" ? "" : ` (${t.emailKinds[kind]})`)}>
            <a data-qm-card-address="" href={mailLink([String(e.address)])} onClick={(ev) => (ev.preventDefault(), follow(mailLink([String(e.address)])))} className="text-blue-700 underline dark:text-blue-300">
              {String(e.address)}
            </a>
          </Row>
        );
      })}
      {phones.map((p, i) => {
        const kind = phoneKind(p);
        return (
          <Row key={`p${i}`} label={t.detail.phones + (kind === "other" ? "" : ` (${t.phoneKinds[kind]})`)}>
            {String(p.number)}
          </Row>
        );
      })}
      {address ? <Row label={t.detail.address}>{address}</Row> : null}
      {form.website.trim() ? (
        <Row label={t.detail.website}>
          {href ? (
            <button type="button" data-qm-card-website="" className="text-blue-700 underline dark:text-blue-300" onClick={() => void appCommand("open-link", { url: href })}>
              {websiteText(form.website)}
            </button>
          ) : (
            <span data-qm-card-website="">{form.website}</span>
          )}
        </Row>
      ) : null}
      {form.birthday ? <Row label={t.detail.birthday}>{birthdayShown(form.birthday, intl)}</Row> : null}
      {groups.length ? <Row label={t.detail.groups}>{groups.map((g) => displayName(g, t.noName)).join(", ")}</Row> : null}
      {form.note.trim() ? (
        <Row label={t.detail.note}>
          <span className="whitespace-pre-wrap">{form.note}</span>
        </Row>
      ) : null}
    </section>
  );
}

export function GroupPane({
  group,
  cards,
  onMember,
  onRename,
  onDelete,
}: {
  group: Card;
  cards: readonly Card[];
  onMember: (card: Card, add: boolean) => void;
  onRename: () => void;
  onDelete: () => void;
}) {
  const t = useContactsTexts();
  const { intl } = useTexts();
  const [search, setSearch] = useState("");
  const uids = new Set(memberUids(group));
  const members = sortCards(
    cards.filter((c) => c.kind !== "group" && c.uid && uids.has(c.uid)),
    intl,
    t.noName,
  );
  const candidates = search.trim() ? memberCandidates(group, cards, search, t.noName) : [];
  const addresses = members.map((c) => cardAddresses(c)[0]).filter((a): a is string => !!a);
  return (
    <section data-qm-group-pane={group.id} className="space-y-3 p-4">
      <h2 data-qm-card-name="" className="text-xl font-semibold">
        {displayName(group, t.noName)}
      </h2>
      <p className="text-sm text-slate-600 dark:text-slate-300">{pluralText(members.length, t.members)}</p>
      <div className="flex flex-wrap gap-2">
        <Button variant="secondary" disabled={!addresses.length} data-qm-group-mail="" onClick={() => follow(mailLink(addresses))}>
          {t.group.mailGroup}
        </Button>
        <Button variant="secondary" onClick={onRename} data-qm-group-rename="">
          {t.group.rename}
        </Button>
        <Button variant="destructive" onClick={onDelete} data-qm-card-delete="">
          {t.actions.delete}
        </Button>
      </div>
      <label className="block text-sm font-medium">
        {t.group.addMember}
        <input
          data-qm-member-search=""
          value={search}
          onChange={(e) => setSearch(e.target.value)}
          className="mt-1 block w-full rounded-md border border-slate-300 px-3 py-2 text-sm dark:border-slate-600 dark:bg-slate-900"
        />
      </label>
      {candidates.length ? (
        <ul className="rounded-md border border-slate-200 dark:border-slate-700">
          {candidates.map((c) => (
            <li key={c.id}>
              <button
                type="button"
                data-qm-member-candidate={c.id}
                className="block w-full px-3 py-2 text-left text-sm hover:bg-slate-100 dark:hover:bg-slate-800"
                onClick={() => {
                  setSearch("");
                  onMember(c, true);
                }}
              >
                {displayName(c, t.noName)} <span className="text-slate-600 dark:text-slate-300">{cardAddresses(c)[0] ?? ""}</span>
              </button>
            </li>
          ))}
        </ul>
      ) : null}
      {members.length ? (
        <ul className="divide-y divide-slate-200 dark:divide-slate-700">
          {members.map((c) => (
            <li key={c.id} data-qm-member={c.uid} className="flex items-center justify-between py-2 text-sm">
              <span>
                {displayName(c, t.noName)} <span className="text-slate-600 dark:text-slate-300">{cardAddresses(c)[0] ?? ""}</span>
              </span>
              <Button variant="ghost" data-qm-member-remove="" onClick={() => onMember(c, false)}>
                {t.group.removeMember}
              </Button>
            </li>
          ))}
        </ul>
      ) : (
        <p className="text-sm text-slate-600 dark:text-slate-300">{t.group.noMembers}</p>
      )}
    </section>
  );
}

export function PersonPane({ person, onTake }: { person: Person; onTake: () => void }) {
  const t = useContactsTexts();
  const kind = person.kind !== "person" && person.kind in t.directoryKinds ? t.directoryKinds[person.kind as keyof typeof t.directoryKinds] : "";
  return (
    <section data-qm-person-pane={person.email} className="space-y-3 p-4">
      <h2 className="text-xl font-semibold">{person.name || person.email}</h2>
      {kind ? <p className="text-sm text-slate-600 dark:text-slate-300">{kind}</p> : null}
      <p className="text-sm">{person.email}</p>
      <div className="flex flex-wrap gap-2">
        <Button variant="secondary" onClick={() => follow(mailLink([person.email]))}>
          {t.actions.mail}
        </Button>
        <Button variant="secondary" onClick={() => follow(eventLink(person.email, person.name || undefined))}>
          {t.actions.event}
        </Button>
        <Button variant="secondary" data-qm-person-take="" onClick={onTake}>
          {t.actions.take}
        </Button>
      </div>
    </section>
  );
}

export function GroupNameDialog({ initial, onSave, onClose }: { initial: string; onSave: (name: string) => void; onClose: () => void }) {
  const t = useContactsTexts();
  const { m } = useTexts();
  const [name, setName] = useState(initial);
  const [error, setError] = useState<string | null>(null);
  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (!name.trim()) setError(t.errors.groupName);
    else onSave(name.trim());
  };
  return (
    <Dialog open onClose={onClose} title={initial ? t.group.rename : t.newGroup} mark="data-qm-group-dialog">
      <form id="qm-group-name" onSubmit={submit}>
        <label className="block text-sm font-medium">
          {t.group.name}
          <input
            data-qm-group-name=""
            value={name}
            onChange={(e) => setName(e.target.value)}
            className="mt-1 block w-full rounded-md border border-slate-300 px-3 py-2 text-sm dark:border-slate-600 dark:bg-slate-900"
          />
        </label>
        {error ? (
          <p role="alert" className="mt-2 text-sm text-red-700 dark:text-red-300">
            {error}
          </p>
        ) : null}
      </form>
      <div className="mt-5 flex justify-end gap-2">
        <Button variant="secondary" onClick={onClose}>
          {m.common.cancel}
        </Button>
        <Button type="submit" form="qm-group-name" data-qm-group-save="">
          {m.common.save}
        </Button>
      </div>
    </Dialog>
  );
}

export function DuplicatesDialog({ groups, busy, onMerge, onClose }: { groups: Card[][]; busy: boolean; onMerge: (group: Card[]) => void; onClose: () => void }) {
  const t = useContactsTexts();
  return (
    <Dialog open onClose={onClose} title={t.duplicates} wide mark="data-qm-duplicates-dialog">
      {groups.length === 0 ? (
        <p data-qm-no-duplicates="">{t.io.noDuplicates}</p>
      ) : (
        <ul className="space-y-3">
          {groups.map((group, i) => (
            <li key={group.map((c) => c.id).join(",")} data-qm-duplicate-group={i} className="rounded-md border border-slate-200 p-3 dark:border-slate-700">
              <ul className="mb-2 text-sm">
                {group.map((c) => (
                  <li key={c.id}>
                    {displayName(c, t.noName)} <span className="text-slate-600 dark:text-slate-300">{cardAddresses(c).join(", ")}</span>
                  </li>
                ))}
              </ul>
              <Button variant="secondary" disabled={busy} data-qm-merge={i} onClick={() => onMerge(group)}>
                {t.merge}
              </Button>
            </li>
          ))}
        </ul>
      )}
    </Dialog>
  );
}

/** The confirmation text for deleting a card or a group. */
export function deleteQuestion(card: Card, texts: ReturnType<typeof useContactsTexts>): string {
  const name = displayName(card, texts.noName);
  return fillPlaceholders(card.kind === "group" ? texts.confirmDeleteGroup : texts.confirmDelete, { name });
}

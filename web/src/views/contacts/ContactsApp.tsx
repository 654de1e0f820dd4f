// The contacts view: the default address book's cards and groups, the company
// directory, the card editor, groups with members, import and export of
// files, and the merge of duplicates. The cards of the last load stay in
// memory across visits; every change loads the whole list again.

import { useCallback, useEffect, useMemo, useRef, useState, type ChangeEvent } from "react";
import { VirtualList } from "../../components/list/VirtualList";
import { Button } from "../../components/ui/button";
import { useConfirm } from "../../components/ui/confirm";
import { Toast } from "../../components/ui/toast";
import { getForAnswer } from "../../lib/api";
import { contactsSlot } from "../../lib/bridge";
import { listen, viewLoaded } from "../../lib/events";
import { goToPath } from "../../lib/router";
import { endSplash } from "../../lib/splash";
import { useTexts } from "../../lib/texts/provider";
import { pluralText } from "../../lib/texts/texts";
import { useNarrow } from "../../lib/use-narrow";
import { useSearch } from "../search/search";
import { cardAddresses, cardMatches, displayName, emptyForm, formFromCard, isGroup, letterHeading, memberUids, newGroup, sortCards, type Card, type ContactForm } from "./card-logic";
import { ContactEditor } from "./ContactEditor";
import { CardPane, deleteQuestion, DuplicatesDialog, GroupNameDialog, GroupPane, PersonPane, type Person } from "./ContactPanes";
import { duplicateGroups, mergeGroup } from "./duplicates-logic";
import { readContactFile } from "./exchange-logic";
import { importRecords, offerExport } from "./io-logic";
import { changeMember, loadStore, saveContact, writeCards } from "./store-logic";
import { useContactsTexts, type ContactsTexts } from "./texts";
import { isPhone } from "../calendar/view-logic";

// The page's one contact store and directory list, kept across visits.
const store: { cards: Card[]; bookId: string | null; loaded: boolean } = { cards: [], bookId: null, loaded: false };
let directory: { people: Person[]; asked: boolean } = { people: [], asked: false };

async function loadIntoStore(): Promise<void> {
  const loaded = await loadStore();
  store.cards = loaded.cards;
  store.bookId = loaded.bookId;
  store.loaded = true;
}

/** On a phone: loads the contact store unless it is loaded; failures are ignored. */
export async function prefetchContacts(): Promise<void> {
  const phone = isPhone({ userAgent: navigator.userAgent, platform: navigator.platform, maxTouchPoints: navigator.maxTouchPoints, width: window.innerWidth });
  if (!phone || store.loaded) return;
  await loadIntoStore().catch(() => undefined);
}

function readPeople(answer: unknown): Person[] {
  const list = answer && typeof answer === "object" ? (answer as { people?: unknown }).people : undefined;
  if (!Array.isArray(list)) return [];
  return list
    .filter((p): p is Record<string, unknown> => typeof p === "object" && p !== null && typeof p.email === "string")
    .map((p) => ({ kind: typeof p.kind === "string" ? p.kind : "person", name: typeof p.name === "string" ? p.name : "", email: String(p.email) }));
}

type Selection = { kind: "card"; id: string } | { kind: "person"; email: string } | null;
type Editing = { form: ContactForm; card: Card | null; error: string | null; busy: boolean; taken?: boolean };
type ListItem = { key: string; kind: "row" | "head"; label?: string; card?: Card; person?: Person };

function failureText(error: unknown, fallback: string): string {
  return error instanceof Error && error.message ? error.message : fallback;
}

function contactRows(cards: readonly Card[], search: string, t: ContactsTexts): ListItem[] {
  const groups = cards.filter((c) => isGroup(c) && cardMatches(c, search, t.noName));
  const people = cards.filter((c) => !isGroup(c) && cardMatches(c, search, t.noName));
  const items: ListItem[] = [];
  if (groups.length) {
    items.push({ key: "h:groups", kind: "head", label: t.groups });
    for (const g of groups) items.push({ key: `c:${g.id}`, kind: "row", card: g });
  }
  let heading = "";
  for (const card of people) {
    const letter = letterHeading(card, t.noName);
    if (letter !== heading) {
      heading = letter;
      items.push({ key: `h:${letter}`, kind: "head", label: letter });
    }
    items.push({ key: `c:${card.id}`, kind: "row", card });
  }
  return items;
}

export function ContactsApp() {
  const t = useContactsTexts();
  const { intl, m } = useTexts();
  const narrow = useNarrow();
  const shellSearch = useSearch();
  const [ownSearch, setOwnSearch] = useState("");
  const search = narrow ? ownSearch : shellSearch.query;
  const [cards, setCards] = useState<Card[]>(store.cards);
  const [bookId, setBookId] = useState<string | null>(store.bookId);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [tab, setTab] = useState<"contacts" | "directory">("contacts");
  const [people, setPeople] = useState<Person[]>(directory.people);
  const [selected, setSelected] = useState<Selection>(null);
  const [editing, setEditing] = useState<Editing | null>(null);
  const [groupDialog, setGroupDialog] = useState<{ group: Card | null } | null>(null);
  const [duplicatesOpen, setDuplicatesOpen] = useState(false);
  const [busy, setBusy] = useState(false);
  const [notice, setNotice] = useState<{ text: string; tone: "info" | "error"; n: number } | null>(null);
  const [ask, confirmElement] = useConfirm();
  const fileInput = useRef<HTMLInputElement>(null);
  const cardsRef = useRef(cards);
  cardsRef.current = cards;

  useEffect(endSplash, []);

  const say = useCallback((text: string, tone: "info" | "error" = "info") => setNotice((n) => ({ text, tone, n: (n?.n ?? 0) + 1 })), []);

  const reload = useCallback(async (): Promise<boolean> => {
    try {
      await loadIntoStore();
      setCards(store.cards);
      setBookId(store.bookId);
      setLoadError(null);
      return true;
    } catch (error) {
      setLoadError(failureText(error, t.loadFailed));
      return false;
    } finally {
      viewLoaded();
    }
  }, [t.loadFailed]);

  useEffect(() => {
    void reload();
  }, [reload]);

  // The directory is fetched once per page, when its tab is first shown.
  useEffect(() => {
    if (tab !== "directory" || directory.asked) return;
    directory = { people: [], asked: true };
    void getForAnswer("/api/directory").then(({ ok, answer }) => {
      if (!ok) {
        say(t.loadFailed, "error");
        return;
      }
      directory = { people: readPeople(answer), asked: true };
      setPeople(directory.people);
    });
  }, [tab, say, t.loadFailed]);

  // "?neu=1" opens an empty editor once the address book is known, also when
  // the page moves to it while the view is open.
  const [routeTick, setRouteTick] = useState(0);
  useEffect(() => listen("qm:route", () => setRouteTick((n) => n + 1)), []);
  useEffect(() => {
    if (!bookId || new URLSearchParams(window.location.search).get("neu") !== "1") return;
    setEditing({ form: emptyForm(), card: null, error: null, busy: false });
    goToPath(window.location.pathname, true);
  }, [bookId, routeTick]);

  const importText = useCallback(
    async (name: string, text: string) => {
      const book = store.bookId;
      if (!book) return;
      setBusy(true);
      try {
        const outcome = await importRecords(readContactFile(name, text), cardsRef.current, book, t);
        say(outcome.text, outcome.kind === "done" ? "info" : "error");
        if (outcome.kind !== "empty") await reload();
      } finally {
        setBusy(false);
      }
    },
    [t, say, reload],
  );

  // A file opened on the desktop is imported once the address book is known.
  useEffect(() => {
    if (!bookId) return;
    const take = () => {
      const handed = contactsSlot.take();
      if (handed && typeof handed.text === "string") void importText(typeof handed.name === "string" ? handed.name : "", handed.text);
    };
    take();
    return listen("qm:app-contacts", take);
  }, [bookId, importText]);

  const sorted = useMemo(() => sortCards(cards, intl, t.noName), [cards, intl, t.noName]);
  const rows = useMemo(() => contactRows(sorted, search, t), [sorted, search, t]);
  const shownPeople = useMemo(() => {
    const needle = search.trim().toLowerCase();
    return people.filter((p) => !needle || p.name.toLowerCase().includes(needle) || p.email.toLowerCase().includes(needle));
  }, [people, search]);
  const individuals = cards.filter((c) => !isGroup(c)).length;
  const selectedCard = selected?.kind === "card" ? cards.find((c) => c.id === selected.id) : undefined;
  const selectedPerson = selected?.kind === "person" ? people.find((p) => p.email === selected.email) : undefined;

  const save = async (form: ContactForm) => {
    if (!editing || !store.bookId) return;
    setEditing({ ...editing, form, busy: true, error: null });
    const outcome = await saveContact(form, editing.card, store.bookId, t);
    if ("error" in outcome) {
      setEditing({ ...editing, form, busy: false, error: outcome.error });
      return;
    }
    setEditing(null);
    say(editing.card ? t.saved : t.created);
    await reload();
    setSelected({ kind: "card", id: outcome.id });
  };

  const takePerson = async (person: Person) => {
    if (!store.bookId) return;
    const form: ContactForm = { ...emptyForm(), full: person.name, emails: [{ kind: "work", value: person.email }] };
    const outcome = await saveContact(form, null, store.bookId, t);
    if ("error" in outcome) say(outcome.error, "error");
    else {
      say(t.actions.taken);
      await reload();
    }
  };

  const remove = async (card: Card) => {
    if (!card.id) return;
    const yes = await ask({ title: displayName(card, t.noName), text: deleteQuestion(card, t), action: t.actions.delete });
    if (!yes) return;
    const error = await writeCards(["ContactCard/set", { destroy: [card.id] }, "d"], t.saveFailed);
    if (error) {
      say(error, "error");
      return;
    }
    setSelected(null);
    await reload();
  };

  const saveGroup = async (name: string) => {
    if (!groupDialog || !store.bookId) return;
    const group = groupDialog.group;
    const call: [string, Record<string, unknown>, string] = group?.id
      ? ["ContactCard/set", { update: { [group.id]: { name: { full: name } } } }, "u"]
      : ["ContactCard/set", { create: { neu: newGroup(name, store.bookId) } }, "s"];
    const error = await writeCards(call, t.saveFailed);
    if (error) {
      say(error, "error");
      return;
    }
    setGroupDialog(null);
    await reload();
  };

  const member = async (group: Card, card: Card, add: boolean) => {
    const error = await changeMember(group, card, add, t);
    if (error) say(error, "error");
    else await reload();
  };

  const merge = async (group: Card[]) => {
    setBusy(true);
    try {
      const error = await mergeGroup(group, t);
      say(error ?? t.io.merged, error ? "error" : "info");
      await reload();
    } finally {
      setBusy(false);
    }
  };

  const picked = async (event: ChangeEvent<HTMLInputElement>) => {
    const input = event.currentTarget;
    const file = input.files?.[0];
    const text = file ? await file.text() : null;
    // Cleared once read (before the import and its reload), so that the same file can be picked again.
    input.value = "";
    if (file && text !== null) await importText(file.name, text);
  };

  const exportAll = () => {
    offerExport(cards, t.noName, `${t.io.fileName}.vcf`);
  };

  const renderRow = (item: ListItem) => {
    if (item.kind === "head") {
      return (
        <div data-qm-letter={item.label} className="bg-slate-50 px-4 py-2 text-xs font-semibold text-slate-600 uppercase dark:bg-slate-900 dark:text-slate-300">
          {item.label}
        </div>
      );
    }
    if (item.person) {
      const p = item.person;
      const active = selected?.kind === "person" && selected.email === p.email;
      return (
        <button
          type="button"
          data-qm-person-row={p.email}
          aria-current={active || undefined}
          onClick={() => setSelected({ kind: "person", email: p.email })}
          className={"block w-full border-b border-slate-100 px-4 py-2 text-left dark:border-slate-800 " + (active ? "bg-blue-50 dark:bg-slate-800" : "")}
        >
          <div className="truncate text-sm font-medium">{p.name || p.email}</div>
          <div className="truncate text-xs text-slate-600 dark:text-slate-300">{p.email}</div>
        </button>
      );
    }
    const card = item.card!;
    const active = selected?.kind === "card" && selected.id === card.id;
    const group = isGroup(card);
    const second = group ? pluralText(memberUids(card).length, t.members) : formFromCard(card).organization || (cardAddresses(card)[0] ?? "");
    return (
      <button
        type="button"
        data-qm-contact-row={card.id}
        aria-current={active || undefined}
        onClick={() => setSelected({ kind: "card", id: String(card.id) })}
        className={"block w-full border-b border-slate-100 px-4 py-2 text-left dark:border-slate-800 " + (active ? "bg-blue-50 dark:bg-slate-800" : "")}
      >
        <div className="truncate text-sm font-medium">{displayName(card, t.noName)}</div>
        <div className="truncate text-xs text-slate-600 dark:text-slate-300">{second}</div>
      </button>
    );
  };

  const listItems: ListItem[] = tab === "contacts" ? rows : shownPeople.map((p) => ({ key: `p:${p.email}`, kind: "row", person: p }));
  const emptyText = search.trim() ? t.noResults : tab === "contacts" ? t.noContacts : t.noEntries;
  const paneOpen = !!(selectedCard || selectedPerson);

  return (
    <section data-qm-view="contacts" className="flex h-full min-h-0">
      <div className={"flex min-h-0 flex-col border-r border-slate-200 dark:border-slate-700 " + (narrow ? (paneOpen ? "hidden" : "w-full") : "w-80 shrink-0")}>
        <div className="flex flex-wrap items-center gap-2 p-3">
          <h1 className="sr-only">{t.title}</h1>
          <Button data-qm-new-contact="" disabled={!bookId} onClick={() => setEditing({ form: emptyForm(), card: null, error: null, busy: false })}>
            {t.newContact}
          </Button>
          <Button variant="secondary" data-qm-new-group="" disabled={!bookId} onClick={() => setGroupDialog({ group: null })}>
            {t.newGroup}
          </Button>
          <Button variant="ghost" data-qm-contacts-import="" disabled={!bookId || busy} onClick={() => fileInput.current?.click()}>
            {t.importFile}
          </Button>
          <Button variant="ghost" data-qm-contacts-export="" onClick={exportAll}>
            {t.exportFile}
          </Button>
          <Button variant="ghost" data-qm-contacts-duplicates="" onClick={() => setDuplicatesOpen(true)}>
            {t.duplicates}
          </Button>
          <input
            ref={fileInput}
            type="file"
            hidden
            data-qm-contacts-file=""
            accept=".vcf,.vcard,.csv,text/vcard,text/csv"
            onChange={(e) => void picked(e)}
          />
        </div>
        <div role="tablist" className="flex gap-1 px-3">
          {(["contacts", "directory"] as const).map((k) => (
            <button
              key={k}
              type="button"
              role="tab"
              data-qm-contacts-tab={k}
              aria-selected={tab === k}
              onClick={() => {
                setTab(k);
                setSelected(null);
              }}
              className={"rounded-md px-3 py-1 text-sm " + (tab === k ? "bg-slate-200 font-medium dark:bg-slate-700" : "")}
            >
              {t.tabs[k]}
            </button>
          ))}
        </div>
        {narrow ? (
          <div className="px-3 pt-2">
            <input
              type="search"
              aria-label={t.search}
              placeholder={t.search}
              value={ownSearch}
              onChange={(e) => setOwnSearch(e.target.value)}
              className="block w-full rounded-md border border-slate-300 px-3 py-2 text-sm dark:border-slate-600 dark:bg-slate-900"
            />
          </div>
        ) : null}
        {tab === "contacts" ? (
          <p data-qm-contacts-count="" className="px-4 pt-2 text-xs text-slate-600 dark:text-slate-300">
            {pluralText(individuals, t.count)}
          </p>
        ) : null}
        {loadError ? (
          <p role="alert" data-qm-contacts-failed="" className="px-4 pt-2 text-sm text-red-700 dark:text-red-300">
            {loadError}
          </p>
        ) : null}
        <div data-qm-contacts-list="" className="min-h-0 flex-1">
          {listItems.length ? (
            <VirtualList items={listItems} render={renderRow} resetKey={tab} className="h-full" />
          ) : (
            <p data-qm-contacts-empty="" className="p-6 text-center text-sm text-slate-600 dark:text-slate-300">
              {emptyText}
            </p>
          )}
        </div>
      </div>
      <div className={"min-h-0 flex-1 overflow-auto " + (narrow && !paneOpen ? "hidden" : "")}>
        {narrow && paneOpen ? (
          <Button variant="ghost" aria-label={m.common.back} onClick={() => setSelected(null)}>
            ←
          </Button>
        ) : null}
        {selectedCard && isGroup(selectedCard) ? (
          <GroupPane
            key={selectedCard.id}
            group={selectedCard}
            cards={cards}
            onMember={(card, add) => void member(selectedCard, card, add)}
            onRename={() => setGroupDialog({ group: selectedCard })}
            onDelete={() => void remove(selectedCard)}
          />
        ) : selectedCard ? (
          <CardPane
            card={selectedCard}
            cards={cards}
            narrow={narrow}
            onEdit={() => setEditing({ form: formFromCard(selectedCard), card: selectedCard, error: null, busy: false })}
            onDelete={() => void remove(selectedCard)}
          />
        ) : selectedPerson ? (
          <PersonPane person={selectedPerson} onTake={() => void takePerson(selectedPerson)} />
        ) : null}
      </div>
      {editing ? (
        <ContactEditor
          initial={editing.form}
          isNew={!editing.card}
          busy={editing.busy}
          error={editing.error}
          onSave={(form) => void save(form)}
          onClose={() => setEditing(null)}
        />
      ) : null}
      {groupDialog ? (
        <GroupNameDialog
          initial={groupDialog.group ? displayName(groupDialog.group, "") : ""}
          onSave={(name) => void saveGroup(name)}
          onClose={() => setGroupDialog(null)}
        />
      ) : null}
      {duplicatesOpen ? <DuplicatesDialog groups={duplicateGroups(cards)} busy={busy} onMerge={(g) => void merge(g)} onClose={() => setDuplicatesOpen(false)} /> : null}
      {confirmElement}
      {notice ? <Toast key={notice.n} message={notice.text} tone={notice.tone} onClose={() => setNotice(null)} /> : null}
    </section>
  );
}

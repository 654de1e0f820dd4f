// Global search: the shared search state of the shell, the search box with
// suggestions of mails, people, events and commands (an accessible combobox),
// and the phone search dialog with tabs.

import { Calendar, CheckSquare, Contact, FileText, Keyboard, Mail, MailPlus, Paperclip, Search, Settings, User, X } from "lucide-react";
import { createContext, useCallback, useContext, useEffect, useId, useMemo, useRef, useState, type ReactNode } from "react";
import { Dialog } from "../../components/ui/dialog";
import { addressSuggestions, matchSuggestions, type AddressSuggestion } from "../../lib/address-suggestions";
import { queryAndGet } from "../../lib/api";
import { addRecentSearch, clearRecentSearches, recentOpened, recentSearches } from "../../lib/recent";
import { goToPath, topSegment } from "../../lib/router";
import { formatListDate } from "../../lib/texts/format";
import { useTexts } from "../../lib/texts/provider";
import type { Catalog } from "../../lib/texts/de";
import { emit, listen, openSettings, openShortcuts } from "../../lib/events";
import { isOnMailPath } from "../../lib/routes";

export const SUGGEST_DELAY_MS = 220;

export type SearchState = {
  query: string;
  setQuery: (text: string) => void;
  submitted: string;
  seq: number;
  submit: (text: string) => void;
};

export const SearchContext = createContext<SearchState>({ query: "", setQuery: () => undefined, submitted: "", seq: 0, submit: () => undefined });
export const useSearch = () => useContext(SearchContext);

const isContactsPath = (path: string) => path.startsWith("/contacts");

/** The search state the shell provides; the query empties when the view changes. */
export function useSearchState(path: string): SearchState {
  const [query, setQuery] = useState("");
  const [submitted, setSubmitted] = useState("");
  const [seq, setSeq] = useState(0);
  const segment = topSegment(path);
  useEffect(() => setQuery(""), [segment]);
  const submit = useCallback((text: string) => {
    const t = text.trim();
    setSubmitted(t);
    setSeq((n) => n + 1);
    if (!isOnMailPath()) goToPath(t === "" ? "/mail" : `/mail?${new URLSearchParams({ q: t })}`);
  }, []);
  return useMemo(() => ({ query, setQuery, submitted, seq, submit }), [query, submitted, seq, submit]);
}

export type Person = { name?: string; email: string };

/** Opens a composer, for a person when given. */
export function composeTo(person?: Person): void {
  if (isOnMailPath()) {
    emit("qm:compose-to", person ?? null);
    return;
  }
  goToPath(person ? `/mail?${new URLSearchParams({ compose: person.email })}` : "/mail?neu=1");
}

/** Shows a stored mail. */
export function openMail(id: string): void {
  if (isOnMailPath()) {
    emit("qm:open-mail", id);
    return;
  }
  goToPath(`/mail?${new URLSearchParams({ mail: id })}`);
}

export type SuggestionGroup = "mails" | "people" | "events" | "commands" | "files";
export type SuggestionItem = { key: string; group: SuggestionGroup; icon: ReactNode; title: string; detail?: string; run: () => void };

const icon = (Icon: typeof Mail) => <Icon aria-hidden className="size-4 shrink-0" />;

/** The fixed commands, in their order. */
export function searchCommands(m: Catalog): SuggestionItem[] {
  const c = m.search.commands;
  const go = (path: string) => () => goToPath(path);
  const item = (key: string, title: string, Icon: typeof Mail, run: () => void): SuggestionItem => ({ key, group: "commands", icon: icon(Icon), title, run });
  return [
    item("c-new", c.newMail, MailPlus, () => composeTo()),
    item("c-event", c.newEvent, Calendar, go("/calendar?neu=1")),
    item("c-contact", c.newContact, Contact, go("/contacts?neu=1")),
    item("c-task", c.newTask, CheckSquare, go("/tasks?neu=1")),
    item("g-mail", c.goMail, Mail, go("/mail")),
    item("g-calendar", c.goCalendar, Calendar, go("/calendar")),
    item("g-contacts", c.goContacts, Contact, go("/contacts")),
    item("g-tasks", c.goTasks, CheckSquare, go("/tasks")),
    item("s-settings", c.settings, Settings, () => openSettings("general")),
    item("s-keys", c.shortcuts, Keyboard, () => openShortcuts()),
  ];
}

export function filterCommands(commands: SuggestionItem[], query: string): SuggestionItem[] {
  const q = query.trim().toLowerCase();
  return q === "" ? commands : commands.filter((c) => c.title.toLowerCase().includes(q));
}

type MailHit = { id: string; subject: string; from: string; receivedAt?: string; preview?: string };

function senderOf(from: unknown, m: Catalog): string {
  const first = Array.isArray(from) ? (from[0] as { name?: unknown; email?: unknown } | undefined) : undefined;
  const name = typeof first?.name === "string" ? first.name.trim() : "";
  const email = typeof first?.email === "string" ? first.email : "";
  return name || email || m.common.unknown;
}

const listDate = (value: unknown) => {
  const d = typeof value === "string" ? new Date(value) : null;
  return d && !Number.isNaN(d.getTime()) ? formatListDate(d) : "";
};

/** Mails whose text holds the query, newest first. */
export async function lookupMails(query: string, limit: number, m: Catalog, preview = false): Promise<MailHit[]> {
  const properties = ["id", "subject", "from", "receivedAt", ...(preview ? ["preview"] : [])];
  const list = await queryAndGet("Email", { filter: { text: query }, sort: [{ property: "receivedAt", isAscending: false }], limit }, properties);
  return list
    .filter((e) => typeof e.id === "string")
    .map((e) => ({
      id: e.id as string,
      subject: typeof e.subject === "string" && e.subject.trim() !== "" ? e.subject : m.common.noSubject,
      from: senderOf(e.from, m),
      receivedAt: typeof e.receivedAt === "string" ? e.receivedAt : undefined,
      preview: typeof e.preview === "string" ? e.preview : undefined,
    }));
}

type EventHit = { id: string; title: string; start?: string };

/** Events (not tasks) whose title or description holds the query. */
export async function lookupEvents(query: string, limit: number, m: Catalog): Promise<EventHit[]> {
  const list = await queryAndGet("CalendarEvent", { filter: { text: query }, limit }, ["id", "@type", "title", "description", "start"]);
  const q = query.toLowerCase();
  return list
    .filter((e) => typeof e.id === "string")
    .filter((e) => e["@type"] !== "Task")
    .filter((e) => `${typeof e.title === "string" ? e.title : ""} ${typeof e.description === "string" ? e.description : ""}`.toLowerCase().includes(q))
    .slice(0, limit)
    .map((e) => ({
      id: e.id as string,
      title: typeof e.title === "string" && e.title.trim() !== "" ? e.title : m.common.noTitle,
      start: typeof e.start === "string" ? e.start : undefined,
    }));
}

type FileHit = { mailId: string; name: string; subject: string };

/** Named, not inline attachments of mails matching the query; names holding it first. */
export async function lookupFiles(query: string, limit: number, m: Catalog): Promise<FileHit[]> {
  const list = await queryAndGet(
    "Email",
    { filter: { text: query, hasAttachment: true }, sort: [{ property: "receivedAt", isAscending: false }], limit: 15 },
    ["id", "subject", "attachments"],
  );
  const files: FileHit[] = [];
  for (const e of list) {
    if (typeof e.id !== "string") continue;
    for (const a of Array.isArray(e.attachments) ? (e.attachments as Record<string, unknown>[]) : []) {
      if (typeof a?.name !== "string" || a.name === "" || a.disposition === "inline") continue;
      files.push({ mailId: e.id, name: a.name, subject: typeof e.subject === "string" && e.subject ? e.subject : m.common.noSubject });
    }
  }
  const q = query.toLowerCase();
  const holds = (f: FileHit) => (f.name.toLowerCase().includes(q) ? 0 : 1);
  return files.sort((a, b) => holds(a) - holds(b)).slice(0, limit);
}

const mailItem = (hit: MailHit): SuggestionItem => ({
  key: `m-${hit.id}`,
  group: "mails",
  icon: icon(Mail),
  title: hit.subject,
  detail: `${hit.from} · ${listDate(hit.receivedAt)}`,
  run: () => openMail(hit.id),
});

const personItem = (p: AddressSuggestion): SuggestionItem => ({
  key: `p-${p.email}`,
  group: "people",
  icon: icon(User),
  title: p.name || p.email,
  detail: p.name ? p.email : undefined,
  run: () => composeTo({ name: p.name || undefined, email: p.email }),
});

const eventItem = (e: EventHit): SuggestionItem => ({
  key: `e-${e.id}`,
  group: "events",
  icon: icon(Calendar),
  title: e.title,
  detail: listDate(e.start),
  run: () => goToPath(e.start ? `/calendar?${new URLSearchParams({ datum: e.start.slice(0, 10) })}` : "/calendar"),
});

const fileItem = (f: FileHit, i: number): SuggestionItem => ({
  key: `f-${f.mailId}-${i}`,
  group: "files",
  icon: icon(Paperclip),
  title: f.name,
  detail: f.subject,
  run: () => openMail(f.mailId),
});

const GROUP_ORDER: SuggestionGroup[] = ["mails", "people", "events", "commands"];

/** Arranges the shown suggestions: by group, commands last. */
export function shownSuggestions(
  remote: Partial<Record<SuggestionGroup, SuggestionItem[]>>,
  commands: SuggestionItem[],
  query: string,
  path: string,
): SuggestionItem[] {
  if (isContactsPath(path) && query.trim() !== "") return [];
  const all = { ...remote, commands: filterCommands(commands, query) };
  return GROUP_ORDER.flatMap((g) => all[g] ?? []);
}

/**
 * Runs the remote lookups for a query after a pause of 220 ms; each group's
 * items arrive on their own and older queries' answers are dropped.
 */
export function useRemoteSuggestions(query: string, active: boolean) {
  const { m } = useTexts();
  const [remote, setRemote] = useState<Partial<Record<SuggestionGroup, SuggestionItem[]>>>({});
  useEffect(() => {
    setRemote({});
    const q = query.trim();
    if (!active || q.length < 2) return;
    let current = true;
    const put = (group: SuggestionGroup, items: SuggestionItem[]) => {
      if (current && items.length > 0) setRemote((r) => ({ ...r, [group]: items }));
    };
    const timer = setTimeout(() => {
      lookupMails(q, 5, m).then((hits) => put("mails", hits.map(mailItem)), () => undefined);
      addressSuggestions().then((list) => put("people", matchSuggestions(list, q, 4).map(personItem)), () => undefined);
      lookupEvents(q, 4, m).then((hits) => put("events", hits.map(eventItem)), () => undefined);
    }, SUGGEST_DELAY_MS);
    return () => {
      current = false;
      clearTimeout(timer);
    };
  }, [query, active, m]);
  return remote;
}

function placeholderFor(path: string, m: Catalog): string {
  if (path.startsWith("/calendar")) return m.mail.searchPlaceholderCalendar;
  if (path.startsWith("/contacts")) return m.mail.searchPlaceholderContacts;
  if (path.startsWith("/mail") || path === "/") return m.mail.searchPlaceholder;
  return m.mail.searchPlaceholderOther;
}

/** A suggestion's icon, title and detail line, as the box and the phone search show it. */
function SuggestionLabel({ item }: { item: SuggestionItem }) {
  return (
    <>
      {item.icon}
      <span className="min-w-0 flex-1">
        <span className="block truncate">{item.title}</span>
        {item.detail ? <span className="block truncate text-xs text-slate-500 dark:text-slate-400">{item.detail}</span> : null}
      </span>
    </>
  );
}

export const SEARCH_FIELD_ID = "qm-search";

/** The search box of the wide header. */
export function SearchBox({ path }: { path: string }) {
  const { m } = useTexts();
  const { query, setQuery, submitted, submit } = useSearch();
  const [open, setOpen] = useState(false);
  const [selected, setSelected] = useState(-1);
  const form = useRef<HTMLFormElement>(null);
  const field = useRef<HTMLInputElement>(null);
  const listId = useId();
  const contacts = isContactsPath(path);
  const remote = useRemoteSuggestions(query, open && !contacts);
  const commands = useMemo(() => searchCommands(m), [m]);
  const items = shownSuggestions(remote, commands, query, path);

  useEffect(() => setSelected(-1), [query]);
  useEffect(() => {
    if (!open) return;
    const press = (event: MouseEvent) => {
      if (form.current && !form.current.contains(event.target as Node)) setOpen(false);
    };
    document.addEventListener("mousedown", press);
    return () => document.removeEventListener("mousedown", press);
  }, [open]);

  const run = (item: SuggestionItem) => {
    setOpen(false);
    setSelected(-1);
    field.current?.blur();
    item.run();
  };

  const onKey = (event: React.KeyboardEvent<HTMLInputElement>) => {
    if (event.key === "ArrowDown") {
      event.preventDefault();
      setOpen(true);
      setSelected((s) => Math.min(s + 1, items.length - 1));
    } else if (event.key === "ArrowUp") {
      event.preventDefault();
      setSelected((s) => Math.max(s - 1, -1));
    } else if (event.key === "Escape") {
      setOpen(false);
      setSelected(-1);
    } else if (event.key === "Enter") {
      event.preventDefault();
      const item = open && selected >= 0 ? items[selected] : undefined;
      if (item) run(item);
      else {
        setOpen(false);
        if (!contacts) submit(query);
      }
    }
  };

  const clear = () => {
    setQuery("");
    if (isOnMailPath(path) && submitted !== "") submit("");
    field.current?.focus();
  };

  const expanded = open && items.length > 0;
  const optionId = (i: number) => `${listId}-o${i}`;
  let lastGroup: SuggestionGroup | null = null;
  return (
    <form ref={form} role="search" data-qm-search="" className="relative w-full max-w-xl" onSubmit={(e) => e.preventDefault()}>
      <Search aria-hidden className="pointer-events-none absolute top-1/2 left-3 size-4 -translate-y-1/2 text-slate-500" />
      <input
        ref={field}
        id={SEARCH_FIELD_ID}
        type="text"
        role="combobox"
        aria-label={m.search.label}
        aria-autocomplete="list"
        aria-expanded={expanded}
        aria-controls={listId}
        aria-activedescendant={expanded && selected >= 0 ? optionId(selected) : undefined}
        autoComplete="off"
        spellCheck={false}
        placeholder={placeholderFor(path, m)}
        value={query}
        onChange={(e) => {
          setQuery(e.target.value);
          setOpen(true);
        }}
        onFocus={() => setOpen(true)}
        onKeyDown={onKey}
        className="h-9 w-full rounded-md border border-slate-300 bg-slate-50 pr-16 pl-9 text-sm outline-none focus:border-blue-500 focus:bg-white dark:border-slate-700 dark:bg-slate-900 dark:focus:bg-slate-950"
      />
      {query !== "" ? (
        <button
          type="button"
          aria-label={m.search.clear}
          onClick={clear}
          className="absolute top-1/2 right-2 -translate-y-1/2 rounded p-1 text-slate-500 hover:bg-slate-200 dark:hover:bg-slate-800"
        >
          <X aria-hidden className="size-4" />
        </button>
      ) : (
        <kbd aria-hidden className="pointer-events-none absolute top-1/2 right-2 -translate-y-1/2 rounded border border-slate-300 px-1.5 text-xs text-slate-500 dark:border-slate-600 dark:text-slate-400">
          {m.nav.searchShortcut}
        </kbd>
      )}
      <ul
        id={listId}
        role="listbox"
        aria-label={m.search.label}
        hidden={!expanded}
        data-qm-suggestions=""
        className="absolute top-full right-0 left-0 z-40 mt-1 max-h-[70dvh] overflow-auto rounded-md bg-white py-1 text-sm shadow-lg ring-1 ring-slate-200 dark:bg-slate-900 dark:ring-slate-700"
      >
        {items.map((item, i) => {
          const head = item.group !== lastGroup ? m.search.groups[item.group] : null;
          lastGroup = item.group;
          return (
            <li key={item.key} role="presentation">
              {head ? (
                <div role="presentation" className="px-3 pt-2 pb-1 text-xs font-semibold tracking-wide text-slate-500 uppercase dark:text-slate-400">
                  {head}
                </div>
              ) : null}
              <div
                id={optionId(i)}
                role="option"
                aria-selected={i === selected}
                data-qm-suggestion={item.key}
                onMouseEnter={() => setSelected(i)}
                onMouseDown={(e) => {
                  e.preventDefault();
                  run(item);
                }}
                className={"flex cursor-pointer items-center gap-3 px-3 py-2 " + (i === selected ? "bg-blue-50 dark:bg-slate-800" : "")}
              >
                <SuggestionLabel item={item} />
              </div>
            </li>
          );
        })}
      </ul>
    </form>
  );
}

type Tab = "all" | "mails" | "people" | "files" | "events";
const TABS: Tab[] = ["all", "mails", "people", "files", "events"];

/** The full-screen search of narrow windows. */
export function MobileSearchDialog() {
  const { m } = useTexts();
  const { submitted, setQuery, submit } = useSearch();
  const [open, setOpen] = useState(false);
  const [text, setText] = useState("");
  const [tab, setTab] = useState<Tab>("all");
  const [people, setPeople] = useState<AddressSuggestion[]>([]);
  const [found, setFound] = useState<{ q: string; mails: MailHit[]; files: FileHit[]; events: EventHit[] }>({ q: "", mails: [], files: [], events: [] });
  const [recents, setRecents] = useState(() => ({ searches: recentSearches(), opened: recentOpened() }));

  useEffect(() => {
    const show = () => {
      setText(submitted);
      setTab("all");
      setRecents({ searches: recentSearches(), opened: recentOpened() });
      setOpen(true);
      addressSuggestions().then((list) => setPeople([...list].sort((a, b) => b.score - a.score)), () => setPeople([]));
    };
    return listen("qm:open-mobile-search", show);
  }, [submitted]);

  const q = text.trim();
  useEffect(() => {
    setFound({ q: "", mails: [], files: [], events: [] });
    if (!open || q.length < 2) return;
    let current = true;
    const many = tab !== "all";
    const timer = setTimeout(() => {
      const put = (patch: Partial<typeof found>) => current && setFound((f) => ({ ...f, ...patch, q }));
      lookupMails(q, many ? 25 : 5, m, true).then((mails) => put({ mails }), () => undefined);
      lookupFiles(q, many ? 25 : 4, m).then((files) => put({ files }), () => undefined);
      lookupEvents(q, many ? 20 : 4, m).then((events) => put({ events }), () => undefined);
    }, SUGGEST_DELAY_MS);
    return () => {
      current = false;
      clearTimeout(timer);
    };
  }, [q, tab, open, m]);

  const close = () => setOpen(false);
  const doSubmit = () => {
    addRecentSearch(q);
    setQuery(q);
    submit(q);
    close();
  };
  const many = tab !== "all";
  const matchedPeople = q.length >= 2 ? matchSuggestions(people, q, many ? 20 : 4) : [];
  const sections: { tab: Exclude<Tab, "all">; items: SuggestionItem[] }[] = [
    { tab: "mails", items: found.mails.map(mailItem) },
    { tab: "people", items: matchedPeople.map(personItem) },
    { tab: "files", items: found.files.map(fileItem) },
    { tab: "events", items: found.events.map(eventItem) },
  ];
  const shown = sections.filter((s) => tab === "all" || s.tab === tab);
  const none = q.length >= 2 && found.q === q && sections.every((s) => s.items.length === 0);

  const row = (item: SuggestionItem) => (
    <li key={item.key}>
      <button
        type="button"
        data-qm-suggestion={item.key}
        onClick={() => {
          close();
          item.run();
        }}
        className="flex w-full items-center gap-3 px-4 py-3 text-left"
      >
        <SuggestionLabel item={item} />
      </button>
    </li>
  );

  return (
    <Dialog open={open} onClose={close} title={m.search.mobile.title} wide="xl" bare mark="data-qm-mobile-search">
      <form
        role="search"
        className="flex items-center gap-2 px-4 py-2"
        onSubmit={(e) => {
          e.preventDefault();
          doSubmit();
        }}
      >
        <input
          type="search"
          aria-label={m.search.label}
          value={text}
          onChange={(e) => setText(e.target.value)}
          className="h-10 w-full rounded-md border border-slate-300 px-3 text-base dark:border-slate-700 dark:bg-slate-900"
        />
      </form>
      <div role="tablist" aria-label={m.search.label} className="flex gap-1 overflow-x-auto border-b border-slate-200 px-2 dark:border-slate-800">
        {TABS.map((t) => (
          <button
            key={t}
            type="button"
            role="tab"
            aria-selected={tab === t}
            onClick={() => setTab(t)}
            className={"shrink-0 px-3 py-2 text-sm " + (tab === t ? "border-b-2 border-blue-600 font-semibold" : "")}
          >
            {m.search.mobile.tabs[t]}
          </button>
        ))}
      </div>
      <div role="tabpanel" className="min-h-0 flex-1 overflow-auto">
        {q.length < 2 ? (
          <>
            {recents.searches.length > 0 ? (
              <section>
                <div className="flex items-center justify-between px-4 pt-3 text-xs font-semibold text-slate-500 uppercase dark:text-slate-400">
                  <h3>{m.search.mobile.recentSearches}</h3>
                  <button
                    type="button"
                    className="normal-case underline"
                    onClick={() => {
                      clearRecentSearches();
                      setRecents((r) => ({ ...r, searches: [] }));
                    }}
                  >
                    {m.search.mobile.clearRecent}
                  </button>
                </div>
                <ul>
                  {recents.searches.map((s) => (
                    <li key={s}>
                      <button type="button" className="flex w-full items-center gap-3 px-4 py-2 text-left" onClick={() => setText(s)}>
                        {icon(Search)}
                        {s}
                      </button>
                    </li>
                  ))}
                </ul>
              </section>
            ) : null}
            {recents.opened.length > 0 ? (
              <section>
                <h3 className="px-4 pt-3 text-xs font-semibold text-slate-500 uppercase dark:text-slate-400">{m.search.mobile.recentOpened}</h3>
                <ul>
                  {recents.opened.map((r) =>
                    row({ key: `r-${r.id}`, group: "mails", icon: icon(FileText), title: r.subject || m.common.noSubject, detail: r.from, run: () => openMail(r.id) }),
                  )}
                </ul>
              </section>
            ) : null}
          </>
        ) : none ? (
          <p className="p-6 text-center text-sm text-slate-600 dark:text-slate-300">{m.search.mobile.none}</p>
        ) : (
          shown.map((s) =>
            s.items.length === 0 ? null : (
              <section key={s.tab}>
                <div className="flex items-center justify-between px-4 pt-3 text-xs font-semibold text-slate-500 uppercase dark:text-slate-400">
                  <h3>{m.search.groups[s.tab]}</h3>
                  {tab === "all" ? (
                    <button type="button" className="normal-case underline" onClick={() => setTab(s.tab)}>
                      {m.search.mobile.showAll}
                    </button>
                  ) : null}
                </div>
                <ul>{s.items.map(row)}</ul>
              </section>
            ),
          )
        )}
      </div>
    </Dialog>
  );
}

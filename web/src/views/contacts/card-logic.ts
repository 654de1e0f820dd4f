// Contact cards (JSContact) read into what the contacts view shows and the
// editor's form, and the form written back. Writing an existing card changes
// the entries of its maps that the form shows and keeps the others, so a
// second postal address or a wedding day survive an edit.

import { webAddress } from "../../lib/api";
import { isPlainAddress } from "../compose/checks-logic";

export type Entry = Record<string, unknown>;
export type EntryMap = Record<string, Entry>;

export type Card = {
  id?: string;
  uid?: string;
  kind?: string;
  name?: { full?: string; components?: { kind?: string; value?: string }[]; isOrdered?: boolean } | null;
  organizations?: EntryMap | null;
  titles?: EntryMap | null;
  emails?: EntryMap | null;
  phones?: EntryMap | null;
  addresses?: EntryMap | null;
  links?: EntryMap | null;
  anniversaries?: EntryMap | null;
  notes?: EntryMap | null;
  members?: Record<string, boolean> | null;
  addressBookIds?: Record<string, boolean>;
  version?: string;
  [key: string]: unknown;
};

export const EMAIL_KINDS = ["work", "private", "other"] as const;
export const PHONE_KINDS = ["mobile", "work", "home", "fax", "other"] as const;
export type EmailKind = (typeof EMAIL_KINDS)[number];
export type PhoneKind = (typeof PHONE_KINDS)[number];

export type ContactForm = {
  given: string;
  surname: string;
  full: string;
  organization: string;
  department: string;
  jobTitle: string;
  emails: { kind: EmailKind; value: string }[];
  phones: { kind: PhoneKind; value: string }[];
  street: string;
  postcode: string;
  city: string;
  country: string;
  website: string;
  birthday: string;
  note: string;
};

export function emptyForm(): ContactForm {
  return {
    given: "",
    surname: "",
    full: "",
    organization: "",
    department: "",
    jobTitle: "",
    emails: [{ kind: "work", value: "" }],
    phones: [{ kind: "mobile", value: "" }],
    street: "",
    postcode: "",
    city: "",
    country: "",
    website: "",
    birthday: "",
    note: "",
  };
}

function text(value: unknown): string {
  return typeof value === "string" ? value : "";
}

function isEntry(value: unknown): value is Entry {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/** The entries of a map in their order, each with its key. */
function entries(map: unknown): [string, Entry][] {
  if (!isEntry(map)) return [];
  return Object.entries(map).filter((e): e is [string, Entry] => isEntry(e[1]));
}

function firstEntry(map: unknown): [string, Entry] | undefined {
  return entries(map)[0];
}

function flag(map: unknown, key: string): boolean {
  return isEntry(map) && map[key] === true;
}

function components(card: Card): { kind: string; value: string }[] {
  const list = card.name?.components;
  return Array.isArray(list) ? list.filter(isEntry).map((c) => ({ kind: text(c.kind), value: text(c.value) })) : [];
}

function component(card: Card, kind: string): string {
  return components(card).find((c) => c.kind === kind)?.value ?? "";
}

/** The e-mail addresses of a card in their order. */
export function cardAddresses(card: Card): string[] {
  const out: string[] = [];
  if (!isEntry(card.emails)) return out;
  for (const entry of Object.values(card.emails)) {
    const address = isEntry(entry) ? text(entry.address).trim() : "";
    if (address) out.push(address);
  }
  return out;
}

/** The name shown for a card; `noName` when it has neither name nor address. */
export function displayName(card: Card, noName: string): string {
  const full = text(card.name?.full).trim();
  if (full) return full;
  const joined = components(card)
    .filter((c) => c.kind !== "separator")
    .map((c) => c.value)
    .join(" ")
    .trim();
  if (joined) return joined;
  return cardAddresses(card)[0] ?? noName;
}

/** The key cards are sorted by: the surname, else the display name, lower-cased. */
export function sortKey(card: Card, noName: string): string {
  const surname = component(card, "surname").trim();
  return (surname || displayName(card, noName)).toLowerCase();
}

/** Sorts cards by their sort key in the locale's order (a new list). */
export function sortCards<T extends Card>(cards: readonly T[], locale: string, noName: string): T[] {
  const collator = new Intl.Collator(locale);
  return cards
    .map((card) => ({ card, key: sortKey(card, noName) }))
    .sort((a, b) => collator.compare(a.key, b.key))
    .map((e) => e.card);
}

/** The heading a card is listed under: its first letter upper-cased, "#" when that is no letter. */
export function letterHeading(card: Card, noName: string): string {
  const first = [...(sortKey(card, noName) || displayName(card, noName))][0] ?? "";
  return /^\p{L}$/u.test(first) ? first.toLocaleUpperCase() : "#";
}

export function emailKind(entry: Entry): EmailKind {
  if (flag(entry.contexts, "work")) return "work";
  if (flag(entry.contexts, "private")) return "private";
  return "other";
}

export function phoneKind(entry: Entry): PhoneKind {
  if (flag(entry.features, "fax")) return "fax";
  if (flag(entry.features, "mobile") || flag(entry.features, "cell")) return "mobile";
  if (flag(entry.contexts, "work")) return "work";
  if (flag(entry.contexts, "private")) return "home";
  return "other";
}

function pad(n: unknown, width: number): string {
  return String(n).padStart(width, "0");
}

/** A birthday as YYYY-MM-DD from its text, timestamp or partial date form; "" when unreadable. */
export function birthdayText(date: unknown): string {
  if (typeof date === "string") return /^\d{4}-\d{2}-\d{2}/.test(date) ? date.slice(0, 10) : "";
  if (!isEntry(date)) return "";
  if (typeof date.utc === "string") return date.utc.slice(0, 10);
  const { year, month, day } = date;
  if ([year, month, day].every((n) => typeof n === "number" && Number.isInteger(n) && n > 0)) {
    return `${pad(year, 4)}-${pad(month, 2)}-${pad(day, 2)}`;
  }
  return "";
}

function isBirthEntry(entry: Entry): boolean {
  return entry.kind === undefined || entry.kind === null || entry.kind === "birth";
}

function isPlainTitle(entry: Entry): boolean {
  return entry.kind === undefined || entry.kind === null || entry.kind === "title";
}

function addressComponent(entry: Entry, kinds: readonly string[]): string {
  const list = Array.isArray(entry.components) ? entry.components.filter(isEntry) : [];
  return list
    .filter((c) => kinds.includes(text(c.kind)))
    .map((c) => text(c.value).trim())
    .filter((v) => v !== "")
    .join(" ");
}

/** The first postal address as one line. */
export function addressText(card: Card): string {
  const first = firstEntry(card.addresses)?.[1];
  if (!first) return "";
  const full = text(first.full).trim();
  if (full) return full;
  const street = addressComponent(first, ["name", "number"]);
  const town = [addressComponent(first, ["postcode"]), addressComponent(first, ["locality"])].filter((p) => p).join(" ");
  return [street, town, addressComponent(first, ["country"])].filter((p) => p).join(", ");
}

/** The card's website as a link target: only http and https, since the card comes from outside. */
export function websiteHref(card: Card): string | undefined {
  return webAddress(text(firstEntry(card.links)?.[1].uri).trim());
}

/**
 * The street field of an address: its "name" and "number" components; an
 * address held only as one full text shows that text there, so an edit of
 * the card keeps it (as a component) instead of dropping it.
 */
function streetOf(address: Entry): string {
  const hasComponents = Array.isArray(address.components) && address.components.some((c) => isEntry(c) && text(c.value).trim() !== "");
  return hasComponents ? addressComponent(address, ["name", "number"]) : text(address.full).trim();
}

/** The editor's form for a card. */
export function formFromCard(card: Card): ContactForm {
  const org = firstEntry(card.organizations)?.[1];
  const units = org && Array.isArray(org.units) ? org.units.filter(isEntry) : [];
  const address = firstEntry(card.addresses)?.[1];
  const emails = entries(card.emails).map(([, e]) => ({ kind: emailKind(e), value: text(e.address) }));
  const phones = entries(card.phones).map(([, e]) => ({ kind: phoneKind(e), value: text(e.number) }));
  const birth = entries(card.anniversaries).find(([, e]) => isBirthEntry(e))?.[1];
  return {
    given: component(card, "given"),
    surname: component(card, "surname"),
    full: text(card.name?.full),
    organization: text(org?.name),
    department: text(units[0]?.name),
    jobTitle: text(entries(card.titles).find(([, e]) => isPlainTitle(e))?.[1].name),
    emails: emails.length ? emails : [{ kind: "work", value: "" }],
    phones: phones.length ? phones : [{ kind: "mobile", value: "" }],
    street: address ? streetOf(address) : "",
    postcode: address ? addressComponent(address, ["postcode"]) : "",
    city: address ? addressComponent(address, ["locality"]) : "",
    country: address ? addressComponent(address, ["country"]) : "",
    website: text(firstEntry(card.links)?.[1].uri),
    birthday: birthdayText(birth?.date),
    note: text(firstEntry(card.notes)?.[1].note),
  };
}

/**
 * Puts the form's entry in place of the shown one (the first entry, or the
 * first one `shown` accepts) and keeps all others; a null entry removes the
 * shown one. An empty map becomes null so that the member is removed.
 */
function mergeShown(
  existing: unknown,
  entry: Entry | null,
  key: string,
  shown: (e: Entry) => boolean = () => true,
): EntryMap | null {
  const list = entries(existing);
  const at = list.findIndex(([, e]) => shown(e));
  const out: EntryMap = {};
  if (at < 0) {
    for (const [k, e] of list) out[k] = e;
    if (entry) out[Object.prototype.hasOwnProperty.call(out, key) ? freeKey(out, key) : key] = entry;
  } else {
    list.forEach(([k, e], i) => {
      if (i !== at) out[k] = e;
      else if (entry) out[k] = entry;
    });
  }
  return Object.keys(out).length ? out : null;
}

function freeKey(map: EntryMap, key: string): string {
  let n = 2;
  while (Object.prototype.hasOwnProperty.call(map, `${key}-${n}`)) n++;
  return `${key}-${n}`;
}

function nonEmpty(value: string): string | null {
  const t = value.trim();
  return t ? t : null;
}

/** A link as written: a value without a scheme gets "https://" in front. */
export function linkUri(value: string): string {
  const t = value.trim();
  return /^[A-Za-z]+:/.test(t) ? t : `https://${t}`;
}

/** The birthday as a partial date, only when year, month and day are all non-zero numbers. */
export function birthdayDate(value: string): Entry | null {
  const m = /^(\d{1,4})-(\d{1,2})-(\d{1,2})$/.exec(value.trim());
  if (!m) return null;
  const [year, month, day] = m.slice(1).map(Number);
  if (!year || !month || !day) return null;
  return { "@type": "PartialDate", year, month, day };
}

const EMAIL_CONTEXTS: Record<EmailKind, Entry | undefined> = { work: { work: true }, private: { private: true }, other: undefined };

function phoneEntry(kind: PhoneKind, number: string): Entry {
  switch (kind) {
    case "mobile":
      return { number, features: { mobile: true } };
    case "work":
      return { number, features: { voice: true }, contexts: { work: true } };
    case "home":
      return { number, features: { voice: true }, contexts: { private: true } };
    case "fax":
      return { number, features: { fax: true } };
    default:
      return { number };
  }
}

/**
 * The form's list entries (all of which the form shows) written into the
 * stored map: an entry whose value the stored map holds keeps its key and its
 * other members (a label, a preference), new ones get the next free key of
 * `prefix` + number; stored entries the form no longer lists go. Null when
 * the list is empty.
 */
function keptEntries<K>(
  existing: unknown,
  list: readonly { kind: K; value: string }[],
  storedValue: (e: Entry) => string,
  formValue: (value: string) => string,
  write: (entry: { kind: K; value: string }, old: Entry | undefined) => Entry,
  prefix: string,
): EntryMap | null {
  const stored = entries(existing);
  const used = new Set<string>();
  const placed = list.map((entry) => {
    const match = stored.find(([k, e]) => !used.has(k) && storedValue(e) === formValue(entry.value));
    if (match) used.add(match[0]);
    return { entry, match };
  });
  const out: EntryMap = {};
  let n = 0;
  for (const { entry, match } of placed) {
    let key = match?.[0];
    if (!key) {
      do key = `${prefix}${++n}`;
      while (used.has(key) || Object.prototype.hasOwnProperty.call(out, key));
    }
    out[key] = write(entry, match?.[1]);
  }
  return Object.keys(out).length ? out : null;
}

/**
 * The members the form writes, every one of them (an empty one as null, so an
 * update removes it). With the stored card, its other map entries are kept.
 */
export function cardFromForm(form: ContactForm, stored: Card = {}): Card {
  const given = form.given.trim();
  const surname = form.surname.trim();
  const parts = [
    ...(given ? [{ kind: "given", value: given }] : []),
    ...(surname ? [{ kind: "surname", value: surname }] : []),
  ];
  const full = form.full.trim() || [given, surname].filter((p) => p).join(" ");
  const name = parts.length || full ? { components: parts, isOrdered: true, full } : null;

  const orgName = nonEmpty(form.organization);
  const department = nonEmpty(form.department);
  const storedOrg = firstEntry(stored.organizations)?.[1];
  const storedUnits = storedOrg && Array.isArray(storedOrg.units) ? storedOrg.units.slice(1) : [];
  const units = [...(department ? [{ name: department }] : []), ...storedUnits];
  let org: Entry | null = null;
  if (orgName || department) {
    org = { ...(storedOrg ?? {}), name: orgName ?? undefined, units: units.length ? units : undefined };
    for (const k of Object.keys(org)) if (org[k] === undefined) delete org[k];
  }

  const jobTitle = nonEmpty(form.jobTitle);
  const storedTitle = entries(stored.titles).find(([, e]) => isPlainTitle(e))?.[1];

  const emails = keptEntries(
    stored.emails,
    form.emails.map((entry) => ({ kind: entry.kind, value: entry.value.trim() })).filter((entry) => entry.value !== ""),
    (e) => text(e.address).trim().toLowerCase(),
    (value) => value.toLowerCase(),
    (entry, old) => {
      const out: Entry = { ...(old ?? {}), address: entry.value };
      const contexts = EMAIL_CONTEXTS[entry.kind];
      if (contexts) out.contexts = contexts;
      else delete out.contexts;
      return out;
    },
    "e",
  );
  const phones = keptEntries(
    stored.phones,
    form.phones.map((entry) => ({ kind: entry.kind, value: entry.value.trim() })).filter((entry) => entry.value !== ""),
    (e) => text(e.number).trim(),
    (value) => value,
    (entry, old) => {
      const out: Entry = { ...(old ?? {}) };
      delete out.features;
      delete out.contexts;
      return { ...out, ...phoneEntry(entry.kind, entry.value) };
    },
    "p",
  );

  const addressParts = (
    [
      ["name", form.street],
      ["postcode", form.postcode],
      ["locality", form.city],
      ["country", form.country],
    ] as const
  )
    .map(([kind, value]) => ({ kind, value: value.trim() }))
    .filter((c) => c.value !== "");
  const storedAddress = firstEntry(stored.addresses)?.[1];
  let address: Entry | null = null;
  if (addressParts.length) {
    // The shown line comes from the components now; a stored full text would hide them.
    const rest = { ...(storedAddress ?? {}) };
    delete rest.full;
    address = { ...rest, components: addressParts, isOrdered: true };
  }

  const website = nonEmpty(form.website);
  const storedLink = firstEntry(stored.links)?.[1];
  const note = nonEmpty(form.note);
  const storedNote = firstEntry(stored.notes)?.[1];
  const birthday = birthdayDate(form.birthday);

  return {
    name,
    organizations: mergeShown(stored.organizations, org, "o1"),
    titles: mergeShown(stored.titles, jobTitle ? { ...(storedTitle ?? {}), name: jobTitle, kind: "title" } : null, "t1", isPlainTitle),
    emails,
    phones,
    addresses: mergeShown(stored.addresses, address, "a1"),
    links: mergeShown(stored.links, website ? { ...(storedLink ?? {}), uri: linkUri(website) } : null, "l1"),
    anniversaries: mergeShown(stored.anniversaries, birthday ? { kind: "birth", date: birthday } : null, "b1", isBirthEntry),
    notes: mergeShown(stored.notes, note ? { ...(storedNote ?? {}), note } : null, "n1"),
  };
}

/** A new card of the address book: the form's members and the card's frame. */
export function newCard(form: ContactForm, bookId: string): Card {
  return { "@type": "Card", version: "1.0", addressBookIds: { [bookId]: true }, ...cardFromForm(form) };
}

/** A new group with its name and no members. */
export function newGroup(name: string, bookId: string): Card {
  return { "@type": "Card", version: "1.0", addressBookIds: { [bookId]: true }, kind: "group", name: { full: name.trim() }, members: {} };
}

export type SaveRefusal = { kind: "nameOrEmail" } | { kind: "invalidAddress"; address: string };

/** Why a form cannot be saved; null when it can. */
export function saveRefusal(form: ContactForm): SaveRefusal | null {
  const addresses = form.emails.map((e) => e.value.trim()).filter((a) => a !== "");
  if (!form.given.trim() && !form.surname.trim() && !form.full.trim() && addresses.length === 0) return { kind: "nameOrEmail" };
  const bad = addresses.find((a) => !isPlainAddress(a));
  return bad !== undefined ? { kind: "invalidAddress", address: bad } : null;
}

/** A member key of a patch: the uid escaped as a JSON Pointer segment. */
export function memberPath(uid: string): string {
  return `members/${uid.replace(/~/g, "~0").replace(/\//g, "~1")}`;
}

/** The patch that adds (true) or removes (null) one member of a group. */
export function memberPatch(uid: string, add: boolean): Entry {
  return { [memberPath(uid)]: add ? true : null };
}

/** The whole members map with the change, for a server that does not take the member patch. */
export function membersWith(group: Card, uid: string, add: boolean): Entry {
  const members: Record<string, boolean> = { ...(isEntry(group.members) ? (group.members as Record<string, boolean>) : {}) };
  if (add) members[uid] = true;
  else delete members[uid];
  return { members };
}

/** The uids of a group's members. */
export function memberUids(group: Card): string[] {
  return isEntry(group.members) ? Object.keys(group.members).filter((k) => group.members?.[k] === true) : [];
}

/** The groups a card belongs to. */
export function groupsOf(card: Card, cards: readonly Card[]): Card[] {
  const uid = card.uid;
  if (!uid) return [];
  return cards.filter((c) => c.kind === "group" && memberUids(c).includes(uid));
}

export function isGroup(card: Card): boolean {
  return card.kind === "group";
}

/** The website as shown: without "http://" or "https://". */
export function websiteText(uri: string): string {
  return uri.trim().replace(/^https?:\/\//i, "");
}

/** Writing mail to the addresses (the mail view opens a compose window). */
export function mailLink(addresses: readonly string[]): string {
  return `/mail?compose=${encodeURIComponent(addresses.join(","))}`;
}

/** A new calendar event with the person. */
export function eventLink(address: string, name?: string): string {
  return `/calendar?neu=1&mit=${encodeURIComponent(address)}${name ? `&name=${encodeURIComponent(name)}` : ""}`;
}

/** A call to the number: only digits and "+" are kept. */
export function callLink(number: string): string {
  return `tel:${number.replace(/[^0-9+]/g, "")}`;
}

/**
 * Whether a card matches the lower-cased search text: an individual card by
 * display name, organisation, department, addresses and phone numbers, a
 * group by its display name.
 */
export function cardMatches(card: Card, search: string, noName: string): boolean {
  const needle = search.trim().toLowerCase();
  if (!needle) return true;
  const name = displayName(card, noName);
  if (isGroup(card)) return name.toLowerCase().includes(needle);
  const form = formFromCard(card);
  const phones = entries(card.phones).map(([, e]) => text(e.number));
  return [name, form.organization, form.department, ...cardAddresses(card), ...phones].some((v) => v.toLowerCase().includes(needle));
}

/** Up to 6 cards that can join the group (individual, with a uid, not yet members) matching the text by name or first address. */
export function memberCandidates(group: Card, cards: readonly Card[], search: string, noName: string): Card[] {
  const needle = search.trim().toLowerCase();
  const members = new Set(memberUids(group));
  return cards
    .filter((c) => !isGroup(c) && c.uid && !members.has(c.uid))
    .filter((c) => !needle || displayName(c, noName).toLowerCase().includes(needle) || (cardAddresses(c)[0] ?? "").toLowerCase().includes(needle))
    .slice(0, 6);
}

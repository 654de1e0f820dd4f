// Texts of mail and calendar files opened in the mail view, in German,
// English and Dutch (same keys and placeholders).

import { useTexts } from "../../../lib/texts/provider";
import type { Language } from "../../../lib/texts/texts";
import { mailLanguage } from "../texts";

const de = {
  kept: "Die Mail liegt im Posteingang.",
  notKept: "Die Mail ließ sich nicht übernehmen.",
  linkQuestion: "Link öffnen?",
  linkText: "Der Link stammt aus einer Datei und ist nicht geprüft. Er führt zu: {url}",
  cancel: "Abbrechen",
  open: "Öffnen",
  noSubject: "(Kein Betreff)",
  unreadable: "Die Datei lässt sich nicht lesen.",
  entered: "Der Termin steht im Kalender.",
  notEntered: "Der Termin ließ sich nicht eintragen.",
  from: "Von",
  to: "An",
  cc: "Cc",
  date: "Datum",
  attachment: "Anhang",
  noComposer: "Das Postfach ist gerade nicht erreichbar.",
  keep: "In den Posteingang legen",
  enter: "In den Kalender eintragen",
};

export type OpenedTexts = typeof de;

const en: OpenedTexts = {
  kept: "The mail is in your inbox.",
  notKept: "The mail couldn't be added.",
  linkQuestion: "Open link?",
  linkText: "This link comes from a file and hasn't been checked. It leads to: {url}",
  cancel: "Cancel",
  open: "Open",
  noSubject: "(No subject)",
  unreadable: "The file can't be read.",
  entered: "The event is in your calendar.",
  notEntered: "The event couldn't be added.",
  from: "From",
  to: "To",
  cc: "Cc",
  date: "Date",
  attachment: "Attachment",
  noComposer: "The mailbox can't be reached right now.",
  keep: "Put in inbox",
  enter: "Add to calendar",
};

const nl: OpenedTexts = {
  kept: "De mail staat in uw inbox.",
  notKept: "De mail kon niet worden overgenomen.",
  linkQuestion: "Link openen?",
  linkText: "Deze link komt uit een bestand en is niet gecontroleerd. Hij leidt naar: {url}",
  cancel: "Annuleren",
  open: "Openen",
  noSubject: "(Geen onderwerp)",
  unreadable: "Het bestand kan niet worden gelezen.",
  entered: "De afspraak staat in uw agenda.",
  notEntered: "De afspraak kon niet worden toegevoegd.",
  from: "Van",
  to: "Aan",
  cc: "Cc",
  date: "Datum",
  attachment: "Bijlage",
  noComposer: "De mailbox is op dit moment niet bereikbaar.",
  keep: "In inbox zetten",
  enter: "In agenda zetten",
};

export const OPENED_TEXTS: Record<Language, OpenedTexts> = { de, en, nl };

/** The texts of opened files in the page's language, for components. */
export function useOpenedTexts(): OpenedTexts {
  return OPENED_TEXTS[useTexts().locale];
}

/** The texts of opened files in the page's language, outside components. */
export function openedTexts(): OpenedTexts {
  return OPENED_TEXTS[mailLanguage()];
}

// Texts of the contacts view, kept with its chunk so the first script stays
// small. The English and Dutch catalogs carry the same keys and placeholders.

import type { Language } from "../../lib/texts/texts";

const de = {
  noName: "(Ohne Namen)",
  invalidAddress: "Ungültige Adresse: {address}",
  saveFailed: "Das Speichern ist fehlgeschlagen. Bitte versuchen Sie es erneut.",
  emailKinds: { work: "Geschäftlich", private: "Privat", other: "Weitere" },
  phoneKinds: { mobile: "Mobil", work: "Geschäftlich", home: "Privat", fax: "Fax", other: "Weitere" },
  errors: {
    nameOrEmail: "Bitte Name oder E-Mail-Adresse angeben.",
    groupName: "Bitte einen Namen angeben.",
  },
  io: {
    importEmpty: "In dieser Datei wurden keine Kontakte gefunden.",
    importFailed: "Der Import ist fehlgeschlagen. Bitte versuchen Sie es erneut.",
    imported: "Kontakte importiert: {n}, schon vorhanden: {skipped}.",
    mergeFailed: "Das Zusammenführen ist fehlgeschlagen. Bitte versuchen Sie es erneut.",
    merged: "Kontakte zusammengeführt.",
    noDuplicates: "Keine doppelten Kontakte gefunden.",
    fileName: "Kontakte",
  },
};

export type ContactsTexts = typeof de;

const en: ContactsTexts = {
  noName: "(No name)",
  invalidAddress: "Invalid address: {address}",
  saveFailed: "Saving failed. Please try again.",
  emailKinds: { work: "Work", private: "Personal", other: "Other" },
  phoneKinds: { mobile: "Mobile", work: "Work", home: "Home", fax: "Fax", other: "Other" },
  errors: {
    nameOrEmail: "Please enter a name or an e-mail address.",
    groupName: "Please enter a name.",
  },
  io: {
    importEmpty: "No contacts were found in this file.",
    importFailed: "The import failed. Please try again.",
    imported: "Contacts imported: {n}, already present: {skipped}.",
    mergeFailed: "Merging failed. Please try again.",
    merged: "Contacts merged.",
    noDuplicates: "No duplicate contacts found.",
    fileName: "Contacts",
  },
};

const nl: ContactsTexts = {
  noName: "(Zonder naam)",
  invalidAddress: "Ongeldig adres: {address}",
  saveFailed: "Opslaan is mislukt. Probeer het opnieuw.",
  emailKinds: { work: "Zakelijk", private: "Privé", other: "Overig" },
  phoneKinds: { mobile: "Mobiel", work: "Zakelijk", home: "Privé", fax: "Fax", other: "Overig" },
  errors: {
    nameOrEmail: "Vul een naam of e-mailadres in.",
    groupName: "Vul een naam in.",
  },
  io: {
    importEmpty: "In dit bestand zijn geen contacten gevonden.",
    importFailed: "Het importeren is mislukt. Probeer het opnieuw.",
    imported: "Contacten geïmporteerd: {n}, al aanwezig: {skipped}.",
    mergeFailed: "Samenvoegen is mislukt. Probeer het opnieuw.",
    merged: "Contacten samengevoegd.",
    noDuplicates: "Geen dubbele contacten gevonden.",
    fileName: "Contacten",
  },
};

export const CONTACTS_TEXTS: Record<Language, ContactsTexts> = { de, en, nl };

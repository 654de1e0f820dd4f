// Texts of the secure files view, kept with its chunk. The English and Dutch
// catalogs carry the same keys and placeholders.

import { useTexts } from "../../lib/texts/provider";
import type { Language } from "../../lib/texts/texts";

const de = {
  title: "Dateien",
  intro: "Große Dateien sicher senden und empfangen. Der Empfänger bekommt einen Link.",
  send: "Datei senden",
  uploadLink: "Link zum Hochladen erstellen",
  request: "Unterlagen anfordern",
  loadFailed: "Die Übertragungen konnten nicht geladen werden.",
  failed: "Der Vorgang ist fehlgeschlagen. Bitte versuchen Sie es erneut.",
  requestDone: "Link zum Hochladen kopiert: {url}",
  transfers: "Übertragungen",
  noTransfers: "Keine Übertragungen",
  transfer: "Übertragung",
  files: { one: "{n} Datei", other: "{n} Dateien" },
  uploadLinkRecipients: "Link zum Hochladen",
  states: { revoked: "zurückgezogen", expired: "abgelaufen", active: "aktiv" },
  expires: "läuft ab am {date}",
  revoke: "Zurückziehen",
  revokeTitle: "Übertragung zurückziehen?",
  revokeText: "Der Link funktioniert danach nicht mehr.",
  revoked: "Zurückgezogen. Der Link ist gesperrt.",
  pools: "Pools",
  poolsHint: "Gemeinsame Ablagen für Dateien. Verwaltet werden sie im Portal.",
  people: { one: "{n} Person", other: "{n} Personen" },
};

export type FilesTexts = typeof de;

const en: FilesTexts = {
  title: "Files",
  intro: "Send and receive large files securely. The recipient gets a link.",
  send: "Send a file",
  uploadLink: "Create an upload link",
  request: "Request documents",
  loadFailed: "The transfers could not be loaded.",
  failed: "The operation failed. Please try again.",
  requestDone: "Upload link copied: {url}",
  transfers: "Transfers",
  noTransfers: "No transfers",
  transfer: "Transfer",
  files: { one: "{n} file", other: "{n} files" },
  uploadLinkRecipients: "Upload link",
  states: { revoked: "withdrawn", expired: "expired", active: "active" },
  expires: "expires on {date}",
  revoke: "Withdraw",
  revokeTitle: "Withdraw this transfer?",
  revokeText: "The link will stop working.",
  revoked: "Withdrawn. The link no longer works.",
  pools: "Pools",
  poolsHint: "Shared storage for files. They are managed in the portal.",
  people: { one: "{n} person", other: "{n} people" },
};

const nl: FilesTexts = {
  title: "Bestanden",
  intro: "Grote bestanden veilig verzenden en ontvangen. De ontvanger krijgt een link.",
  send: "Bestand verzenden",
  uploadLink: "Uploadlink maken",
  request: "Documenten opvragen",
  loadFailed: "De overdrachten konden niet worden geladen.",
  failed: "De bewerking is mislukt. Probeer het opnieuw.",
  requestDone: "Uploadlink gekopieerd: {url}",
  transfers: "Overdrachten",
  noTransfers: "Geen overdrachten",
  transfer: "Overdracht",
  files: { one: "{n} bestand", other: "{n} bestanden" },
  uploadLinkRecipients: "Uploadlink",
  states: { revoked: "ingetrokken", expired: "verlopen", active: "actief" },
  expires: "verloopt op {date}",
  revoke: "Intrekken",
  revokeTitle: "Overdracht intrekken?",
  revokeText: "De link werkt daarna niet meer.",
  revoked: "Ingetrokken. De link is geblokkeerd.",
  pools: "Pools",
  poolsHint: "Gedeelde opslag voor bestanden. Ze worden beheerd in het portaal.",
  people: { one: "{n} persoon", other: "{n} personen" },
};

export const FILES_TEXTS: Record<Language, FilesTexts> = { de, en, nl };

/** The secure files view's texts in the page's language. */
export function useFilesTexts(): FilesTexts {
  return FILES_TEXTS[useTexts().locale];
}

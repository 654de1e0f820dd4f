// Texts of the administration view, kept with its chunk. The English and
// Dutch catalogs carry the same keys and placeholders.

import { useTexts } from "../../lib/texts/provider";
import type { Language } from "../../lib/texts/texts";

const de = {
  title: "Admin",
  hint: "Anfragen und die wichtigsten Vorgaben für die App. Alles Weitere bleibt im Portal.",
  failed: "Der Vorgang ist fehlgeschlagen. Bitte versuchen Sie es erneut.",
  notAdmin: "Dieser Bereich steht nur Administratoren Ihrer Firma offen.",
  requests: "Offene Anfragen",
  requestLine: "{who} bittet um Freigabe einer zurückgehaltenen Mail",
  checkInPortal: "Im Portal prüfen",
  noRequests: "Keine offenen Anfragen",
  noRequestsHint: "Neue Anfragen erscheinen hier.",
  devices: "Geräte mit der App",
  noAddress: "Adresse folgt bei der nächsten Nutzung",
  otherPlatform: "Gerät",
  waiting: "Wartet auf Freigabe",
  approve: "Freigeben",
  block: "Sperren",
  blockTitle: "Gerät von {email} sperren?",
  blockNamedTitle: "Gerät „{name}“ sperren?",
  blockThisTitle: "Dieses Gerät sperren?",
  blockText: "Die Anmeldung endet sofort, gespeicherte Mails und Schlüssel werden beim nächsten Kontakt vom Gerät gelöscht.",
  noDevices: "Keine Geräte angemeldet.",
  policy: "Vorgaben für die App",
  deviceApproval: "Neue Geräte erst nach Freigabe zulassen",
  keyIssue: "Sealpost-Zertifikate an Geräte ausgeben",
  keyIssueHint: "Dafür ist die Anmeldung mit zweitem Faktor nötig.",
  deviceDecrypt: "Mails erst auf dem Gerät entschlüsseln",
  deviceDecryptTitle: "Mails erst auf dem Gerät entschlüsseln?",
  deviceDecryptText:
    "Mails an Nutzer der App bleiben dann bis auf das Gerät verschlüsselt. Der Server kann sie nicht mehr lesen, etwa für die Suche oder die Prüfung auf Schadsoftware.",
  switchOn: "Einschalten",
  scanEncrypted: "Verschlüsselte Mails trotzdem prüfen",
  privateAccounts: "Private Konten in der App",
  crashReports: "Absturzberichte zulassen",
  updates: "Updates",
  stable: "Stabil",
  early: "Vorabversion",
  portal: "Alles Weitere im Portal",
};

export type AdminTexts = typeof de;

const en: AdminTexts = {
  title: "Admin",
  hint: "Requests and the key policies for the app. Everything else stays in the portal.",
  failed: "The operation failed. Please try again.",
  notAdmin: "This area is only open to your company's administrators.",
  requests: "Open requests",
  requestLine: "{who} is asking for a held email to be released",
  checkInPortal: "Review in portal",
  noRequests: "No open requests",
  noRequestsHint: "New requests will appear here.",
  devices: "Devices with the app",
  noAddress: "Address will appear the next time it is used",
  otherPlatform: "Device",
  waiting: "Awaiting approval",
  approve: "Approve",
  block: "Block",
  blockTitle: "Block {email}'s device?",
  blockNamedTitle: "Block the device “{name}”?",
  blockThisTitle: "Block this device?",
  blockText: "Its sign-in ends at once; stored emails and keys are deleted from the device the next time it connects.",
  noDevices: "No devices signed in.",
  policy: "Policies for the app",
  deviceApproval: "Allow new devices only after approval",
  keyIssue: "Issue Sealpost certificates to devices",
  keyIssueHint: "This requires two-factor sign-in.",
  deviceDecrypt: "Decrypt emails only on the device",
  deviceDecryptTitle: "Decrypt emails only on the device?",
  deviceDecryptText:
    "Emails to users of the app then stay encrypted all the way to the device. The server can no longer read them, for example to search them or check them for malware.",
  switchOn: "Turn on",
  scanEncrypted: "Still check encrypted emails",
  privateAccounts: "Private accounts in the app",
  crashReports: "Allow crash reports",
  updates: "Updates",
  stable: "Stable",
  early: "Pre-release",
  portal: "Everything else in the portal",
};

const nl: AdminTexts = {
  title: "Beheer",
  hint: "Verzoeken en de belangrijkste regels voor de app. Al het andere blijft in het portaal.",
  failed: "De bewerking is mislukt. Probeer het opnieuw.",
  notAdmin: "Dit onderdeel is alleen toegankelijk voor beheerders van uw bedrijf.",
  requests: "Openstaande verzoeken",
  requestLine: "{who} vraagt om vrijgave van een tegengehouden e-mail",
  checkInPortal: "Controleren in portaal",
  noRequests: "Geen openstaande verzoeken",
  noRequestsHint: "Nieuwe verzoeken verschijnen hier.",
  devices: "Apparaten met de app",
  noAddress: "Adres volgt bij het volgende gebruik",
  otherPlatform: "Apparaat",
  waiting: "Wacht op vrijgave",
  approve: "Vrijgeven",
  block: "Blokkeren",
  blockTitle: "Apparaat van {email} blokkeren?",
  blockNamedTitle: "Apparaat ‘{name}’ blokkeren?",
  blockThisTitle: "Dit apparaat blokkeren?",
  blockText: "De aanmelding stopt direct; opgeslagen e-mails en sleutels worden bij het volgende contact van het apparaat verwijderd.",
  noDevices: "Geen apparaten aangemeld.",
  policy: "Regels voor de app",
  deviceApproval: "Nieuwe apparaten pas na vrijgave toelaten",
  keyIssue: "Sealpost-certificaten aan apparaten uitgeven",
  keyIssueHint: "Hiervoor is aanmelden met een tweede factor nodig.",
  deviceDecrypt: "E-mails pas op het apparaat ontsleutelen",
  deviceDecryptTitle: "E-mails pas op het apparaat ontsleutelen?",
  deviceDecryptText:
    "E-mails aan gebruikers van de app blijven dan versleuteld tot op het apparaat. De server kan ze niet meer lezen, bijvoorbeeld om te zoeken of om op malware te controleren.",
  switchOn: "Inschakelen",
  scanEncrypted: "Versleutelde e-mails toch controleren",
  privateAccounts: "Privéaccounts in de app",
  crashReports: "Crashrapporten toestaan",
  updates: "Updates",
  stable: "Stabiel",
  early: "Voorversie",
  portal: "Al het andere in het portaal",
};

export const ADMIN_TEXTS: Record<Language, AdminTexts> = { de, en, nl };

/** The administration view's texts in the page's language. */
export function useAdminTexts(): AdminTexts {
  return ADMIN_TEXTS[useTexts().locale];
}

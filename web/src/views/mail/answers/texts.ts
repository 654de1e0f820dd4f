// Texts of read receipts and meeting invitations in the mail view, in German,
// English and Dutch (same keys and placeholders). The answers sent to others
// are written in the page's language too.

import { useTexts } from "../../../lib/texts/provider";
import type { Language } from "../../../lib/texts/texts";
import { mailLanguage } from "../texts";

const de = {
  unreadable: "Die Einladung konnte nicht gelesen werden.",
  noTitle: "(Ohne Titel)",
  mismatch: "Der Absender passt nicht zum Gast. Nicht im Kalender eingetragen.",
  takenOver: "Im Kalender übernommen",
  removed: "Aus dem Kalender entfernt",
  notRemoved: "Das Löschen ist fehlgeschlagen. Bitte versuchen Sie es erneut.",
  answerFailed: "Die Antwort konnte nicht gesendet werden.",
  answerSent: { accepted: "Zusage gesendet", tentative: "Antwort gesendet", declined: "Absage gesendet" },
  heads: { cancelled: "Termin abgesagt", reply: "Antwort auf Einladung", updated: "Aktualisierte Einladung", invitation: "Einladung" },
  status: { accepted: "Zugesagt", tentative: "Mit Vorbehalt", declined: "Abgesagt" },
  statusLine: "Antwort: {status}",
  noAnswer: "Keine Antwort",
  organizer: "Organisator: {name}",
  said: { accepted: "zugesagt", tentative: "mit Vorbehalt zugesagt", declined: "abgesagt" },
  repliedFor: "{name} hat für {date} {said}. Nicht im Kalender eingetragen.",
  replied: "{name} hat {said}.",
  stillInCalendar: "In Ihrem Kalender steht noch: {when}",
  takeOver: "Änderung übernehmen",
  accept: "Annehmen",
  tentative: "Mit Vorbehalt",
  decline: "Ablehnen",
  remove: "Aus dem Kalender entfernen",
  timeRange: "{from} bis {to}",
  reply: {
    subject: { accepted: "Zugesagt", tentative: "Mit Vorbehalt", declined: "Abgesagt" },
    said: { accepted: "angenommen", tentative: "mit Vorbehalt angenommen", declined: "abgelehnt" },
    text: "{name} hat die Einladung zu „{title}“ {said}.",
  },
  receipt: {
    sent: "Lesebestätigung gesendet",
    failed: "Die Lesebestätigung konnte nicht gesendet werden.",
    yourMessage: "Ihre Nachricht",
    to: "  An: {to}",
    subject: "  Betreff: {subject}",
    sentAt: "  Gesendet: {date}",
    readAt: "wurde am {date} gelesen.",
    mailSubject: "Gelesen: {subject}",
    noSubject: "(Kein Betreff)",
    unknown: "Unbekannt",
    asks: "{name} bittet um eine Lesebestätigung.",
    send: "Bestätigung senden",
    dontSend: "Nicht senden",
  },
};

export type AnswerTexts = typeof de;

const en: AnswerTexts = {
  unreadable: "The invitation couldn't be read.",
  noTitle: "(No title)",
  mismatch: "The sender doesn't match the guest. Not entered in the calendar.",
  takenOver: "Updated in the calendar",
  removed: "Removed from the calendar",
  notRemoved: "Deleting didn't work. Please try again.",
  answerFailed: "The reply couldn't be sent.",
  answerSent: { accepted: "Acceptance sent", tentative: "Reply sent", declined: "Decline sent" },
  heads: { cancelled: "Event cancelled", reply: "Reply to invitation", updated: "Updated invitation", invitation: "Invitation" },
  status: { accepted: "Accepted", tentative: "Tentative", declined: "Declined" },
  statusLine: "Reply: {status}",
  noAnswer: "No reply",
  organizer: "Organiser: {name}",
  said: { accepted: "accepted", tentative: "tentatively accepted", declined: "declined" },
  repliedFor: "{name} has {said} for {date}. Not entered in the calendar.",
  replied: "{name} has {said}.",
  stillInCalendar: "Your calendar still shows: {when}",
  takeOver: "Apply change",
  accept: "Accept",
  tentative: "Tentative",
  decline: "Decline",
  remove: "Remove from calendar",
  timeRange: "{from} to {to}",
  reply: {
    subject: { accepted: "Accepted", tentative: "Tentative", declined: "Declined" },
    said: { accepted: "accepted", tentative: "tentatively accepted", declined: "declined" },
    text: "{name} has {said} the invitation to “{title}”.",
  },
  receipt: {
    sent: "Read receipt sent",
    failed: "The read receipt couldn't be sent.",
    yourMessage: "Your message",
    to: "  To: {to}",
    subject: "  Subject: {subject}",
    sentAt: "  Sent: {date}",
    readAt: "was read on {date}.",
    mailSubject: "Read: {subject}",
    noSubject: "(No subject)",
    unknown: "Unknown",
    asks: "{name} is asking for a read receipt.",
    send: "Send receipt",
    dontSend: "Don't send",
  },
};

const nl: AnswerTexts = {
  unreadable: "De uitnodiging kon niet worden gelezen.",
  noTitle: "(Zonder titel)",
  mismatch: "De afzender past niet bij de gast. Niet in de agenda gezet.",
  takenOver: "In de agenda bijgewerkt",
  removed: "Uit de agenda verwijderd",
  notRemoved: "Het verwijderen is mislukt. Probeer het opnieuw.",
  answerFailed: "Het antwoord kon niet worden verzonden.",
  answerSent: { accepted: "Acceptatie verzonden", tentative: "Antwoord verzonden", declined: "Afwijzing verzonden" },
  heads: { cancelled: "Afspraak geannuleerd", reply: "Antwoord op uitnodiging", updated: "Bijgewerkte uitnodiging", invitation: "Uitnodiging" },
  status: { accepted: "Geaccepteerd", tentative: "Onder voorbehoud", declined: "Afgewezen" },
  statusLine: "Antwoord: {status}",
  noAnswer: "Geen antwoord",
  organizer: "Organisator: {name}",
  said: { accepted: "geaccepteerd", tentative: "onder voorbehoud geaccepteerd", declined: "afgewezen" },
  repliedFor: "{name} heeft voor {date} {said}. Niet in de agenda gezet.",
  replied: "{name} heeft {said}.",
  stillInCalendar: "In uw agenda staat nog: {when}",
  takeOver: "Wijziging overnemen",
  accept: "Accepteren",
  tentative: "Onder voorbehoud",
  decline: "Afwijzen",
  remove: "Uit de agenda verwijderen",
  timeRange: "{from} tot {to}",
  reply: {
    subject: { accepted: "Geaccepteerd", tentative: "Onder voorbehoud", declined: "Afgewezen" },
    said: { accepted: "geaccepteerd", tentative: "onder voorbehoud geaccepteerd", declined: "afgewezen" },
    text: "{name} heeft de uitnodiging voor ‘{title}’ {said}.",
  },
  receipt: {
    sent: "Leesbevestiging verzonden",
    failed: "De leesbevestiging kon niet worden verzonden.",
    yourMessage: "Uw bericht",
    to: "  Aan: {to}",
    subject: "  Onderwerp: {subject}",
    sentAt: "  Verzonden: {date}",
    readAt: "is gelezen op {date}.",
    mailSubject: "Gelezen: {subject}",
    noSubject: "(Geen onderwerp)",
    unknown: "Onbekend",
    asks: "{name} vraagt om een leesbevestiging.",
    send: "Bevestiging verzenden",
    dontSend: "Niet verzenden",
  },
};

export const ANSWER_TEXTS: Record<Language, AnswerTexts> = { de, en, nl };

/** The texts of receipts and invitations in the page's language, for components. */
export function useAnswerTexts(): AnswerTexts {
  return ANSWER_TEXTS[useTexts().locale];
}

/** The texts of receipts and invitations in the page's language, outside components. */
export function answerTexts(): AnswerTexts {
  return ANSWER_TEXTS[mailLanguage()];
}

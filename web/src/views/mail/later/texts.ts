// Texts of snoozing, follow-ups and scheduled sends in the mail view, in
// German, English and Dutch (same keys and placeholders).

import { useTexts } from "../../../lib/texts/provider";
import type { Language } from "../../../lib/texts/texts";
import { mailLanguage } from "../texts";

const de = {
  snoozeFailed: "Das Zurückstellen ist fehlgeschlagen. Bitte versuchen Sie es erneut.",
  reminderSubject: "Erinnerung: {subject}",
  noSubject: "(Kein Betreff)",
  snoozedUntil: "Zurückgestellt bis {when}",
  snoozed: "Zurückgestellt",
  bringBack: "Jetzt zurückholen",
  noReply: "Auf diese Mail hat noch niemand geantwortet.",
  askAgain: "Nachfragen",
  done: "Erledigt",
  scheduled: "Diese Mail ist geplant und wird am {when} gesendet.",
  dontSend: "Nicht senden",
  tooSoon: "Dieser Zeitpunkt liegt zu nah oder in der Vergangenheit.",
  snooze: "Zurückstellen",
  cancel: "Abbrechen",
  date: "Datum",
  time: "Uhrzeit",
  comesBack: "Kommt am {when} zurück.",
  backInInbox: "Mail liegt wieder im Posteingang.",
  alreadyOnItsWay: "Die Mail ist bereits unterwegs.",
  notSent: "Nicht gesendet. Die Mail liegt wieder in den Entwürfen.",
  followOn: "Sie werden erinnert, wenn in 3 Tagen keine Antwort da ist.",
};

export type LaterTexts = typeof de;

const en: LaterTexts = {
  snoozeFailed: "Snoozing didn't work. Please try again.",
  reminderSubject: "Reminder: {subject}",
  noSubject: "(No subject)",
  snoozedUntil: "Snoozed until {when}",
  snoozed: "Snoozed",
  bringBack: "Bring back now",
  noReply: "Nobody has replied to this mail yet.",
  askAgain: "Follow up",
  done: "Done",
  scheduled: "This mail is scheduled and will be sent on {when}.",
  dontSend: "Don't send",
  tooSoon: "This time is too soon or in the past.",
  snooze: "Snooze",
  cancel: "Cancel",
  date: "Date",
  time: "Time",
  comesBack: "Comes back on {when}.",
  backInInbox: "The mail is back in your inbox.",
  alreadyOnItsWay: "The mail is already on its way.",
  notSent: "Not sent. The mail is back in your drafts.",
  followOn: "You'll be reminded if there's no reply within 3 days.",
};

const nl: LaterTexts = {
  snoozeFailed: "Het uitstellen is mislukt. Probeer het opnieuw.",
  reminderSubject: "Herinnering: {subject}",
  noSubject: "(Geen onderwerp)",
  snoozedUntil: "Uitgesteld tot {when}",
  snoozed: "Uitgesteld",
  bringBack: "Nu terughalen",
  noReply: "Niemand heeft nog op deze mail geantwoord.",
  askAgain: "Navragen",
  done: "Afgehandeld",
  scheduled: "Deze mail is ingepland en wordt verzonden op {when}.",
  dontSend: "Niet verzenden",
  tooSoon: "Dit tijdstip is te dichtbij of ligt in het verleden.",
  snooze: "Uitstellen",
  cancel: "Annuleren",
  date: "Datum",
  time: "Tijd",
  comesBack: "Komt terug op {when}.",
  backInInbox: "De mail staat weer in uw inbox.",
  alreadyOnItsWay: "De mail is al onderweg.",
  notSent: "Niet verzonden. De mail staat weer bij uw concepten.",
  followOn: "U krijgt een herinnering als er binnen 3 dagen geen antwoord is.",
};

export const LATER_TEXTS: Record<Language, LaterTexts> = { de, en, nl };

/** The texts of snoozing and follow-ups in the page's language, for components. */
export function useLaterTexts(): LaterTexts {
  return LATER_TEXTS[useTexts().locale];
}

/** The texts of snoozing and follow-ups in the page's language, outside components. */
export function laterTexts(): LaterTexts {
  return LATER_TEXTS[mailLanguage()];
}

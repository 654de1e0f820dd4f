// Texts of the calendar, kept with its modules so the first script stays
// small. The English and Dutch catalogs carry the same keys and placeholders.

import { LOCALE_TAGS, LANGUAGES, textLocale, type Language } from "../../lib/texts/texts";

const de = {
  defaultCalendar: "Kalender",
  loadFailed: "Der Kalender konnte nicht geladen werden.",
  weekNumber: "KW {n}",
  allDay: "Ganztägig",
  reminderToast: "Erinnerung: {title}, {time}",
  notificationsTitle: "Erinnerungen",
  workplace: {
    office: "Büro",
    home: "Homeoffice",
    change: "Arbeitsort ändern",
    failed: "Der Arbeitsort konnte nicht gespeichert werden.",
  },
  holidays: {
    newYear: "Neujahr",
    epiphany: "Heilige Drei Könige",
    womensDay: "Internationaler Frauentag",
    goodFriday: "Karfreitag",
    easterSunday: "Ostersonntag",
    easterMonday: "Ostermontag",
    labourDay: "Tag der Arbeit",
    ascension: "Christi Himmelfahrt",
    whitSunday: "Pfingstsonntag",
    whitMonday: "Pfingstmontag",
    corpusChristi: "Fronleichnam",
    assumption: "Mariä Himmelfahrt",
    childrensDay: "Weltkindertag",
    germanUnity: "Tag der Deutschen Einheit",
    reformation: "Reformationstag",
    allSaints: "Allerheiligen",
    repentance: "Buß- und Bettag",
    christmasDay: "1. Weihnachtstag",
    boxingDay: "2. Weihnachtstag",
  },
};

export type CalendarTexts = typeof de;

const en: CalendarTexts = {
  defaultCalendar: "Calendar",
  loadFailed: "The calendar could not be loaded.",
  weekNumber: "CW {n}",
  allDay: "All day",
  reminderToast: "Reminder: {title}, {time}",
  notificationsTitle: "Reminders",
  workplace: {
    office: "Office",
    home: "Home office",
    change: "Change workplace",
    failed: "The workplace could not be saved.",
  },
  holidays: {
    newYear: "New Year's Day",
    epiphany: "Epiphany",
    womensDay: "International Women's Day",
    goodFriday: "Good Friday",
    easterSunday: "Easter Sunday",
    easterMonday: "Easter Monday",
    labourDay: "Labour Day",
    ascension: "Ascension Day",
    whitSunday: "Whit Sunday",
    whitMonday: "Whit Monday",
    corpusChristi: "Corpus Christi",
    assumption: "Assumption Day",
    childrensDay: "World Children's Day",
    germanUnity: "Day of German Unity",
    reformation: "Reformation Day",
    allSaints: "All Saints' Day",
    repentance: "Day of Repentance and Prayer",
    christmasDay: "Christmas Day",
    boxingDay: "Boxing Day",
  },
};

const nl: CalendarTexts = {
  defaultCalendar: "Agenda",
  loadFailed: "De agenda kon niet worden geladen.",
  weekNumber: "Wk {n}",
  allDay: "Hele dag",
  reminderToast: "Herinnering: {title}, {time}",
  notificationsTitle: "Herinneringen",
  workplace: {
    office: "Kantoor",
    home: "Thuiswerk",
    change: "Werkplek wijzigen",
    failed: "De werkplek kon niet worden opgeslagen.",
  },
  holidays: {
    newYear: "Nieuwjaarsdag",
    epiphany: "Driekoningen",
    womensDay: "Internationale Vrouwendag",
    goodFriday: "Goede Vrijdag",
    easterSunday: "Eerste Paasdag",
    easterMonday: "Tweede Paasdag",
    labourDay: "Dag van de Arbeid",
    ascension: "Hemelvaartsdag",
    whitSunday: "Eerste Pinksterdag",
    whitMonday: "Tweede Pinksterdag",
    corpusChristi: "Sacramentsdag",
    assumption: "Maria-Tenhemelopneming",
    childrensDay: "Wereldkinderdag",
    germanUnity: "Dag van de Duitse Eenheid",
    reformation: "Hervormingsdag",
    allSaints: "Allerheiligen",
    repentance: "Boete- en Biddag",
    christmasDay: "Eerste Kerstdag",
    boxingDay: "Tweede Kerstdag",
  },
};

export const CALENDAR_TEXTS: Record<Language, CalendarTexts> = { de, en, nl };

/** The calendar texts in the page's language. */
export function calendarTexts(): CalendarTexts {
  return CALENDAR_TEXTS[LANGUAGES.find((l) => LOCALE_TAGS[l] === textLocale) ?? "de"];
}

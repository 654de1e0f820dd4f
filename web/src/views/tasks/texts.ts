// Texts of the tasks view, kept with its chunk so the first script stays
// small. The English and Dutch catalogs carry the same keys and placeholders.

import type { Language } from "../../lib/texts/texts";

const de = {
  due: { today: "Heute", tomorrow: "Morgen", yesterday: "Gestern" },
  groups: {
    picked: "Für heute vorgemerkt",
    overdue: "Überfällig",
    today: "Heute",
    upcoming: "Demnächst",
    noDue: "Ohne Fälligkeit",
    done: "Erledigt",
  },
  priorities: { high: "Hoch", normal: "Normal", low: "Niedrig" },
  errors: { titleRequired: "Bitte einen Titel angeben." },
  saveFailed: "Das Speichern ist fehlgeschlagen. Bitte versuchen Sie es erneut.",
};

export type TasksTexts = typeof de;

const en: TasksTexts = {
  due: { today: "Today", tomorrow: "Tomorrow", yesterday: "Yesterday" },
  groups: {
    picked: "Picked for today",
    overdue: "Overdue",
    today: "Today",
    upcoming: "Upcoming",
    noDue: "No due date",
    done: "Done",
  },
  priorities: { high: "High", normal: "Normal", low: "Low" },
  errors: { titleRequired: "Please enter a title." },
  saveFailed: "Saving failed. Please try again.",
};

const nl: TasksTexts = {
  due: { today: "Vandaag", tomorrow: "Morgen", yesterday: "Gisteren" },
  groups: {
    picked: "Voor vandaag gekozen",
    overdue: "Achterstallig",
    today: "Vandaag",
    upcoming: "Binnenkort",
    noDue: "Zonder vervaldatum",
    done: "Voltooid",
  },
  priorities: { high: "Hoog", normal: "Normaal", low: "Laag" },
  errors: { titleRequired: "Vul een titel in." },
  saveFailed: "Opslaan is mislukt. Probeer het opnieuw.",
};

export const TASKS_TEXTS: Record<Language, TasksTexts> = { de, en, nl };

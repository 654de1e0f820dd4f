// Texts of the team inbox panel and of votes, in German, English and Dutch
// (same keys and placeholders).

import { useTexts } from "../../../lib/texts/provider";
import type { Language } from "../../../lib/texts/texts";
import { mailLanguage } from "../texts";

const de = {
  failed: "Der Vorgang ist fehlgeschlagen. Bitte versuchen Sie es erneut.",
  unassigned: "Nicht zugewiesen",
  assignedTo: "Zugewiesen an {name}",
  you: "Sie",
  done: "Erledigt",
  noteSubject: "Team-Notiz",
  panel: "Team-Posteingang",
  assignToMe: "Mir zuweisen",
  reopen: "Wieder öffnen",
  typing: "{names} antwortet gerade.",
  note: "Notiz für das Team, geht nicht an den Absender",
  addNote: "Notieren",
  vote: {
    defaults: ["Ja", "Nein", "Vielleicht"],
    failed: "Die Stimme konnte nicht gesendet werden.",
    question: "Abstimmung: {options}. Bitte antworten Sie mit einer dieser Möglichkeiten.",
    sent: "Ihre Stimme „{option}“ wurde gesendet.",
    tally: "Auswertung der Abstimmung",
    mine: "Ihre Stimme: {option}",
    label: "Abstimmung",
    options: "Möglichkeiten",
    optionsHint: "Möglichkeiten, durch Komma getrennt.",
  },
};

export type TeamTexts = typeof de;

const en: TeamTexts = {
  failed: "That didn't work. Please try again.",
  unassigned: "Not assigned",
  assignedTo: "Assigned to {name}",
  you: "you",
  done: "Done",
  noteSubject: "Team note",
  panel: "Team inbox",
  assignToMe: "Assign to me",
  reopen: "Reopen",
  typing: "{names} is replying right now.",
  note: "Note for the team, not sent to the sender",
  addNote: "Add note",
  vote: {
    defaults: ["Yes", "No", "Maybe"],
    failed: "The vote couldn't be sent.",
    question: "Vote: {options}. Please reply with one of these options.",
    sent: "Your vote “{option}” has been sent.",
    tally: "Vote results",
    mine: "Your vote: {option}",
    label: "Vote",
    options: "Options",
    optionsHint: "Options, separated by commas.",
  },
};

const nl: TeamTexts = {
  failed: "Dat is niet gelukt. Probeer het opnieuw.",
  unassigned: "Niet toegewezen",
  assignedTo: "Toegewezen aan {name}",
  you: "u",
  done: "Afgehandeld",
  noteSubject: "Teamnotitie",
  panel: "Team-inbox",
  assignToMe: "Aan mij toewijzen",
  reopen: "Heropenen",
  typing: "{names} is nu aan het antwoorden.",
  note: "Notitie voor het team, gaat niet naar de afzender",
  addNote: "Noteren",
  vote: {
    defaults: ["Ja", "Nee", "Misschien"],
    failed: "De stem kon niet worden verzonden.",
    question: "Stemming: {options}. Antwoord alstublieft met een van deze mogelijkheden.",
    sent: "Uw stem ‘{option}’ is verzonden.",
    tally: "Uitslag van de stemming",
    mine: "Uw stem: {option}",
    label: "Stemming",
    options: "Mogelijkheden",
    optionsHint: "Mogelijkheden, gescheiden door komma's.",
  },
};

export const TEAM_TEXTS: Record<Language, TeamTexts> = { de, en, nl };

/** The team and vote texts in the page's language, for components. */
export function useTeamTexts(): TeamTexts {
  return TEAM_TEXTS[useTexts().locale];
}

/** The team and vote texts in the page's language, outside components. */
export function teamTexts(): TeamTexts {
  return TEAM_TEXTS[mailLanguage()];
}

// Texts of the attachment bar and its previews.

import { useTexts } from "../../../lib/texts/provider";
import { LANGUAGES, LOCALE_TAGS, type Language } from "../../../lib/texts/texts";
import { mailLanguage } from "../texts";

const de = {
  showAll: "Alle {n} Anhänge anzeigen",
  showLess: "Weniger anzeigen",
  zipAll: "Alle als ZIP herunterladen ({size})",
  zipFailed: "Die Anhänge konnten nicht geladen werden.",
  previewFailed: "Die Vorschau konnte nicht geladen werden. Speichern geht trotzdem.",
  textCut: "Nur der Anfang wird angezeigt. Die ganze Datei erhalten Sie über Speichern.",
  simplified: "Vereinfachte Ansicht. Das Original erhalten Sie über Speichern.",
  sheets: "Tabellenblätter",
  empty: "Diese Datei enthält keinen Text.",
  pdfNotShown: "Dieses Gerät zeigt PDF nicht direkt an. Bitte speichern.",
  slide: "Folie {n}",
  attachedMail: "Ursprüngliche Nachricht.eml",
  attachedHeaders: "Kopfzeilen der ursprünglichen Nachricht.txt",
  attachment: "Anhang",
  zipName: "Anhänge",
  cellTrue: "WAHR",
  cellFalse: "FALSCH",
};

export type AttachmentTexts = typeof de;

const en: AttachmentTexts = {
  showAll: "Show all {n} attachments",
  showLess: "Show less",
  zipAll: "Download all as ZIP ({size})",
  zipFailed: "The attachments could not be loaded.",
  previewFailed: "The preview could not be loaded. Saving still works.",
  textCut: "Only the beginning is shown. Save to get the whole file.",
  simplified: "Simplified view. Save to get the original.",
  sheets: "Sheets",
  empty: "This file contains no text.",
  pdfNotShown: "This device cannot show PDF directly. Please save it.",
  slide: "Slide {n}",
  attachedMail: "Original message.eml",
  attachedHeaders: "Headers of the original message.txt",
  attachment: "Attachment",
  zipName: "Attachments",
  cellTrue: "TRUE",
  cellFalse: "FALSE",
};

const nl: AttachmentTexts = {
  showAll: "Alle {n} bijlagen tonen",
  showLess: "Minder tonen",
  zipAll: "Alles als ZIP downloaden ({size})",
  zipFailed: "De bijlagen konden niet worden geladen.",
  previewFailed: "Het voorbeeld kon niet worden geladen. Opslaan werkt wel.",
  textCut: "Alleen het begin wordt getoond. Via Opslaan krijgt u het hele bestand.",
  simplified: "Vereenvoudigde weergave. Via Opslaan krijgt u het origineel.",
  sheets: "Werkbladen",
  empty: "Dit bestand bevat geen tekst.",
  pdfNotShown: "Dit apparaat toont PDF niet direct. Sla het bestand op.",
  slide: "Dia {n}",
  attachedMail: "Oorspronkelijk bericht.eml",
  attachedHeaders: "Kopregels van het oorspronkelijke bericht.txt",
  attachment: "Bijlage",
  zipName: "Bijlagen",
  cellTrue: "WAAR",
  cellFalse: "ONWAAR",
};

export const ATTACHMENT_TEXTS: Record<Language, AttachmentTexts> = { de, en, nl };

export function useAttachmentTexts(): AttachmentTexts {
  return ATTACHMENT_TEXTS[useTexts().locale];
}

/** The attachment texts in the page's language, outside components. */
export function attachmentTexts(): AttachmentTexts {
  return ATTACHMENT_TEXTS[mailLanguage()];
}

/** The attachment texts of the language whose locale tag is given (German for any other). */
export function attachmentTextsFor(locale: string): AttachmentTexts {
  return ATTACHMENT_TEXTS[LANGUAGES.find((l) => LOCALE_TAGS[l] === locale) ?? "de"];
}

// Texts of the message portal line of a sent mail, in German, English and
// Dutch (same keys and placeholders).

import { useTexts } from "../../../lib/texts/provider";
import type { Language } from "../../../lib/texts/texts";
import { mailLanguage } from "../texts";

const de = {
  revoked: "Zurückgezogen. Empfänger können die Mail nicht mehr öffnen.",
  question: { title: "Mail zurückziehen?", text: "Der Link wird gesperrt und der Inhalt gelöscht. Das lässt sich nicht rückgängig machen.", action: "Zurückziehen" },
  done: "Zurückgezogen. Der Link im Nachrichtenportal ist gesperrt.",
  failed: "Das Zurückziehen ist fehlgeschlagen. Bitte versuchen Sie es erneut.",
  viaPortal: "Über das Nachrichtenportal",
  noForwarding: "Weiterleiten gesperrt",
  expires: "läuft ab am {date}",
  opened: "geöffnet am {date}",
  notOpened: "noch nicht geöffnet",
  revoke: "Zurückziehen",
};

export type PortalTexts = typeof de;

const en: PortalTexts = {
  revoked: "Withdrawn. Recipients can no longer open the mail.",
  question: { title: "Withdraw mail?", text: "The link will be blocked and the content deleted. This can't be undone.", action: "Withdraw" },
  done: "Withdrawn. The link in the message portal is blocked.",
  failed: "Withdrawing didn't work. Please try again.",
  viaPortal: "Via the message portal",
  noForwarding: "Forwarding blocked",
  expires: "expires on {date}",
  opened: "opened on {date}",
  notOpened: "not opened yet",
  revoke: "Withdraw",
};

const nl: PortalTexts = {
  revoked: "Ingetrokken. Ontvangers kunnen de mail niet meer openen.",
  question: { title: "Mail intrekken?", text: "De link wordt geblokkeerd en de inhoud verwijderd. Dit kan niet ongedaan worden gemaakt.", action: "Intrekken" },
  done: "Ingetrokken. De link in het berichtenportaal is geblokkeerd.",
  failed: "Het intrekken is mislukt. Probeer het opnieuw.",
  viaPortal: "Via het berichtenportaal",
  noForwarding: "Doorsturen geblokkeerd",
  expires: "verloopt op {date}",
  opened: "geopend op {date}",
  notOpened: "nog niet geopend",
  revoke: "Intrekken",
};

export const PORTAL_TEXTS: Record<Language, PortalTexts> = { de, en, nl };

/** The portal texts in the page's language, for components. */
export function usePortalTexts(): PortalTexts {
  return PORTAL_TEXTS[useTexts().locale];
}

/** The portal texts in the page's language, outside components. */
export function portalTexts(): PortalTexts {
  return PORTAL_TEXTS[mailLanguage()];
}

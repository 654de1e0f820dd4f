// Texts of signed and encrypted mail in the reading pane, in German, English
// and Dutch (same keys and placeholders).

import { useTexts } from "../../../lib/texts/provider";
import type { Language } from "../../../lib/texts/texts";
import { mailLanguage } from "../texts";

const de = {
  errors: {
    no_key: "Für diese Mail liegt auf diesem Gerät kein passendes Zertifikat vor.",
    unsupported: "Dieses Format wird nicht unterstützt.",
    unavailable: "Die Mail ist gerade nicht erreichbar.",
  },
  errorFallback: "Die Mail lässt sich nicht öffnen.",
  status: {
    signed: "Signiert von {email}",
    untrusted: "Signiert · Aussteller nicht geprüft",
    expired: "Signiert · Zertifikat nicht gültig",
    broken: "Signatur ungültig",
    mismatch: "Signiert · andere Adresse",
    distrusted: "Signiert · auf diesem Gerät gesperrt",
    revoked: "Signiert · Zertifikat inzwischen gesperrt",
    unknown: "Signiert · Schlüssel fehlt",
    encrypted: "Verschlüsselt",
  },
  encryptedPrefix: "Verschlüsselt ·",
  details: "Details zur Signatur",
  issuer: "Aussteller",
  valid: "Gültig",
  trust: "Zertifikat vertrauen",
  notScanned: "Brenlock konnte den Inhalt dieser verschlüsselten Mail nicht prüfen. Öffnen Sie Links und Anhänge nur, wenn Sie den Absender kennen.",
  detail: {
    broken: "Die Signatur ist ungültig. Der Inhalt wurde möglicherweise verändert.",
    mismatch: "Die Signatur gehört zu {email}, nicht zum angezeigten Absender.",
    mismatchNoAddress: "Das Zertifikat dieser Signatur nennt keine Adresse. Es lässt sich nicht bestätigen, dass die Mail vom angezeigten Absender stammt.",
    distrusted: "Das Zertifikat von {email} ist auf diesem Gerät gesperrt. Bitte fragen Sie Ihre IT.",
    revoked: "Das Zertifikat von {email} wurde inzwischen gesperrt. Ob es beim Senden noch gültig war, lässt sich nicht feststellen.",
    revokedNoAddress: "Das Zertifikat wurde inzwischen gesperrt. Ob es beim Senden noch gültig war, lässt sich nicht feststellen.",
    unknown: "Die Signatur lässt sich nicht prüfen, weil der Schlüssel des Absenders fehlt.",
    expired: "Das Zertifikat von {email} ist seit {date} abgelaufen.",
    notYetValid: "Das Zertifikat von {email} gilt erst ab {date}.",
    selfSigned: "Selbst ausgestellt: Niemand bestätigt, dass dieses Zertifikat zu {email} gehört.",
    unknownIssuer: "Ausgestellt von „{issuer}“, einer Stelle, der dieses Gerät nicht vertraut. Ob das Zertifikat zu {email} gehört, ist nicht bestätigt.",
    untrusted: "Die Signatur stimmt, aber keine vertrauenswürdige Stelle bestätigt, dass dieses Zertifikat zu {email} gehört.",
  },
};

export type ProtectedTexts = typeof de;

const en: ProtectedTexts = {
  errors: {
    no_key: "There's no matching certificate for this mail on this device.",
    unsupported: "This format isn't supported.",
    unavailable: "The mail can't be reached right now.",
  },
  errorFallback: "The mail can't be opened.",
  status: {
    signed: "Signed by {email}",
    untrusted: "Signed · issuer not verified",
    expired: "Signed · certificate not valid",
    broken: "Invalid signature",
    mismatch: "Signed · different address",
    distrusted: "Signed · blocked on this device",
    revoked: "Signed · certificate since revoked",
    unknown: "Signed · key missing",
    encrypted: "Encrypted",
  },
  encryptedPrefix: "Encrypted ·",
  details: "Signature details",
  issuer: "Issuer",
  valid: "Valid",
  trust: "Trust certificate",
  notScanned: "Brenlock couldn't check the content of this encrypted mail. Only open links and attachments if you know the sender.",
  detail: {
    broken: "The signature is invalid. The content may have been altered.",
    mismatch: "The signature belongs to {email}, not to the sender shown.",
    mismatchNoAddress: "The certificate of this signature names no address. There's no way to confirm that the mail comes from the sender shown.",
    distrusted: "The certificate of {email} is blocked on this device. Please ask your IT team.",
    revoked: "The certificate of {email} has since been revoked. Whether it was still valid when the mail was sent can't be determined.",
    revokedNoAddress: "The certificate has since been revoked. Whether it was still valid when the mail was sent can't be determined.",
    unknown: "The signature can't be checked because the sender's key is missing.",
    expired: "The certificate of {email} expired on {date}.",
    notYetValid: "The certificate of {email} is only valid from {date}.",
    selfSigned: "Self-signed: nobody confirms that this certificate belongs to {email}.",
    unknownIssuer: "Issued by “{issuer}”, an authority this device doesn't trust. It isn't confirmed that the certificate belongs to {email}.",
    untrusted: "The signature is correct, but no trusted authority confirms that this certificate belongs to {email}.",
  },
};

const nl: ProtectedTexts = {
  errors: {
    no_key: "Voor deze mail staat op dit apparaat geen passend certificaat.",
    unsupported: "Deze indeling wordt niet ondersteund.",
    unavailable: "De mail is op dit moment niet bereikbaar.",
  },
  errorFallback: "De mail kan niet worden geopend.",
  status: {
    signed: "Ondertekend door {email}",
    untrusted: "Ondertekend · uitgever niet gecontroleerd",
    expired: "Ondertekend · certificaat niet geldig",
    broken: "Handtekening ongeldig",
    mismatch: "Ondertekend · ander adres",
    distrusted: "Ondertekend · op dit apparaat geblokkeerd",
    revoked: "Ondertekend · certificaat inmiddels ingetrokken",
    unknown: "Ondertekend · sleutel ontbreekt",
    encrypted: "Versleuteld",
  },
  encryptedPrefix: "Versleuteld ·",
  details: "Details van de handtekening",
  issuer: "Uitgever",
  valid: "Geldig",
  trust: "Certificaat vertrouwen",
  notScanned: "Brenlock kon de inhoud van deze versleutelde mail niet controleren. Open links en bijlagen alleen als u de afzender kent.",
  detail: {
    broken: "De handtekening is ongeldig. De inhoud is mogelijk gewijzigd.",
    mismatch: "De handtekening hoort bij {email}, niet bij de getoonde afzender.",
    mismatchNoAddress: "Het certificaat van deze handtekening noemt geen adres. Er valt niet te bevestigen dat de mail van de getoonde afzender komt.",
    distrusted: "Het certificaat van {email} is op dit apparaat geblokkeerd. Vraag het uw IT-afdeling.",
    revoked: "Het certificaat van {email} is inmiddels ingetrokken. Of het bij het verzenden nog geldig was, valt niet vast te stellen.",
    revokedNoAddress: "Het certificaat is inmiddels ingetrokken. Of het bij het verzenden nog geldig was, valt niet vast te stellen.",
    unknown: "De handtekening kan niet worden gecontroleerd, omdat de sleutel van de afzender ontbreekt.",
    expired: "Het certificaat van {email} is sinds {date} verlopen.",
    notYetValid: "Het certificaat van {email} is pas geldig vanaf {date}.",
    selfSigned: "Zelf uitgegeven: niemand bevestigt dat dit certificaat bij {email} hoort.",
    unknownIssuer: "Uitgegeven door ‘{issuer}’, een instantie die dit apparaat niet vertrouwt. Het is niet bevestigd dat het certificaat bij {email} hoort.",
    untrusted: "De handtekening klopt, maar geen vertrouwde instantie bevestigt dat dit certificaat bij {email} hoort.",
  },
};

export const PROTECTED_TEXTS: Record<Language, ProtectedTexts> = { de, en, nl };

/** The texts of protected mail in the page's language, for components. */
export function useProtectedTexts(): ProtectedTexts {
  return PROTECTED_TEXTS[useTexts().locale];
}

/** The texts of protected mail in the page's language, outside components. */
export function protectedTexts(): ProtectedTexts {
  return PROTECTED_TEXTS[mailLanguage()];
}

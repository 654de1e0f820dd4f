/*
 * Builds errors through one factory per kind and turns them into German user text, with the detail
 * appended for the kinds that carry one.
 */
#include "secure/crypto/crypto_error.hpp"

namespace secure::crypto {

std::string CryptoError::text() const {
  // Having no default label lets compilers warn when a new kind lacks a case.
  switch (kind) {
    case CryptoErrorKind::InvalidData:
      return "Ungueltige Daten: " + detail;
    case CryptoErrorKind::Unsupported:
      return "Nicht unterstuetztes Verfahren: " + detail;
    case CryptoErrorKind::NoMatchingRecipient:
      return "Kein passender Empfaenger fuer diesen Schluessel";
    case CryptoErrorKind::DecryptionFailed:
      return "Entschluesseln fehlgeschlagen";
    case CryptoErrorKind::InvalidSignature:
      return "Signatur ungueltig: " + detail;
    case CryptoErrorKind::EncryptionFailed:
      return "Verschluesseln fehlgeschlagen: " + detail;
    case CryptoErrorKind::SigningFailed:
      return "Signieren fehlgeschlagen: " + detail;
  }
  // Reached only when `kind` holds a number outside the enumeration, for instance one cast from a
  // stored value.
  return "Ungueltige Daten: " + detail;
}

// Each brace list follows the member order of CryptoError, kind then detail. Details are taken by
// value and moved, so a temporary string is not copied.
CryptoError CryptoError::invalid_data(std::string d) { return {CryptoErrorKind::InvalidData, std::move(d)}; }
CryptoError CryptoError::unsupported(std::string d) { return {CryptoErrorKind::Unsupported, std::move(d)}; }
CryptoError CryptoError::no_matching_recipient() { return {CryptoErrorKind::NoMatchingRecipient, {}}; }
CryptoError CryptoError::decryption_failed() { return {CryptoErrorKind::DecryptionFailed, {}}; }
CryptoError CryptoError::invalid_signature(std::string d) { return {CryptoErrorKind::InvalidSignature, std::move(d)}; }
CryptoError CryptoError::encryption_failed(std::string d) { return {CryptoErrorKind::EncryptionFailed, std::move(d)}; }
CryptoError CryptoError::signing_failed(std::string d) { return {CryptoErrorKind::SigningFailed, std::move(d)}; }

}  // namespace secure::crypto

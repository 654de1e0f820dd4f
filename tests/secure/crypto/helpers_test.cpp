/*
 * Checks two small helpers with fixed tables of expected results. One half pins the number and
 * German text that go with each way of building a CryptoError. The other feeds UTCTime and
 * GeneralizedTime strings to the converters and compares Unix seconds, or expects an empty
 * optional. The tests share no state, so their order doesn't matter.
 */
#include <gtest/gtest.h>

#include "secure/crypto/crypto_error.hpp"
#include "secure/crypto/unix_time.hpp"

namespace {

using secure::crypto::CryptoError;
using secure::crypto::CryptoErrorKind;

TEST(CryptoError, KindsHaveFixedNumbersAndTexts) {
  // The numbers are written out, so reordering the enum's kinds fails here.
  const std::tuple<CryptoError, int, const char*> cases[] = {
      {CryptoError::invalid_data("x"), 0, "Ungueltige Daten: x"},
      {CryptoError::unsupported("x"), 1, "Nicht unterstuetztes Verfahren: x"},
      {CryptoError::no_matching_recipient(), 2, "Kein passender Empfaenger fuer diesen Schluessel"},
      {CryptoError::decryption_failed(), 3, "Entschluesseln fehlgeschlagen"},
      {CryptoError::invalid_signature("x"), 4, "Signatur ungueltig: x"},
      {CryptoError::encryption_failed("x"), 5, "Verschluesseln fehlgeschlagen: x"},
      {CryptoError::signing_failed("x"), 6, "Signieren fehlgeschlagen: x"},
  };
  for (const auto& [error, number, text] : cases) {
    EXPECT_EQ(static_cast<int>(error.kind), number);
    EXPECT_EQ(error.text(), text);
  }
}

TEST(UnixTime, ReadsCmsTimes) {
  // Two-digit years below 50 are in the 2000s, the others in the 1900s.
  EXPECT_EQ(secure::crypto::unix_from_utc_time("491231235959Z"), 2524607999);
  EXPECT_EQ(secure::crypto::unix_from_utc_time("500101000000Z"), -631152000);
  // The epoch itself gives 0, a valid result that differs from an empty optional.
  EXPECT_EQ(secure::crypto::unix_from_utc_time("700101000000Z"), 0);
  EXPECT_EQ(secure::crypto::unix_from_generalized_time("20240229120000Z"), 1709208000);
  // One second before the epoch is -1, so -1 can't serve as an error value.
  EXPECT_EQ(secure::crypto::unix_from_generalized_time("19691231235959Z"), -1);
}

TEST(UnixTime, RefusesTextsThatDoNotReadAsTimes) {
  // Among these are month 13, 30 February, hour 24 and minute 60, each in an otherwise well-formed
  // text.
  const char* utc[] = {"",
                       "4912312359Z",
                       "491231235959",
                       "4912312359590",
                       "491331235959Z",
                       "490230000000Z",
                       "491231245959Z",
                       "491231236059Z",
                       "49123123595aZ",
                       "491231235959+"};
  for (const char* text : utc) EXPECT_FALSE(secure::crypto::unix_from_utc_time(text).has_value()) << text;
  // A two-digit year, 29 February in a common year, fractional seconds and a missing digit.
  const char* generalized[] = {"491231235959Z", "20230229000000Z", "20240101000000.5Z", "2024010100000Z"};
  for (const char* text : generalized)
    EXPECT_FALSE(secure::crypto::unix_from_generalized_time(text).has_value()) << text;
}

}  // namespace

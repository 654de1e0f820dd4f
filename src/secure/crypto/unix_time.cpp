/*
 * Turns the two fixed-width ASN.1 time forms into Unix seconds. Each entry point checks the exact
 * length and reads its own year form, then from_fields reads the shared rest, from month to the
 * closing Z.
 */
#include "secure/crypto/unix_time.hpp"

#include "util/time.hpp"

namespace secure::crypto {
namespace {

// Decimal digits at text[at, at+count); nothing on any other character.
std::optional<int> digits(std::string_view text, std::size_t at, std::size_t count) {
  // Indexes without a bounds check, so callers must have checked the length.
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

std::optional<std::int64_t> from_fields(std::string_view text, std::size_t at, int year) {
  auto month = digits(text, at, 2);
  auto day = digits(text, at + 2, 2);
  auto hour = digits(text, at + 4, 2);
  auto minute = digits(text, at + 6, 2);
  auto second = digits(text, at + 8, 2);
  // The Z is the last character in both forms: index 12 of 13 with at = 2, index 14 of 15 with at
  // = 4.
  if (!month || !day || !hour || !minute || !second || text[at + 10] != 'Z') return std::nullopt;
  return util::unix_from_civil(year, *month, *day, *hour, *minute, *second);
}

}  // namespace

std::optional<std::int64_t> unix_from_utc_time(std::string_view text) {
  if (text.size() != 13) return std::nullopt;
  auto yy = digits(text, 0, 2);
  if (!yy) return std::nullopt;
  // 49 becomes 2049 and 50 becomes 1950.
  return from_fields(text, 2, *yy < 50 ? 2000 + *yy : 1900 + *yy);
}

std::optional<std::int64_t> unix_from_generalized_time(std::string_view text) {
  if (text.size() != 15) return std::nullopt;
  auto yyyy = digits(text, 0, 4);
  if (!yyyy) return std::nullopt;
  return from_fields(text, 4, *yyyy);
}

}  // namespace secure::crypto

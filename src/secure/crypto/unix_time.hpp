// ASN.1 times as whole seconds since the Unix epoch.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace secure::crypto {

// ASN.1 times as CMS carries them: UTCTime "YYMMDDhhmmssZ" (years below 50
// are 20YY, the others 19YY) and GeneralizedTime "YYYYMMDDhhmmssZ"; nothing
// when a field is out of range (month 1-12, day within the month, 00:00:00
// to 23:59:59).
std::optional<std::int64_t> unix_from_utc_time(std::string_view text);
std::optional<std::int64_t> unix_from_generalized_time(std::string_view text);

}  // namespace secure::crypto

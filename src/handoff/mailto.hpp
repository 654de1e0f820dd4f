#pragma once
// Compose requests from mailto: links (RFC 6068), read the way the URL
// Standard reads them.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace handoff {

inline constexpr std::size_t max_subject_characters = 500;
inline constexpr std::size_t max_body_characters = 100'000;

// The compose request with every field empty.
nlohmann::json empty_compose();

// The pieces of the text between "," and ";", trimmed of white space, that
// hold an "@", in order; duplicates stay.
std::vector<std::string> split_addresses(std::string_view text);

// A compose request: "to" from the link's path, then its query pairs "to",
// "cc", "bcc", "subject" (first 500 characters, the last pair wins) and
// "body" (first 100,000 characters). Nothing when the text is no URL or its
// scheme is not mailto.
std::optional<nlohmann::json> compose_from_mailto(std::string_view url);

}  // namespace handoff

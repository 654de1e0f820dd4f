#pragma once
// Files the desktop opens with this program: messages (.eml, .msg) become
// a message request for the page, calendar (.ics) and contact (.vcf) files
// are passed on as text.

#include "util/result.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

namespace messagefile {

// Files above this size are refused before they are read.
inline constexpr std::uint64_t max_opened_file_size = 52'428'800;

// The last component of the path as text ("" when there is none).
std::string file_name_of(const std::string& path);

// {"kind":"message","name","message"}, {"kind":"calendar"|"contacts","name","text"},
// or the reason for the page: "too_large", "unknown", "unreadable" or the
// operating system's text of a failed query or read.
util::Result<nlohmann::json> import_opened_file(const std::string& path);

}  // namespace messagefile

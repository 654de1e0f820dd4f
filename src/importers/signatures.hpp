#pragma once
// Signature files of other mail programs: their bytes decoded to text, the
// content of the body element, and the pictures kept beside them inlined.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace importers {

// A byte order mark decides (UTF-8, UTF-16LE, UTF-16BE; removed, damaged
// sequences become U+FFFD); without one valid UTF-8 stays as it is and
// anything else is read as windows-1252, in which every byte is a character.
std::string decode_signature_bytes(std::string_view bytes);

// The part inside the body element (searched in an ASCII lower-cased copy),
// trimmed; the whole text when there is no such part.
std::string signature_body(std::string_view html);

// Largest picture put into a signature as a data address.
inline constexpr std::uintmax_t max_inline_picture = 307200;

// Every src="…" value that names a file inside `folder` (relative, no
// "://", no "..", not data:, "%20" read as a blank and "\" as "/"; its
// real path, links resolved, still inside the folder) of at most
// max_inline_picture bytes becomes a data address; other values stay.
std::string inline_pictures(std::string_view html, const std::filesystem::path& folder);

// The ".htm" files (any case, with a stem) of a signature folder, in the
// order the folder lists them, as {"html","name"}; unreadable files are left
// out, a missing folder gives none.
std::vector<nlohmann::json> import_signature_files(const std::filesystem::path& folder);

// Orders signatures by name after Unicode lower-casing, equal names keeping
// their order.
void sort_signatures(std::vector<nlohmann::json>& signatures);

}  // namespace importers

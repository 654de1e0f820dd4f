#pragma once
// Folder names in IMAP's modified UTF-7: printable ASCII stands for itself
// ("&" as "&-"), everything else is UTF-16 in a "&…-" run of base64 with ","
// in place of "/".

#include <optional>
#include <string>
#include <string_view>

namespace providers::imap {

// The name as UTF-8; nothing when it is no well-formed modified UTF-7 (a run
// left open, bits left over, a broken surrogate pair, raw 8-bit bytes).
std::optional<std::string> decode_folder_name(std::string_view name);

// UTF-8 text as modified UTF-7; nothing when it is not UTF-8 or holds CR,
// LF or NUL (which no command may carry, encoded or not).
std::optional<std::string> encode_folder_name(std::string_view text);

}  // namespace providers::imap

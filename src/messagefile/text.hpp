#pragma once
// Byte strings of unknown quality turned into UTF-8 text: nothing here ever
// fails, every damaged sequence becomes U+FFFD.

#include <cstddef>
#include <string>
#include <string_view>

namespace messagefile {

// The bytes as UTF-8; each maximal ill-formed subsequence (as in the
// Unicode standard's substitution rule) becomes one U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// UTF-16LE code units as UTF-8. A trailing odd byte is ignored; an unpaired
// surrogate becomes U+FFFD.
std::string utf16le_lossy(std::string_view bytes);

// The first `limit` Unicode scalar values of valid UTF-8 text.
std::string first_characters(std::string_view utf8, std::size_t limit);

}  // namespace messagefile

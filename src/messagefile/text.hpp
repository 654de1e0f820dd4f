#pragma once
// Byte strings of unknown quality turned into UTF-8 text: nothing here ever
// fails, every damaged sequence becomes U+FFFD.

#include <string>
#include <string_view>

#include "util/text.hpp"

namespace messagefile {

using util::utf8_lossy;

// UTF-16LE code units as UTF-8. A trailing odd byte is ignored; an unpaired
// surrogate becomes U+FFFD.
std::string utf16le_lossy(std::string_view bytes);

}  // namespace messagefile

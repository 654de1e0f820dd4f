#pragma once
// Unicode text rules that do not depend on the process locale: white space
// is the Unicode White_Space property, lower-casing is the full default case
// mapping (the same under a Turkish or any other locale).

#include <string>
#include <string_view>

namespace util {

// Removes Unicode white space, and the ASCII characters in `also`, from both
// ends. Text that is not UTF-8 loses ASCII white space only.
std::string_view unicode_trim(std::string_view text, std::string_view also = {});

// Full default lower-casing; text that is not UTF-8 is lower-cased in ASCII.
std::string unicode_lower(std::string_view text);

// The words between runs of Unicode white space, joined by single blanks
// (none at either end). Text that is not UTF-8 is split at ASCII white space.
std::string collapse_unicode_space(std::string_view text);

// True when the text holds a Unicode white-space character.
bool contains_unicode_space(std::string_view text);

// Offset of the first Unicode white-space character, npos without one. Text
// that is not UTF-8 is searched for ASCII white space.
std::size_t find_unicode_space(std::string_view text);

}  // namespace util

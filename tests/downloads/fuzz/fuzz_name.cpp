// libFuzzer target: whatever name a page proposes, the saved name is valid
// UTF-8, never empty, holds no "/", "\", control character or one of
// < > : " | ? *, neither begins nor ends with "." or white space, and
// still fits a file system's 255 bytes with a number " (9999)" and the web
// view's ".wkdownload" added.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "downloads/file_name.hpp"
#include "util/text.hpp"
#include "util/unicode.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string name = downloads::safe_file_name(std::string_view(reinterpret_cast<const char*>(data), size));
  if (name.empty() || !util::valid_utf8(name)) std::abort();
  if (name.find_first_of("/\\<>:\"|?*") != std::string::npos) std::abort();
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (c < 0x20 || c == 0x7F) std::abort();
    if (c == 0xC2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) <= 0x9F) std::abort();
  }
  if (name.front() == '.' || name.back() == '.') std::abort();
  if (util::unicode_trim(name) != name) std::abort();
  if (downloads::numbered_name(name, 9999).size() + std::string_view(".wkdownload").size() > 255) std::abort();
  return 0;
}

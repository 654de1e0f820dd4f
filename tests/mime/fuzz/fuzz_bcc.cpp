// libFuzzer target: taking the Bcc field out of any bytes leaves no Bcc
// line in the header block and the rest of the message as it was.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "mime/bcc.hpp"
#include "util/text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view message(reinterpret_cast<const char*>(data), size);
  const std::string out = mime::strip_bcc_header(message);
  const std::string_view rest = message.substr(mime::header_block_size(message));
  if (out.size() < rest.size() || std::string_view(out).substr(out.size() - rest.size()) != rest) __builtin_trap();
  const std::string_view header = std::string_view(out).substr(0, out.size() - rest.size());
  for (std::size_t at = 0; at < header.size();) {
    const std::size_t end = header.find('\n', at);
    const std::string_view line = header.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    if (line.size() >= 4 && util::ascii_equal_ignoring_case(line.substr(0, 4), "bcc:")) __builtin_trap();
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  return 0;
}

// libFuzzer target: splitting any bytes around the entity loses nothing but
// MIME-Version lines, and what is left after the header block stays the
// entity's end.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "mime/secured.hpp"
#include "util/text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view message(reinterpret_cast<const char*>(data), size);
  const mime::OuterSplit split = mime::split_outer_headers(message);
  // The two parts may be shorter than the message, because MIME-Version lines are dropped, but
  // they must not hold more bytes than came in.
  if (split.outer_headers.size() + split.entity.size() > message.size()) __builtin_trap();
  const std::size_t blank = message.find("\r\n\r\n");
  if (blank != std::string_view::npos) {
    // Skips only the CRLF that ends the last header line, so the one forming the blank line must
    // still be in the entity. For "A: b\r\n\r\nx" blank is 4 and rest is "\r\nx".
    const std::string_view rest = message.substr(blank + 2);
    if (!std::string_view(split.entity).ends_with(rest)) __builtin_trap();
  }
  for (const std::string* part : {&split.outer_headers, &split.entity}) {
    for (std::size_t at = 0; at < part->size();) {
      const std::size_t end = part->find('\n', at);
      const std::string_view line =
          std::string_view(*part).substr(at, end == std::string::npos ? std::string::npos : end - at);
      // Content headers describe the entity, so none of them may be left among the outer headers.
      if (part == &split.outer_headers && line.size() >= 8 &&
          util::ascii_equal_ignoring_case(line.substr(0, 8), "content-")) {
        __builtin_trap();
      }
      if (end == std::string::npos) break;
      at = end + 1;
    }
  }
  const std::string joined = mime::join_secured_message(split.outer_headers, split.entity, std::nullopt);
  // Joining adds exactly 19 bytes to the two parts, the length of "MIME-Version: 1.0" with its
  // CRLF.
  if (joined.size() != split.outer_headers.size() + 19 + split.entity.size()) __builtin_trap();
  return 0;
}

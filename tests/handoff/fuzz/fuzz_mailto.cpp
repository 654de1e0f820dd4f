// libFuzzer target: any text is refused or gives a compose request whose
// texts are valid UTF-8 within their limits.
#include <cstdlib>
#include <string_view>

#include "handoff/mailto.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto request = handoff::compose_from_mailto(text);
  if (request) {
    const std::string dumped = request->dump();  // throws on invalid UTF-8
    if ((*request)["subject"].get<std::string>().size() > 4 * handoff::max_subject_characters) std::abort();
  }
  return 0;
}

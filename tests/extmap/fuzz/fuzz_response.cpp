// libFuzzer target: the IMAP response reader on arbitrary bytes, read the
// way a session reads them (response after response).
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <variant>

#include "extmap/response.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  while (!rest.empty()) {
    const extmap::ParseOutcome outcome = extmap::parse_response(rest);
    const auto* response = std::get_if<extmap::Response>(&outcome);
    if (response == nullptr) break;
    if (response->size == 0 || response->size > rest.size()) __builtin_trap();
    rest.remove_prefix(response->size);
  }
  return 0;
}

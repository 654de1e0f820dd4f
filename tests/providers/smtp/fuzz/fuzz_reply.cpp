// libFuzzer target: the SMTP reply reader on arbitrary bytes, read the way a
// dialogue reads them (reply after reply).
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <variant>

#include "providers/smtp/reply.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  while (!rest.empty()) {
    const providers::smtp::ReplyOutcome outcome = providers::smtp::parse_reply(rest);
    const auto* reply = std::get_if<providers::smtp::Reply>(&outcome);
    if (reply == nullptr) break;
    if (reply->size == 0 || reply->size > rest.size() || reply->code > 999) __builtin_trap();
    rest.remove_prefix(reply->size);
  }
  return 0;
}

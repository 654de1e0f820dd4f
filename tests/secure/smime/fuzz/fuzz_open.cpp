// libFuzzer target: opening any input as a secured mail without keys, and
// the security status of what it gives; an opened message is never longer
// than the input made CRLF.
#include <cstddef>
#include <cstdint>
#include <span>

#include "secure/smime/open.hpp"
#include "secure/smime/status.hpp"
#include "util/text.hpp"
#include "util/mail_text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> input(data, size);
  secure::smime::OpenInputs inputs;
  inputs.now = 1'800'000'000;
  const auto opened = secure::smime::open_secured_message(input, inputs);
  if (opened) {
    if (opened->content.size() > util::to_crlf(input).size()) __builtin_trap();
    if (opened->encrypted) __builtin_trap();
    if (!secure::smime::message_security_status(*opened, "a@example.org").is_object()) __builtin_trap();
  }
  return 0;
}

// libFuzzer target: the first line of a request to the loopback listener and
// an id token, both from outside the program.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "providers/oauth/oauth.hpp"
#include "providers/oauth/redirect.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)providers::oauth::read_redirect_line(text, "erwarteter-zustand");
  (void)providers::oauth::id_token_email(text);
  return 0;
}

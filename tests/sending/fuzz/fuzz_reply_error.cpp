// libFuzzer target: the first error of a JMAP reply body as the server (or
// whatever answers in its place) sends it. It must never crash, and an
// answer that is no JSON never reports an error.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "sending/reply_error.hpp"
#include "util/json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> body(data, size);
  const auto error = sending::jmap_reply_error(body);
  if (error && !util::read_json(body, util::DuplicateKeys::last_wins)) std::abort();
  return 0;
}

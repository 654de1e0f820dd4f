// libFuzzer target: any bytes are refused as "unreadable" or give a message
// object that can be written as JSON.
#include <cstdlib>

#include "messagefile/msg.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto message = messagefile::read_msg({data, size});
  if (message.ok()) {
    (void)message.value().dump();  // throws, and so aborts, on invalid UTF-8
  } else if (message.failure() != "unreadable") {
    std::abort();
  }
  return 0;
}

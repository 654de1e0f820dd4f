// libFuzzer target: any bytes as a message through imap_to_jmap_email (with
// and without properties) and every part of it through message_part.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "providers/jmap/blobs.hpp"
#include "providers/jmap/email.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  providers::jmap::FetchedMessage fetched;
  fetched.flags = {"\\Seen", "$Label"};
  fetched.size = size;
  const nlohmann::json email = providers::jmap::imap_to_jmap_email("b1.1.1", "b1", fetched, bytes, nullptr);
  // Everything the page gets must be writable as JSON (valid UTF-8).
  (void)email.dump();
  const nlohmann::json properties = nlohmann::json::array({"subject", "preview", "header:From", "header:x:asText"});
  (void)providers::jmap::imap_to_jmap_email("b1.1.1", "b1", fetched, bytes, &properties).dump();
  if (email.contains("bodyStructure")) {
    const std::size_t parts = email["bodyStructure"]["subParts"].size();
    for (std::size_t i = 0; i <= parts + 1 && i < 64; ++i) (void)providers::jmap::message_part(bytes, i);
  }
  return 0;
}

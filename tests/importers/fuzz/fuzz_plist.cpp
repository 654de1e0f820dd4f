// libFuzzer target: a rule list in either property-list encoding, converted
// rule by rule; every record must be writable as JSON.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "importers/apple.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::optional<nlohmann::json> root =
      importers::read_plist(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!root) return 0;
  for (const nlohmann::json& rule : importers::apple_rules(*root)) (void)rule.dump();
  (void)root->dump();
  return 0;
}

// libFuzzer target: a preference file and a filter file of a profile, and a
// filter condition on its own.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "importers/thunderbird.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const importers::Preferences prefs = importers::read_prefs(text);
  (void)importers::prefs_signatures(prefs);
  (void)importers::prefs_categories(prefs);
  (void)importers::read_filter_rules(text);
  (void)importers::parse_filter_condition(text);
  return 0;
}

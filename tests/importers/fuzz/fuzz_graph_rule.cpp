// libFuzzer target: a Graph rule answer and folder answer (the input read as
// JSON), converted with the folder map.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "importers/graph_rules.hpp"
#include "util/json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::optional<nlohmann::json> answer =
      util::read_json(std::string_view(reinterpret_cast<const char*>(data), size), util::DuplicateKeys::last_wins);
  if (!answer) return 0;
  const importers::FolderMap folders = importers::graph_folder_map(*answer);
  for (const nlohmann::json& rule : importers::graph_rules(*answer, folders)) (void)rule.dump();
  if (answer->is_object()) {
    const auto value = answer->find("value");
    if (value != answer->end() && value->is_array()) {
      for (const nlohmann::json& rule : *value) (void)importers::convert_graph_rule(rule, folders);
    }
  }
  return 0;
}

/*
 * Searches a JMAP reply for its first reported error and reduces it to one text for the caller. It
 * tells apart a method that failed as a whole and a set call that refused single objects, and it
 * returns from inside the loop at the first hit.
 */
#include "sending/reply_error.hpp"

#include <nlohmann/json.hpp>

#include "util/json.hpp"

namespace sending {

std::optional<std::string> jmap_reply_error(std::span<const std::uint8_t> body) {
  const std::optional<nlohmann::json> value = util::read_json(body, util::DuplicateKeys::last_wins);
  if (!value || !value->is_object()) return std::nullopt;
  const auto responses = value->find("methodResponses");
  if (responses == value->end() || !responses->is_array()) return std::nullopt;
  for (const auto& response : *responses) {
    if (!response.is_array() || response.empty() || !response[0].is_string()) return std::nullopt;
    const bool has_arguments = response.size() >= 2 && response[1].is_object();
    if (response[0] == "error") {
      if (has_arguments) {
        const nlohmann::json& arguments = response[1];
        if (auto it = arguments.find("description"); it != arguments.end()) {
          // A description that is present but not text gives the fixed word at once; the type is
          // not tried then.
          return it->is_string() ? it->get<std::string>() : std::string("error");
        }
        if (auto it = arguments.find("type"); it != arguments.end() && it->is_string()) return it->get<std::string>();
      }
      return std::string("error");
    }
    if (!has_arguments) continue;
    // For {"notCreated":{"s":{"type":"forbiddenFrom"}}} the entry under "s" has no description, so
    // the result is "forbiddenFrom". An empty or null member is no refusal and the next key is
    // tried.
    for (const char* key : {"notCreated", "notUpdated", "notDestroyed"}) {
      const auto refused = response[1].find(key);
      if (refused == response[1].end() || !refused->is_object() || refused->empty()) continue;
      // Objects are ordered maps: begin() is the entry whose key sorts first.
      const nlohmann::json& entry = refused->begin().value();
      if (entry.is_object()) {
        if (auto it = entry.find("description"); it != entry.end()) {
          return it->is_string() ? it->get<std::string>() : std::string("refused");
        }
        if (auto it = entry.find("type"); it != entry.end() && it->is_string()) return it->get<std::string>();
      }
      return std::string("refused");
    }
  }
  return std::nullopt;
}

}  // namespace sending

/*
 * Builds the JSON records that the importers share and derives a folder name from a mailbox
 * address. The builders check nothing, so callers must pass valid fields and non-empty lists.
 */
#include "importers/rule.hpp"

#include "util/text.hpp"

namespace importers {

nlohmann::json condition_json(std::string_view field, std::string value) {
  return {{"field", field}, {"value", std::move(value)}};
}

nlohmann::json action_json(std::string_view type) { return {{"type", type}}; }

nlohmann::json move_action(std::string folder_name) {
  return {{"folderName", std::move(folder_name)}, {"type", "move"}};
}

nlohmann::json forward_action(std::string address) { return {{"to", std::move(address)}, {"type", "forward"}}; }

nlohmann::json rule_json(std::string name, bool enabled, bool match_any, nlohmann::json conditions,
                         nlohmann::json actions, bool partial) {
  return {{"actions", std::move(actions)},
          {"conditions", std::move(conditions)},
          {"enabled", enabled},
          {"match", match_any ? "any" : "all"},
          {"name", std::move(name)},
          {"partial", partial}};
}

// Example: after the scheme, "box/Work/A+B%20C&x" is cut to "Work/A+B%20C&x", then to "A+B%20C&x",
// and decodes to "A+B C". Splitting comes before decoding, so a "%2F" stays part of the name.
std::string folder_name_from_url(std::string_view url) {
  std::string_view rest = url;
  if (const auto scheme = rest.find("://"); scheme != std::string_view::npos) {
    rest.remove_prefix(scheme + 3);
    if (const auto second = rest.find("://"); second != std::string_view::npos) rest = rest.substr(0, second);
  }
  if (const auto slash = rest.find('/'); slash != std::string_view::npos) rest.remove_prefix(slash + 1);
  if (const auto last = rest.rfind('/'); last != std::string_view::npos) rest.remove_prefix(last + 1);
  // A literal "+" is no blank here; the value ends at the first "&".
  std::string segment;
  for (const char c : rest.substr(0, rest.find('&'))) {
    if (c == '+') {
      // Form decoding would turn a bare "+" into a blank; "%2B" comes back as "+".
      segment += "%2B";
    } else {
      segment += c;
    }
  }
  // Decoding can produce invalid UTF-8, for example from "%FF", so the replacement has to come
  // last.
  return util::utf8_lossy(util::form_decode(segment));
}

}  // namespace importers

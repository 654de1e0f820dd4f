#pragma once
// Apple Mail's rules and signatures, kept in property lists (binary or XML)
// under a "V…" folder of "Library/Mail".

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace importers {

// A property list as JSON: dictionaries (only the keys the importer reads),
// arrays, strings (invalid UTF-8 replaced) and booleans; every other value
// is null. Nothing when the bytes are no property list, or one nested
// deeper or holding more than `PlistBounds` allows (references of a binary
// list counted as often as they occur).
std::optional<nlohmann::json> read_plist(std::string_view bytes);

// One element of the rule list as a rule record; nothing for an element that
// is no dictionary or yields no condition or no action.
std::optional<nlohmann::json> convert_apple_rule(const nlohmann::json& element);

// The rules of a rule list's root: the array itself, or a dictionary's
// "rules" array.
std::vector<nlohmann::json> apple_rules(const nlohmann::json& root);

// The "MailData" of a version folder as an import source with app "apple".
nlohmann::json import_apple(const std::filesystem::path& version_folder);

}  // namespace importers

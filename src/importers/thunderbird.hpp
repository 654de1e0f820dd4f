#pragma once
// A Thunderbird profile: signatures and tags from its preference file, filter
// rules from the accounts' filter files.

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace importers {

// Preference name to value, names in byte order; a later line wins.
using Preferences = std::map<std::string, std::string>;

// The user_pref("name", value) lines of a preference file, values unquoted
// and unescaped; every other line is skipped.
Preferences read_prefs(std::string_view text);

// The identities' signatures as {"html","name"}, in name order of their
// preferences.
std::vector<nlohmann::json> prefs_signatures(const Preferences& prefs);
// The message tags as {"color","name"}, in name order of their preferences.
std::vector<nlohmann::json> prefs_categories(const Preferences& prefs);

struct ConditionSet {
  nlohmann::json conditions = nlohmann::json::array();
  bool match_any = false;
  bool partial = false;  // a term that the rule record cannot express
};

// The value of a filter's "condition" line: "OR" or "AND" and its
// parenthesised terms "field,operator,value".
ConditionSet parse_filter_condition(std::string_view text);

// The rules of one filter file; filters without a condition or an action are
// left out.
std::vector<nlohmann::json> read_filter_rules(std::string_view text);

// The profile as an import source with app "thunderbird"; unreadable files
// contribute nothing.
nlohmann::json import_thunderbird(const std::filesystem::path& profile);

}  // namespace importers

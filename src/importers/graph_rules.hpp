#pragma once
// Inbox rules of a Microsoft 365 mailbox (Graph messageRule objects) as rule
// records, folders named by their display names.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace importers {

// Folder id to display name.
using FolderMap = std::map<std::string, std::string>;

// The folder map of a folder answer's `value` array: entries with an `id`
// and a `displayName` text, a later id replacing an earlier one.
FolderMap graph_folder_map(const nlohmann::json& answer);

// One messageRule as a rule record (match "all"); nothing when it yields no
// condition or no action.
std::optional<nlohmann::json> convert_graph_rule(const nlohmann::json& rule, const FolderMap& folders);

// The rules of a rule answer's `value` array.
std::vector<nlohmann::json> graph_rules(const nlohmann::json& answer, const FolderMap& folders);

}  // namespace importers

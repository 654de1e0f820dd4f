#pragma once
// The inbox rules and categories of a Microsoft 365 mailbox, read through
// Microsoft Graph after an OAuth sign-in in the user's browser.

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "util/result.hpp"

namespace importers {

// Graph documents read after the sign-in, in this order.
inline constexpr const char* graph_rules_path = "mailFolders/inbox/messageRules";
inline constexpr const char* graph_folders_path = "mailFolders?$top=250&$select=id,displayName";
inline constexpr const char* graph_categories_path = "outlook/masterCategories";

// "offline_access openid email" and the Graph permissions to read the
// mailbox settings and mail, each behind the Graph resource address.
std::string graph_import_scope(const std::string& graph_resource);

// Signs in with the "microsoft" provider (the authorize address handed to
// `open_url`), reads the three documents and answers the import source
// {"app":"microsoft","categories","rules","signatures":[]}. A failed sign-in
// or any failed or refused request fails; the tokens are not kept.
util::Result<nlohmann::json> import_microsoft(const std::function<void(const std::string&)>& open_url);

}  // namespace importers

#pragma once
// The one record of a filter rule taken over from another mail program:
// conditions that all mean "field contains value", a few actions, and a
// mark for rules that lost something on the way.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace importers {

// {"field","value"}; field is "from", "to", "subject" or "body".
nlohmann::json condition_json(std::string_view field, std::string value);
// {"type"} for "markRead", "flag", "delete" and "stop".
nlohmann::json action_json(std::string_view type);
// {"folderName","type":"move"}.
nlohmann::json move_action(std::string folder_name);
// {"to","type":"forward"}.
nlohmann::json forward_action(std::string address);

// The rule object, members in key order; "any" when match_any, else "all".
// Callers only build it with at least one condition and one action.
nlohmann::json rule_json(std::string name, bool enabled, bool match_any, nlohmann::json conditions,
                         nlohmann::json actions, bool partial);

// The display name of the folder a mailbox address names: what follows
// "://" (up to a second one), then what follows the first "/", its last
// segment, form-decoded with "+" kept ("" when the text ends in "/").
std::string folder_name_from_url(std::string_view url);

}  // namespace importers

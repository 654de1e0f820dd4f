/*
 * Converts already parsed Graph answers into rule records and makes no request itself.
 * graph_folder_map has to run first, because a rule names its target folder by id and
 * convert_graph_rule needs the map to find the display name. graph_rules unwraps the answer's
 * "value" array and passes each element on, keeping the order and leaving out those that yield no
 * record. Members of an unexpected type are passed over, not treated as errors, so one odd rule
 * doesn't stop the others.
 */
#include "importers/graph_rules.hpp"

#include <array>
#include <string_view>

#include "importers/rule.hpp"

namespace importers {
namespace {

// Takes a JSON value of any type and answers null for a non-object, so lookups can be chained on
// unchecked input. The pointer leads into `object` and must not outlive it.
const nlohmann::json* member(const nlohmann::json& object, const char* name) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(name);
  return found == object.end() ? nullptr : &*found;
}

// An answer without a "value" array, such as an error object, gives null, which both callers turn
// into an empty result.
const nlohmann::json* value_array(const nlohmann::json& answer) {
  const nlohmann::json* value = member(answer, "value");
  return value != nullptr && value->is_array() ? value : nullptr;
}

// Only a JSON true counts; a missing member, the number 1 or the text "true" doesn't.
bool is_true(const nlohmann::json& object, const char* name) {
  const nlohmann::json* value = member(object, name);
  return value != nullptr && value->is_boolean() && value->get<bool>();
}

// The addresses of a recipient list: each `emailAddress.address` text.
std::vector<std::string> addresses(const nlohmann::json* list) {
  std::vector<std::string> out;
  // Null is allowed, so callers can pass the result of member() straight in. Recipients without a
  // text address are left out.
  if (list == nullptr || !list->is_array()) return out;
  for (const nlohmann::json& recipient : *list) {
    const nlohmann::json* email = member(recipient, "emailAddress");
    const nlohmann::json* address = email != nullptr ? member(*email, "address") : nullptr;
    if (address != nullptr && address->is_string()) out.push_back(address->get<std::string>());
  }
  return out;
}

// Pairs a Graph condition member with the record field it fills. The same names appear again in
// the `known` test of convert_graph_rule: a member added only here would be converted and still
// mark the rule as partial.
struct TextCondition {
  const char* member;
  const char* field;
};
constexpr std::array<TextCondition, 4> text_conditions = {{{"senderContains", "from"},
                                                           {"recipientContains", "to"},
                                                           {"subjectContains", "subject"},
                                                           {"bodyContains", "body"}}};

// A condition member the record cannot express counts only when it asks for
// something: not null, not false, not an empty list.
bool asks_something(const nlohmann::json& value) {
  // Anything that is not null, a boolean or an array counts as a demand. So false and [] give
  // false, while "high", 0 and {} give true.
  if (value.is_null()) return false;
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_array()) return !value.empty();
  return true;
}

}  // namespace

FolderMap graph_folder_map(const nlohmann::json& answer) {
  FolderMap folders;
  const nlohmann::json* list = value_array(answer);
  if (list == nullptr) return folders;
  for (const nlohmann::json& folder : *list) {
    const nlohmann::json* id = member(folder, "id");
    const nlohmann::json* name = member(folder, "displayName");
    // A folder lacking either text stays out of the map, and a rule that moves mail to it then
    // loses that action.
    if (id != nullptr && id->is_string() && name != nullptr && name->is_string()) {
      folders[id->get<std::string>()] = name->get<std::string>();
    }
  }
  return folders;
}

std::optional<nlohmann::json> convert_graph_rule(const nlohmann::json& rule, const FolderMap& folders) {
  if (!rule.is_object()) return std::nullopt;
  const nlohmann::json* display_name = member(rule, "displayName");
  std::string name = display_name != nullptr && display_name->is_string() ? display_name->get<std::string>() : "Regel";
  const nlohmann::json* enabled_flag = member(rule, "isEnabled");
  // A rule is enabled unless isEnabled is an explicit false. is_true would not do here, as it
  // would disable rules that lack the member.
  const bool enabled = !(enabled_flag != nullptr && enabled_flag->is_boolean() && !enabled_flag->get<bool>());

  nlohmann::json conditions = nlohmann::json::array();
  bool partial = false;
  if (const nlohmann::json* given = member(rule, "conditions"); given != nullptr && given->is_object()) {
    for (std::string& address : addresses(member(*given, "fromAddresses"))) {
      conditions.push_back(condition_json("from", std::move(address)));
    }
    for (const TextCondition& kind : text_conditions) {
      const nlohmann::json* list = member(*given, kind.member);
      if (list == nullptr || !list->is_array()) continue;
      for (const nlohmann::json& text : *list) {
        if (text.is_string()) conditions.push_back(condition_json(kind.field, text.get<std::string>()));
      }
    }
    // A second pass over all members finds those the record has no field for. An `importance` of
    // "high" marks the rule as partial; `hasAttachments` set to false doesn't.
    for (const auto& [key, value] : given->items()) {
      const bool known = key == "fromAddresses" || key == "senderContains" || key == "recipientContains" ||
                         key == "subjectContains" || key == "bodyContains";
      if (!known && asks_something(value)) partial = true;
    }
  }

  nlohmann::json actions = nlohmann::json::array();
  if (const nlohmann::json* given = member(rule, "actions"); given != nullptr && given->is_object()) {
    if (is_true(*given, "markAsRead")) actions.push_back(action_json("markRead"));
    if (const nlohmann::json* target = member(*given, "moveToFolder"); target != nullptr && target->is_string()) {
      // moveToFolder holds an id, which means nothing outside the mailbox. Without a display name
      // the move is dropped and the rule marked, not given the raw id.
      const auto folder = folders.find(target->get<std::string>());
      if (folder != folders.end()) {
        actions.push_back(move_action(folder->second));
      } else {
        partial = true;
      }
    }
    // Each address becomes a forward action of its own, because the record's "to" holds a single
    // text.
    for (std::string& address : addresses(member(*given, "forwardTo"))) {
      actions.push_back(forward_action(std::move(address)));
    }
    if (is_true(*given, "delete")) actions.push_back(action_json("delete"));
    if (is_true(*given, "stopProcessingRules")) actions.push_back(action_json("stop"));
  }
  // `partial` doesn't save a rule: if an unknown folder was its only action, nothing is returned.
  if (conditions.empty() || actions.empty()) return std::nullopt;
  return rule_json(std::move(name), enabled, false, std::move(conditions), std::move(actions), partial);
}

std::vector<nlohmann::json> graph_rules(const nlohmann::json& answer, const FolderMap& folders) {
  std::vector<nlohmann::json> rules;
  const nlohmann::json* list = value_array(answer);
  if (list == nullptr) return rules;
  for (const nlohmann::json& element : *list) {
    if (std::optional<nlohmann::json> rule = convert_graph_rule(element, folders)) rules.push_back(std::move(*rule));
  }
  return rules;
}

}  // namespace importers

/*
 * Turns the text of a notice request into an api::Notice or a failure text. read_notice parses the
 * body and accepts two shapes, an array by position and an object by name; both hand each value to
 * set_field, which checks its type and stores it. Reading stops at the first failure, and the
 * partly filled notice is then discarded.
 */
#include "commands/notice.hpp"

#include <array>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "util/json.hpp"

namespace commands {
namespace {

using nlohmann::json;

// The order carries meaning: it gives the array positions, the first two are the required ones,
// and set_field picks its target by the same index. A change here needs the matching change there.
constexpr std::size_t field_count = 6;
constexpr std::array<std::string_view, field_count> field_names = {"id",      "title",       "body",
                                                                   "actions", "reply_label", "archive_label"};

util::Failure wrong_type(std::string_view field, std::string_view expected) {
  return util::Failure{"falscher Typ fuer " + std::string(field) + ", erwartet " + std::string(expected)};
}

// Stores one field from its JSON value; a failure text when the type is wrong.
std::optional<util::Failure> set_field(api::Notice& notice, std::size_t index, const json& value) {
  // Index 3 is "actions", the only boolean. JSON null is refused for every field, so an optional
  // field must be left out and not sent as null.
  if (index == 3) {
    if (!value.is_boolean()) return wrong_type(field_names[index], "boolean");
    notice.actions = value.get<bool>();
    return std::nullopt;
  }
  if (!value.is_string()) return wrong_type(field_names[index], "string");
  std::string text = value.get<std::string>();
  switch (index) {
    case 0:
      notice.id = std::move(text);
      break;
    case 1:
      notice.title = std::move(text);
      break;
    case 2:
      notice.body = std::move(text);
      break;
    case 4:
      notice.reply_label = std::move(text);
      break;
    // Stands for index 5; both callers keep the index below field_count.
    default:
      notice.archive_label = std::move(text);
      break;
  }
  return std::nullopt;
}

}  // namespace

util::Result<api::Notice> read_notice(std::string_view body) {
  // Refusing duplicates covers "duplicate field" for every key, known or not.
  std::optional<json> value = util::read_json(body, util::DuplicateKeys::refuse);
  if (!value) return util::Failure{"kein gueltiges JSON fuer struct Notice"};
  api::Notice notice;
  if (value->is_array()) {
    // The first two positions are id and title, both required. ["7","Mail","Hi"] fills id, title
    // and body and leaves the other fields at their defaults.
    if (value->size() < 2) {
      return util::Failure{"ungueltige Laenge " + std::to_string(value->size()) + ", erwartet struct Notice"};
    }
    if (value->size() > field_count) return util::Failure{"zu viele Elemente fuer struct Notice"};
    for (std::size_t i = 0; i < value->size(); ++i) {
      if (auto failure = set_field(notice, i, (*value)[i])) return *failure;
    }
    return notice;
  }
  if (!value->is_object()) return util::Failure{"falscher Typ, erwartet struct Notice"};
  for (std::size_t i = 0; i < field_count; ++i) {
    auto it = value->find(std::string(field_names[i]));
    if (it == value->end()) {
      // Only id and title have an index below 2; a later field that is missing keeps its default.
      if (i < 2) return util::Failure{"fehlendes Feld " + std::string(field_names[i])};
      continue;
    }
    if (auto failure = set_field(notice, i, *it)) return *failure;
  }
  return notice;
}

}  // namespace commands

#pragma once
// JSON text in and out, on top of nlohmann-json.
//
// Values the native side builds are written compactly with object members in
// ascending byte order of their keys (`write_json`); records with a fixed
// field list keep their field order (`write_record`). Reading goes through a
// SAX handler so that duplicate keys can be refused where a reader must not
// silently pick one of two values.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace util {

// refuse: a key named twice in any object makes the text no value;
// refuse_outermost: only in the outermost object (nested values may repeat
// keys, the last one wins); last_wins: never refused.
enum class DuplicateKeys { refuse, refuse_outermost, last_wins };

// Deepest nesting of arrays and objects that `read_json` accepts.
inline constexpr std::size_t max_json_depth = 128;

std::string write_json(const nlohmann::json& value);

// The member of that name when the value is an object that has it.
const nlohmann::json* json_member(const nlohmann::json& object, std::string_view name);
// That member's text, when it is a text.
std::optional<std::string> json_text(const nlohmann::json& object, std::string_view name);
std::string write_record(const nlohmann::ordered_json& record);

// The one JSON value of the whole text (white space around it allowed), or
// nothing when the text is no JSON, nests deeper than max_json_depth or, with
// DuplicateKeys::refuse, names a key twice in one object.
std::optional<nlohmann::json> read_json(std::string_view text, DuplicateKeys duplicates = DuplicateKeys::refuse);
// The same for bytes such as a request or answer body.
inline std::optional<nlohmann::json> read_json(std::span<const std::uint8_t> bytes,
                                               DuplicateKeys duplicates = DuplicateKeys::refuse) {
  return read_json(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), duplicates);
}

// A value read with DuplicateKeys::last_wins, and whether any object named a
// key twice (where DuplicateKeys::refuse would have given no value), so one
// reading serves readers of both kinds.
struct LenientJson {
  nlohmann::json value;
  bool repeated_keys = false;
};
std::optional<LenientJson> read_json_lenient(std::span<const std::uint8_t> bytes);

}  // namespace util

/*
 * Turns a mail program's data folder into an import source of rules and signatures. Both lists
 * take the same path: the file is read up to a size limit, read_plist bounds and parses it, and
 * plist_json copies the tree into JSON, so the conversion code never handles library nodes. Rules
 * then pass through apple_rules and convert_apple_rule, which build their records with the helpers
 * of rule.hpp, while apple_signatures opens one message file for each usable list entry. A list
 * that can't be read gives an empty result rather than an error, and an unusable entry is skipped
 * without ending the import.
 */
#include "importers/apple.hpp"

#include <plist/plist.h>

#include <cstdint>
#include <span>
#include <string>

#include "importers/plist_bounds.hpp"
#include "importers/rule.hpp"
#include "importers/signatures.hpp"
#include "messagefile/eml.hpp"
#include "util/file.hpp"
#include "util/handle.hpp"
#include "util/text.hpp"
#include "util/json.hpp"

namespace importers {
namespace {

namespace fs = std::filesystem;

// The dictionary keys of rule lists, rules, criteria and signature lists.
constexpr const char* read_keys[] = {"rules",
                                     "RuleName",
                                     "Active",
                                     "AllCriteriaMustBeSatisfied",
                                     "Criteria",
                                     "MarkRead",
                                     "MarkFlagged",
                                     "Deletes",
                                     "ShouldTransferMessage",
                                     "MailboxURL",
                                     "StopEvaluatingRules",
                                     "Header",
                                     "Expression",
                                     "SignatureUniqueId",
                                     "SignatureName"};

// Deeper nesting than any rule or signature list needs is cut off (lists
// nested deeper are refused before this).
constexpr int max_depth = 64;

// No rule or signature list comes near this size.
constexpr std::uint64_t max_plist_bytes = 16u << 20;

// Copies by recursion, so the result holds no pointer into the library's tree and outlives it;
// read_plist relies on that, as it frees the tree on return.
nlohmann::json plist_json(plist_t node, int depth) {
  // The root comes in at depth 0. read_plist has already refused trees of more than 64 levels, so
  // the deepest value it passes on has depth 63.
  if (node == nullptr || depth > max_depth) return nullptr;
  switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
      std::uint8_t value = 0;
      plist_get_bool_val(node, &value);
      return value != 0;
    }
    case PLIST_STRING: {
      // The pointer form: the copying getter ends the process on a string
      // with a zero byte inside.
      std::uint64_t length = 0;
      const char* text = plist_get_string_ptr(node, &length);
      // The explicit length keeps text that follows an inner zero byte. Invalid UTF-8 has to be
      // replaced here because nlohmann::json by default throws when it serialises a string
      // containing it.
      return text != nullptr ? util::utf8_lossy(std::string_view(text, length)) : std::string();
    }
    case PLIST_ARRAY: {
      nlohmann::json array = nlohmann::json::array();
      const std::uint32_t size = plist_array_get_size(node);
      // Elements of an unsupported type are stored as null, not dropped, so the array keeps its
      // length and order; the converters pass over them with is_object checks.
      for (std::uint32_t i = 0; i < size; ++i) array.push_back(plist_json(plist_array_get_item(node, i), depth + 1));
      return array;
    }
    case PLIST_DICT: {
      // Only the keys the importer reads, looked up by name: reading every
      // key through the library's iterator ends the process on a key with a
      // zero byte inside.
      nlohmann::json object = nlohmann::json::object();
      for (const char* key : read_keys) {
        // An absent key stays absent in the object, while a present key with an unsupported value
        // becomes null. The converters treat both alike.
        if (plist_t value = plist_dict_get_item(node, key); value != nullptr)
          object[key] = plist_json(value, depth + 1);
      }
      return object;
    }
    default:
      // Numbers, dates and data end here. A flag stored as the integer 1 therefore becomes null
      // and counts as not set in is_true.
      return nullptr;
  }
}

// The pointer leads into `object` and is valid only while that object lives unchanged.
const nlohmann::json* member(const nlohmann::json& object, const char* name) {
  const auto found = object.find(name);
  return found == object.end() ? nullptr : &*found;
}

// A missing, null or non-boolean member counts as false, so callers need no check of their own.
bool is_true(const nlohmann::json& object, const char* name) {
  const nlohmann::json* value = member(object, name);
  return value != nullptr && value->is_boolean() && value->get<bool>();
}

// The record knows one recipient field, so three headers share "to". The comparison is
// case-sensitive: "Subject" maps, "subject" doesn't. The returned views refer to literals and so
// outlive `header`.
std::optional<std::string_view> header_field(std::string_view header) {
  if (header == "From") return "from";
  if (header == "To" || header == "Cc" || header == "AnyRecipient") return "to";
  if (header == "Subject") return "subject";
  if (header == "Body") return "body";
  return std::nullopt;
}

std::optional<nlohmann::json> read_plist_file(const fs::path& path) {
  // The limit stops an oversized file at the read; read_plist tests it again because it can also
  // be called with bytes from elsewhere.
  util::Result<std::string> bytes = util::read_file(path.string(), max_plist_bytes);
  if (!bytes) return std::nullopt;
  return read_plist(bytes.value());
}

// A signature id names one file of the signature folder, nothing beside it.
bool safe_signature_id(std::string_view id) {
  // The id becomes part of a path. A slash or ".." could lead out of the folder, and a zero byte
  // would end the path early in a system call. The test is coarse: "a..b" is refused too.
  return id.find('/') == std::string_view::npos && id.find("..") == std::string_view::npos &&
         id.find('\0') == std::string_view::npos;
}

std::vector<nlohmann::json> apple_signatures(const fs::path& mail_data) {
  std::vector<nlohmann::json> signatures;
  const std::optional<nlohmann::json> list = read_plist_file(mail_data / "Signatures" / "AllSignatures.plist");
  // Only a bare array is accepted here, whereas apple_rules also takes a dictionary around the
  // list.
  if (!list || !list->is_array()) return signatures;
  for (const nlohmann::json& entry : *list) {
    if (!entry.is_object()) continue;
    const std::optional<std::string> id = util::json_text(entry, "SignatureUniqueId");
    if (!id || !safe_signature_id(*id)) continue;
    util::Result<std::string> bytes = util::read_file((mail_data / "Signatures" / (*id + ".mailsignature")).string());
    if (!bytes) continue;
    const std::string& content = bytes.value();
    // The span only views `content`, so `bytes` has to stay alive during the call.
    util::Result<nlohmann::json> message =
        messagefile::read_eml(std::span(reinterpret_cast<const std::uint8_t*>(content.data()), content.size()));
    if (!message) continue;
    // Only the HTML form of the message is used; a signature without one is left out.
    const nlohmann::json* html = member(message.value(), "html");
    if (html == nullptr || !html->is_string()) continue;
    signatures.push_back({{"html", signature_body(html->get<std::string>())},
                          {"name", util::json_text(entry, "SignatureName").value_or("Signatur")}});
  }
  return signatures;
}

}  // namespace

std::optional<nlohmann::json> read_plist(std::string_view bytes) {
  if (bytes.empty() || bytes.size() > max_plist_bytes) return std::nullopt;
  // The size limit of 16 MiB (16,777,216 bytes) lies far below the 32-bit range, so the cast loses
  // nothing.
  const auto length = static_cast<std::uint32_t>(bytes.size());
  // A binary list is measured before the library reads it (it copies a value
  // once per reference and reads nested lists recursively); the library
  // reads XML without recursion, so an XML tree is measured once built.
  const bool binary = plist_is_binary(bytes.data(), length) != 0;
  if (binary ? !binary_plist_within_bounds(bytes) : !xml_plist_within_bounds(bytes)) return std::nullopt;
  plist_t raw = nullptr;
  plist_from_memory(bytes.data(), length, &raw);
  // A failed parse shows as a null tree, which is why the call's return code isn't looked at.
  if (raw == nullptr) return std::nullopt;
  if (!plist_tree_within_bounds(raw)) {
    // The tree may be too deep for the recursive plist_free, so it must not reach `root` below
    // before this check has passed.
    free_plist_tree(raw);
    return std::nullopt;
  }
  // Nesting is now known to be within bounds, so the library's own release will do. It runs after
  // the return value has been built.
  const util::Owned<void, plist_free> root(raw);
  return plist_json(raw, 0);
}

std::optional<nlohmann::json> convert_apple_rule(const nlohmann::json& element) {
  if (!element.is_object()) return std::nullopt;
  nlohmann::json conditions = nlohmann::json::array();
  bool partial = false;
  if (const nlohmann::json* criteria = member(element, "Criteria"); criteria != nullptr && criteria->is_array()) {
    for (const nlohmann::json& criterion : *criteria) {
      if (!criterion.is_object()) continue;
      const std::optional<std::string> header = util::json_text(criterion, "Header");
      const std::optional<std::string_view> field = header ? header_field(*header) : std::nullopt;
      std::optional<std::string> expression = util::json_text(criterion, "Expression");
      // A criterion that can't be expressed is dropped, but the rule stays and is marked. With
      // criteria on "Subject" and "Date", the record gets one condition and partial = true.
      if (!field || !expression) {
        partial = true;
        continue;
      }
      conditions.push_back(condition_json(*field, std::move(*expression)));
    }
  }
  nlohmann::json actions = nlohmann::json::array();
  if (is_true(element, "MarkRead")) actions.push_back(action_json("markRead"));
  if (is_true(element, "MarkFlagged")) actions.push_back(action_json("flag"));
  if (is_true(element, "Deletes")) actions.push_back(action_json("delete"));
  // Both members are needed: an address without a true ShouldTransferMessage adds no move.
  if (const std::optional<std::string> url = util::json_text(element, "MailboxURL");
      url && is_true(element, "ShouldTransferMessage")) {
    actions.push_back(move_action(folder_name_from_url(*url)));
  }
  if (is_true(element, "StopEvaluatingRules")) actions.push_back(action_json("stop"));
  // This also drops a rule whose criteria were all unusable, even though `partial` was set for it.
  if (conditions.empty() || actions.empty()) return std::nullopt;
  // The match flag is inverted: a true AllCriteriaMustBeSatisfied gives match_any = false. When it
  // is missing the rule matches "any", and a missing Active leaves the rule disabled.
  return rule_json(util::json_text(element, "RuleName").value_or("Regel"), is_true(element, "Active"),
                   !is_true(element, "AllCriteriaMustBeSatisfied"), std::move(conditions), std::move(actions), partial);
}

std::vector<nlohmann::json> apple_rules(const nlohmann::json& root) {
  std::vector<nlohmann::json> rules;
  const nlohmann::json* list = &root;
  // A dictionary without "rules" makes `list` null, which the next check turns into an empty
  // result.
  if (root.is_object()) list = member(root, "rules");
  if (list == nullptr || !list->is_array()) return rules;
  for (const nlohmann::json& element : *list) {
    if (std::optional<nlohmann::json> rule = convert_apple_rule(element)) rules.push_back(std::move(*rule));
  }
  return rules;
}

nlohmann::json import_apple(const fs::path& version_folder) {
  const fs::path mail_data = version_folder / "MailData";
  const std::optional<nlohmann::json> rules_root = read_plist_file(mail_data / "SyncedRules.plist");
  // The four members are present even when the rule list is absent or refused; "rules" is then an
  // empty array.
  return {{"app", "apple"},
          {"categories", nlohmann::json::array()},
          {"rules", rules_root ? apple_rules(*rules_root) : std::vector<nlohmann::json>{}},
          {"signatures", apple_signatures(mail_data)}};
}

}  // namespace importers

/*
 * Reads a mail profile folder and turns its preferences and filter files into one JSON import
 * source. import_thunderbird parses prefs.js into a map, from which signatures and categories are
 * drawn, and collects the rules of the account folders below ImapMail and Mail. A filter file is
 * read line by line into a single open Filter: a name line closes the previous one and starts the
 * next, and the lines after it fill it in. What has no counterpart in a rule marks it as partial
 * instead of stopping the import.
 */
#include "importers/thunderbird.hpp"

#include <optional>
#include <system_error>

#include "importers/rule.hpp"
#include "util/file.hpp"
#include "util/text.hpp"
#include "util/unicode.hpp"

namespace importers {
namespace {

namespace fs = std::filesystem;

// The lines of a text, a carriage return before each line feed removed.
std::vector<std::string_view> split_lines(std::string_view text) {
  // The lines are views into text, so the caller's buffer must outlive them. A final line feed
  // adds no empty line: "a\r\nb\n" gives "a" and "b".
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::string_view trim_end_of(std::string_view text, char c) {
  while (text.ends_with(c)) text.remove_suffix(1);
  return text;
}

// A filter value: trimmed, every leading and trailing double quote removed,
// escaped double quotes unescaped.
std::string filter_value(std::string_view text) {
  // The enclosing quotes go before the escaped ones are resolved, so "say \"hi\" now" becomes say
  // "hi" now.
  text = util::unicode_trim(text);
  while (text.starts_with('"')) text.remove_prefix(1);
  text = trim_end_of(text, '"');
  return util::replace_all(text, "\\\"", "\"");
}

// The file as UTF-8 text; nothing when it cannot be read or is no UTF-8.
std::optional<std::string> read_text(const fs::path& path) {
  // A failed read is ruled out before value() is touched, and the text is then moved out instead
  // of copied.
  util::Result<std::string> bytes = util::read_file(path.string());
  if (!bytes || !util::valid_utf8(bytes.value())) return std::nullopt;
  return std::move(bytes).value();
}

std::optional<std::string> preference(const Preferences& prefs, const std::string& name) {
  const auto found = prefs.find(name);
  if (found == prefs.end()) return std::nullopt;
  return found->second;
}

std::optional<std::string_view> middle(std::string_view key, std::string_view prefix, std::string_view suffix) {
  // The size test keeps prefix and suffix from sharing characters, which would make the length
  // below wrap around. mailnews.tags.tag matches both ends but has 17 characters where 18 are
  // needed; mailnews.tags.work.tag gives work.
  if (key.size() < prefix.size() + suffix.size() || !key.starts_with(prefix) || !key.ends_with(suffix)) {
    return std::nullopt;
  }
  return key.substr(prefix.size(), key.size() - prefix.size() - suffix.size());
}

// Several address fields fall together into "to". A field without a counterpart gives nothing,
// which makes the caller set partial. The views returned refer to literals and stay valid.
std::optional<std::string_view> rule_field(std::string_view field) {
  if (field == "from") return "from";
  if (field == "to" || field == "cc" || field == "to or cc" || field == "all addresses") return "to";
  if (field == "subject") return "subject";
  if (field == "body") return "body";
  return std::nullopt;
}

bool known_operator(std::string_view op) {
  return op == "is" || op == "contains" || op == "begins with" || op == "ends with";
}

// Which action still waits for its argument: forwarding and moving name their target on a later
// actionValue line.
enum class Pending { none, forward, move };

// The filter being read. The defaults hold for lines the file leaves out, so a filter without an
// enabled line counts as enabled.
struct Filter {
  std::string name;
  bool enabled = true;
  bool match_any = false;
  nlohmann::json conditions = nlohmann::json::array();
  nlohmann::json actions = nlohmann::json::array();
  bool partial = false;
  Pending pending = Pending::none;
};

// Closes the open filter, if there is one. It becomes a rule only when it has both a condition and
// an action, and it is emptied either way, so calling this again adds nothing.
void finish(std::optional<Filter>& filter, std::vector<nlohmann::json>& rules) {
  if (filter && !filter->conditions.empty() && !filter->actions.empty()) {
    rules.push_back(rule_json(std::move(filter->name), filter->enabled, filter->match_any,
                              std::move(filter->conditions), std::move(filter->actions), filter->partial));
  }
  filter.reset();
}

void apply_action(Filter& filter, std::string_view value) {
  // Forgets a forward or move whose argument never came, so that a later actionValue cannot be
  // credited to it.
  filter.pending = Pending::none;
  if (value == "Delete") {
    filter.actions.push_back(action_json("delete"));
  } else if (value == "Mark read") {
    filter.actions.push_back(action_json("markRead"));
  } else if (value == "Mark flagged") {
    filter.actions.push_back(action_json("flag"));
  } else if (value == "Stop execution") {
    filter.actions.push_back(action_json("stop"));
  } else if (value == "Forward") {
    filter.pending = Pending::forward;
  } else if (value == "Move to folder") {
    filter.pending = Pending::move;
  } else {
    filter.partial = true;
  }
}

}  // namespace

Preferences read_prefs(std::string_view text) {
  constexpr std::string_view prefix = "user_pref(\"";
  Preferences prefs;
  for (const std::string_view raw : split_lines(text)) {
    const std::string_view line = util::unicode_trim(raw);
    if (line.size() < prefix.size() || !line.starts_with(prefix)) continue;
    const std::string_view rest = line.substr(prefix.size());
    // The name ends at the first quote followed directly by a comma; a line without that pair is
    // skipped.
    const auto pair = rest.find("\",");
    if (pair == std::string_view::npos) continue;
    std::string_view value = util::unicode_trim(rest.substr(pair + 2));
    // Peels the line from the outside in: for user_pref("a", "x)"); the value goes from "x)"); to
    // "x)") to "x)". The closing quote shields a bracket that belongs to the text. An unquoted
    // value such as true loses only the line's ending.
    value = util::unicode_trim(trim_end_of(value, ';'));
    value = util::unicode_trim(trim_end_of(value, ')'));
    // Asking for the closing quote behind the first character keeps a lone quote from counting as
    // both ends, which would make size() - 2 wrap around.
    if (value.starts_with('"') && value.substr(1).ends_with('"')) value = value.substr(1, value.size() - 2);
    std::string unescaped = util::replace_all(value, "\\\"", "\"");
    unescaped = util::replace_all(unescaped, "\\n", "\n");
    unescaped = util::replace_all(unescaped, "\\\\", "\\");
    prefs[std::string(rest.substr(0, pair))] = std::move(unescaped);
  }
  return prefs;
}

std::vector<nlohmann::json> prefs_signatures(const Preferences& prefs) {
  std::vector<nlohmann::json> signatures;
  for (const auto& [key, value] : prefs) {
    const std::optional<std::string_view> id = middle(key, "mail.identity.", ".htmlSigText");
    if (!id || util::unicode_trim(value).empty()) continue;
    const std::string identity = "mail.identity." + std::string(*id);
    // A missing preference compares unequal to "true", so the signature is then treated as plain
    // text and escaped below.
    const bool html = preference(prefs, identity + ".htmlSigFormat") == "true";
    std::string name = preference(prefs, identity + ".useremail").value_or(std::string(*id));
    std::string content = value;
    if (!html) {
      // The ampersand has to be replaced first; later it would also hit the entities just written
      // and turn &lt; into &amp;lt;. The line break comes last so that its own brackets are not
      // escaped.
      content = util::replace_all(content, "&", "&amp;");
      content = util::replace_all(content, "<", "&lt;");
      content = util::replace_all(content, ">", "&gt;");
      content = util::replace_all(content, "\n", "<br>");
    }
    signatures.push_back({{"html", std::move(content)}, {"name", std::move(name)}});
  }
  return signatures;
}

std::vector<nlohmann::json> prefs_categories(const Preferences& prefs) {
  std::vector<nlohmann::json> categories;
  for (const auto& [key, value] : prefs) {
    const std::optional<std::string_view> tag = middle(key, "mailnews.tags.", ".tag");
    if (!tag) continue;
    // A tag without a colour preference is kept, with an empty colour.
    categories.push_back(
        {{"color", preference(prefs, "mailnews.tags." + std::string(*tag) + ".color").value_or("")}, {"name", value}});
  }
  return categories;
}

ConditionSet parse_filter_condition(std::string_view text) {
  ConditionSet set;
  // Only a leading OR sets this; any other beginning means that all conditions must hold.
  set.match_any = util::unicode_trim(text).starts_with("OR");
  std::size_t at = 0;
  for (;;) {
    const auto open = text.find('(', at);
    if (open == std::string_view::npos) break;
    std::size_t depth = 0;
    bool quoted = false;
    std::size_t close = std::string_view::npos;
    // Finds the bracket that closes this term, ignoring brackets between double quotes. For
    // (subject,contains,a (b)) the depth runs 1, 2, 1, 0, so the inner pair stays part of the
    // value. The scan starts on the opening bracket, so depth is at least 1 before it is first
    // lowered.
    for (std::size_t i = open; i < text.size(); ++i) {
      const char c = text[i];
      if (c == '"') {
        quoted = !quoted;
      } else if (!quoted && c == '(') {
        ++depth;
      } else if (!quoted && c == ')') {
        if (--depth == 0) {
          close = i;
          break;
        }
      }
    }
    if (close == std::string_view::npos) break;
    const std::string_view term = text.substr(open + 1, close - open - 1);
    // Splits at the first two commas only, so a value may contain commas itself:
    // subject,contains,a, b has the value "a, b". With fewer commas the operator or the value
    // stays empty and the term is refused below.
    const auto first = term.find(',');
    const std::string_view field = term.substr(0, first);
    std::string_view op;
    std::string_view raw_value;
    if (first != std::string_view::npos) {
      const std::string_view rest = term.substr(first + 1);
      const auto second = rest.find(',');
      op = rest.substr(0, second);
      if (second != std::string_view::npos) raw_value = rest.substr(second + 1);
    }
    std::string value = filter_value(raw_value);
    const std::optional<std::string_view> mapped = rule_field(field);
    // A refused term is dropped but recorded in partial; the terms after it are still read.
    if (!mapped || !known_operator(op) || value.empty()) {
      set.partial = true;
    } else {
      set.conditions.push_back(condition_json(*mapped, std::move(value)));
    }
    at = close + 1;
  }
  return set;
}

std::vector<nlohmann::json> read_filter_rules(std::string_view text) {
  std::vector<nlohmann::json> rules;
  std::optional<Filter> filter;
  for (const std::string_view line : split_lines(text)) {
    const auto equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view key = util::unicode_trim(line.substr(0, equals));
    // Splits at the first equals sign, so further ones stay in the value.
    std::string value = filter_value(line.substr(equals + 1));
    if (key == "name") {
      finish(filter, rules);
      filter.emplace();
      filter->name = std::move(value);
      continue;
    }
    // Lines before the first name, such as file-wide settings, belong to no filter.
    if (!filter) continue;
    if (key == "enabled") {
      filter->enabled = value == "yes";
    } else if (key == "action") {
      apply_action(*filter, value);
    } else if (key == "actionValue") {
      if (filter->pending == Pending::forward) {
        filter->actions.push_back(forward_action(std::move(value)));
      } else if (filter->pending == Pending::move) {
        filter->actions.push_back(move_action(folder_name_from_url(value)));
      }
      // An argument is used once; a second actionValue without a new action in between adds
      // nothing.
      filter->pending = Pending::none;
    } else if (key == "condition") {
      ConditionSet set = parse_filter_condition(value);
      // A later condition line replaces the conditions of an earlier one, while partial is only
      // ever added to, since an unknown action may already have set it.
      filter->conditions = std::move(set.conditions);
      filter->match_any = set.match_any;
      filter->partial = filter->partial || set.partial;
    }
  }
  // No further name line follows the last filter, so it has to be closed here.
  finish(filter, rules);
  return rules;
}

nlohmann::json import_thunderbird(const fs::path& profile) {
  // A preference file that cannot be read acts as an empty one, so the filter files are still
  // imported.
  const Preferences prefs = read_prefs(read_text(profile / "prefs.js").value_or(""));
  nlohmann::json rules = nlohmann::json::array();
  for (const char* folder : {"ImapMail", "Mail"}) {
    std::error_code error;
    fs::directory_iterator entries(profile / folder, error);
    for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
      // Stray files and account folders without a filter file give no text here and are skipped.
      const std::optional<std::string> text = read_text(entries->path() / "msgFilterRules.dat");
      if (!text) continue;
      for (nlohmann::json& rule : read_filter_rules(*text)) rules.push_back(std::move(rule));
    }
  }
  // All three lists are present even when empty, because offers_something looks each of them up in
  // the result.
  return {{"app", "thunderbird"},
          {"categories", prefs_categories(prefs)},
          {"rules", std::move(rules)},
          {"signatures", prefs_signatures(prefs)}};
}

}  // namespace importers

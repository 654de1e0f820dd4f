/*
 * Answers a JMAP email query with IMAP searches. email_query picks the folders, selects each and
 * passes the filter down to filter_uids, which turns plain conditions into UID SEARCH keys through
 * condition_keys and combines the operators' results here. Hits are then ordered either by UID
 * alone or by keys fetched from the server, and the requested page is returned as email ids. UIDs
 * have meaning only within the selected folder, so a folder must be selected before it is searched
 * or fetched from, and hits are kept apart by folder until they are sorted.
 */
#include "providers/jmap/query.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <unordered_set>

#include "providers/jmap/connection.hpp"
#include "providers/jmap/ids.hpp"
#include "providers/jmap/mailboxes.hpp"
#include "providers/imap/data.hpp"
#include "messagefile/mime_view.hpp"
#include "util/unicode.hpp"

namespace providers::jmap {
namespace {

using nlohmann::json;

constexpr int max_filter_depth = 32;

struct Row {
  std::string folder;
  std::uint32_t uidvalidity = 0;
  std::uint32_t uid = 0;
};

// Gives null for a missing key and also for a value that is no object, so callers may pass a null
// filter or null args. The pointer refers into `object` and lives no longer than it does.
const json* member(const json& object, const char* name) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(name);
  return found == object.end() ? nullptr : &*found;
}

const std::string* text_member(const json& object, const char* name) {
  const json* value = member(object, name);
  return value != nullptr && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

// A JMAP keyword as an IMAP atom: only U+0021..U+007E, without ( ) { % * \ ]
// and the double quote.
std::string keyword_atom(std::string_view keyword) {
  std::string out;
  for (const char c : keyword) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x21 || byte > 0x7E) continue;
    if (std::string_view("(){%*\\]\"").find(c) != std::string_view::npos) continue;
    out.push_back(c);
  }
  return out;
}

// Evaluates the filter tree against the selected folder, with one search for each plain condition
// and one more for each NOT. A node lacking a text "operator" or an array of "conditions" is taken
// as a plain condition, and a null filter therefore searches for ALL. The order of the result
// carries no meaning, as email_query sorts it by UID.
util::Result<std::vector<std::uint32_t>> filter_uids(offline::OfflineStore& store,
                                                     providers::account::ExtSession& session, const json& filter,
                                                     int depth) {
  const std::string* op = text_member(filter, "operator");
  const json* conditions = member(filter, "conditions");
  if (op == nullptr || conditions == nullptr || !conditions->is_array()) {
    return uid_search(store, session, condition_keys(filter));
  }
  // Nesting comes from the request, so recursion needs a bound. The root has depth 0; an operator
  // at depth 32 gives no hits, and its conditions are not visited.
  if (depth >= max_filter_depth) return std::vector<std::uint32_t>{};
  std::vector<std::vector<std::uint32_t>> results;
  for (const json& condition : *conditions) {
    auto uids = filter_uids(store, session, condition, depth + 1);
    if (!uids) return uids;
    results.push_back(std::move(uids).value());
  }
  std::vector<std::uint32_t> out;
  if (*op == "OR") {
    std::unordered_set<std::uint32_t> seen;
    for (const auto& uids : results) {
      for (const std::uint32_t uid : uids) {
        if (seen.insert(uid).second) out.push_back(uid);
      }
    }
  } else if (*op == "NOT") {
    // NOT keeps what matches none of the conditions, which needs the full set to subtract from:
    // with UIDs 1 to 4 in the folder and conditions that find {1} and {3}, the result is {2, 4}.
    auto all = uid_search(store, session, "ALL");
    if (!all) return all;
    std::unordered_set<std::uint32_t> found;
    for (const auto& uids : results) found.insert(uids.begin(), uids.end());
    for (const std::uint32_t uid : all.value()) {
      if (!found.contains(uid)) out.push_back(uid);
    }
  } else if (!results.empty()) {
    std::vector<std::unordered_set<std::uint32_t>> others;
    for (std::size_t i = 1; i < results.size(); ++i) others.emplace_back(results[i].begin(), results[i].end());
    for (const std::uint32_t uid : results.front()) {
      if (std::all_of(others.begin(), others.end(), [&](const auto& set) { return set.contains(uid); })) {
        out.push_back(uid);
      }
    }
  }
  return out;
}

// The byte-wise sort key of one fetched message.
std::string sort_key(const std::string& property, const providers::imap::FetchRecord& record) {
  if (property == "size") {
    char buffer[24];
    // Zero padding makes byte order equal numeric order: unpadded, "1000" would sort before "900".
    // Twenty digits hold the largest 64-bit number, and the buffer has room for the terminator.
    std::snprintf(buffer, sizeof buffer, "%020llu", static_cast<unsigned long long>(record.size.value_or(0)));
    return buffer;
  }
  if (property == "subject" || property == "from") {
    const messagefile::HeaderFields fields = messagefile::header_fields(record.body.value_or(""));
    if (property == "subject") return util::unicode_lower(fields.subject.value_or(""));
    // A message without a sender gets an empty key and so sorts first in ascending order. Only the
    // first sender counts, by display name if there is one and otherwise by address.
    if (!fields.from || fields.from->empty()) return {};
    const messagefile::MailAddress& first = fields.from->front();
    return util::unicode_lower(first.name ? *first.name : first.email);
  }
  // Reached for "receivedAt" and for any property not handled above, so an unknown sort property
  // falls back to the arrival date.
  if (!record.internal_date) return {};
  return providers::imap::internal_date_utc(*record.internal_date).value_or("");
}

// Keeps the given order and writes no ranges, as in "9,5,3". An empty list gives an empty string,
// which is no valid IMAP set, so callers must skip that case.
std::string uid_set(const std::vector<std::uint32_t>& uids) {
  std::string out;
  for (const std::uint32_t uid : uids) {
    if (!out.empty()) out += ',';
    out += std::to_string(uid);
  }
  return out;
}

// Both integer kinds are checked because a JSON value may hold a non-negative number as signed or
// unsigned. Negative numbers, fractions and other types give nothing, and the caller's default
// applies.
std::optional<std::size_t> non_negative(const json& args, const char* name) {
  const json* value = member(args, name);
  if (value == nullptr) return std::nullopt;
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  if (value->is_number_integer() && value->get<std::int64_t>() >= 0)
    return static_cast<std::size_t>(value->get<std::int64_t>());
  return std::nullopt;
}

}  // namespace

// Builds an IMAP quoted string. Control characters are dropped, since a line break can't stand in
// a quoted string and would end the command. Quotes and backslashes are escaped so that the text
// can't close the string early; other UTF-8 bytes pass unchanged.
std::string search_text(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7F) continue;
    // U+0080..U+009F are C2 80..C2 9F in UTF-8.
    if (byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      // Skips the second byte as well; dropping only one of the two would leave broken UTF-8.
      ++i;
      continue;
    }
    if (text[i] == '\\' || text[i] == '"') out.push_back('\\');
    out.push_back(text[i]);
  }
  out.push_back('"');
  return out;
}

// The four system flags have search keys of their own, so "$seen" becomes SEEN or, negated,
// UNSEEN. Other keywords use KEYWORD, as in "NOT KEYWORD $label". If no usable character is left
// the result is empty, and condition_keys leaves the condition out.
std::optional<std::string> keyword_search_key(std::string_view keyword, bool negated) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 4> system = {
      {{"$seen", "SEEN"}, {"$draft", "DRAFT"}, {"$flagged", "FLAGGED"}, {"$answered", "ANSWERED"}}};
  for (const auto& [name, key] : system) {
    if (keyword == name) return negated ? "UN" + std::string(key) : std::string(key);
  }
  const std::string atom = keyword_atom(keyword);
  if (atom.empty()) return std::nullopt;
  return (negated ? "NOT KEYWORD " : "KEYWORD ") + atom;
}

// Reads only the date part: "2024-03-05T10:00:00Z" becomes "5-Mar-2024", without a leading zero on
// the day. Text after the two day characters is ignored.
std::optional<std::string> imap_date(std::string_view text) {
  const auto first = text.find('-');
  if (first == std::string_view::npos) return std::nullopt;
  const auto second = text.find('-', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  const std::string_view year = text.substr(0, first);
  if (year.empty() || year.size() > 4 || year.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  const std::string_view month_text = text.substr(first + 1, second - first - 1);
  const auto month = parse_u32(month_text);
  // parse_u32 would accept "+3", so the sign is refused separately. The range test also keeps the
  // index into `months` between 0 and 11.
  if (month_text.starts_with('+') || !month || *month < 1 || *month > 12) return std::nullopt;
  // Ensures that two characters follow the second dash, so both accesses to day_text below stay in
  // bounds.
  if (text.size() < second + 3) return std::nullopt;
  const std::string_view day_text = text.substr(second + 1, 2);
  const bool digits =
      std::isdigit(static_cast<unsigned char>(day_text[0])) && std::isdigit(static_cast<unsigned char>(day_text[1]));
  const bool plus_one = day_text[0] == '+' && std::isdigit(static_cast<unsigned char>(day_text[1]));
  if (!digits && !plus_one) return std::nullopt;
  const int day = plus_one ? day_text[1] - '0' : (day_text[0] - '0') * 10 + (day_text[1] - '0');
  static constexpr std::array<std::string_view, 12> months = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  return std::to_string(day) + "-" + std::string(months[*month - 1]) + "-" + std::string(year);
}

// IMAP joins search keys that stand side by side with AND, so each condition just appends its own.
// Starting from ALL keeps the search valid when there are no conditions or none of them can be
// expressed.
std::string condition_keys(const json& condition) {
  std::string keys = "ALL";
  if (const std::string* text = text_member(condition, "text")) {
    const std::string q = search_text(*text);
    // OR is a prefix operator with exactly two operands, so four alternatives need three of them:
    // FROM or TO, that or SUBJECT, that or BODY.
    keys += " OR OR OR FROM " + q + " TO " + q + " SUBJECT " + q + " BODY " + q;
  }
  static constexpr std::array<std::pair<const char*, const char*>, 5> fields = {
      {{"from", "FROM"}, {"to", "TO"}, {"cc", "CC"}, {"subject", "SUBJECT"}, {"body", "BODY"}}};
  for (const auto& [name, word] : fields) {
    if (const std::string* value = text_member(condition, name))
      keys += std::string(" ") + word + " " + search_text(*value);
  }
  if (const std::string* keyword = text_member(condition, "hasKeyword")) {
    if (auto key = keyword_search_key(*keyword, false)) keys += " " + *key;
  }
  if (const std::string* keyword = text_member(condition, "notKeyword")) {
    if (auto key = keyword_search_key(*keyword, true)) keys += " " + *key;
  }
  // SINCE and BEFORE compare whole days, so the time of day in the filter has no effect. SINCE
  // includes the named day and BEFORE excludes it.
  if (const std::string* after = text_member(condition, "after")) {
    if (auto date = imap_date(*after)) keys += " SINCE " + *date;
  }
  if (const std::string* before = text_member(condition, "before")) {
    if (auto date = imap_date(*before)) keys += " BEFORE " + *date;
  }
  // The top-level content type serves as an approximation of "has an attachment". A value of false
  // adds no key and so doesn't restrict the search.
  if (const json* attachment = member(condition, "hasAttachment");
      attachment != nullptr && attachment->is_boolean() && attachment->get<bool>()) {
    keys += " HEADER Content-Type multipart/mixed";
  }
  return keys;
}

util::Result<std::vector<std::uint32_t>> ext_filter_to_search(offline::OfflineStore& store,
                                                              providers::account::ExtSession& session,
                                                              const json& filter) {
  return filter_uids(store, session, filter, 0);
}

util::Result<json> email_query(offline::OfflineStore& store, providers::account::ExtSession& session,
                               const json& args) {
  if (auto listed = ensure_mailboxes(store, session); !listed) return util::Failure{listed.failure()};
  const json* filter_member = member(args, "filter");
  const json filter = filter_member != nullptr ? *filter_member : json(nullptr);

  std::vector<std::string> folders;
  // condition_keys makes no key for "inMailbox", so the choice of folder happens here. An id that
  // folder_of can't resolve leaves `folders` empty, and the answer is then an empty page with
  // total 0.
  if (const std::string* in_mailbox = text_member(filter, "inMailbox")) {
    if (auto folder = folder_of(session, *in_mailbox)) folders.push_back(*folder);
  } else {
    for (const auto& [id, entry] : session.mailboxes) {
      // A folder without a role compares unequal to both names and is therefore searched.
      if (entry.role != "junk" && entry.role != "trash") folders.push_back(entry.folder);
    }
  }

  std::string property = "receivedAt";
  bool ascending = false;
  // Only the first sort entry is used. Without one, the newest messages come first.
  if (const json* sort = member(args, "sort"); sort != nullptr && sort->is_array() && !sort->empty()) {
    if (const std::string* name = text_member((*sort)[0], "property")) property = *name;
    if (const json* up = member((*sort)[0], "isAscending"); up != nullptr && up->is_boolean())
      ascending = up->get<bool>();
  }

  const std::size_t position = non_negative(args, "position").value_or(0);
  const std::size_t limit = non_negative(args, "limit").value_or(50);

  // The hits of each folder, by UID ascending; UIDs of different folders
  // are never compared.
  std::vector<std::vector<Row>> hits;
  std::size_t total = 0;
  for (const std::string& folder : folders) {
    // Must precede the search, which runs in the selected folder. The UIDVALIDITY returned here
    // becomes part of the email ids.
    auto uidvalidity = select_folder(store, session, folder);
    if (!uidvalidity) return util::Failure{uidvalidity.failure()};
    auto uids = ext_filter_to_search(store, session, filter);
    if (!uids) return util::Failure{uids.failure()};
    std::vector<Row>& found = hits.emplace_back();
    for (const std::uint32_t uid : uids.value()) found.push_back(Row{folder, uidvalidity.value(), uid});
    std::stable_sort(found.begin(), found.end(), [](const Row& a, const Row& b) { return a.uid < b.uid; });
    // Counts all hits, including those that `sort_cap` later keeps out of the sorting.
    total += found.size();
  }

  std::vector<Row> rows;
  // One folder by arrival needs no FETCH, as UID order already is the answer. Each searched folder
  // has added an element to `hits`, even without matches, so front() exists.
  if (folders.size() == 1 && property == "receivedAt") {
    rows = std::move(hits.front());
    if (!ascending) std::reverse(rows.begin(), rows.end());
  } else {
    // Within a folder the UID follows the arrival. By arrival, the page asked
    // for needs no more than position + limit of each folder, taken from the
    // end it asked for; every other order is sorted over the newest of each
    // folder. Either way at most `sort_cap` of each.
    const bool by_arrival = property == "receivedAt";
    const std::size_t wanted =
        by_arrival && position < sort_cap ? std::min(sort_cap, position + std::min(limit, sort_cap)) : sort_cap;
    struct Entry {
      std::string key;
      Row row;
    };
    std::vector<Entry> entries;
    for (const std::vector<Row>& found : hits) {
      const std::size_t take = std::min(wanted, found.size());
      if (take == 0) continue;
      const bool oldest = by_arrival && ascending;
      std::vector<std::uint32_t> uids;
      // With hits 3, 5, 9 and take 2, this picks 3 and 5 for the oldest first, and otherwise 9 and
      // 5.
      for (std::size_t i = 0; i < take; ++i) uids.push_back(found[oldest ? i : found.size() - 1 - i].uid);
      const std::string& folder = found.front().folder;
      // The search loop above has moved on to the last folder, so each one must be selected again
      // before its UIDs are fetched.
      auto uidvalidity = select_folder(store, session, folder);
      if (!uidvalidity) return util::Failure{uidvalidity.failure()};
      auto responses = run_command(
          store, session,
          "UID FETCH " + uid_set(uids) + " (UID INTERNALDATE RFC822.SIZE BODY.PEEK[HEADER.FIELDS (FROM SUBJECT)])");
      if (!responses) return util::Failure{responses.failure()};
      for (const providers::imap::Response& response : responses.value()) {
        const auto record = providers::imap::read_fetch(response);
        // A server may send FETCH data nobody asked for, such as flag changes; without a UID it
        // can't be tied to a message.
        if (!record || !record->uid) continue;
        entries.push_back(Entry{sort_key(property, *record), Row{folder, uidvalidity.value(), *record->uid}});
      }
    }
    // Equal keys keep the folders' order (byte order of their names), within
    // a folder the order of the FETCH responses.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
      if (a.key != b.key) return a.key < b.key;
      return a.row.folder < b.row.folder;
    });
    // Reversing the sorted list also reverses the order of entries with equal keys.
    if (!ascending) std::reverse(entries.begin(), entries.end());
    for (Entry& entry : entries) rows.push_back(std::move(entry.row));
  }

  json ids = json::array();
  // A position past the end or a limit of 0 gives an empty page, not an error.
  for (std::size_t i = position; i < rows.size() && ids.size() < limit; ++i) {
    ids.push_back(email_id(rows[i].folder, rows[i].uidvalidity, rows[i].uid));
  }
  return json{{"accountId", session.account.id},
              {"canCalculateChanges", false},
              {"ids", std::move(ids)},
              {"position", position},
              {"queryState", "1"},
              {"total", total}};
}

}  // namespace providers::jmap

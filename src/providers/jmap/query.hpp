#pragma once
// Email/query over IMAP: the JMAP filter as UID SEARCH keys, run in each
// folder concerned; one folder by arrival costs one SEARCH (the UID stands in
// for the arrival), every other order fetches the sort field of at most
// `sort_cap` hits of each folder with one UID FETCH per folder and merges the
// folders by it. `total` counts every hit.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "providers/account/session.hpp"
#include "offline/store.hpp"
#include "util/result.hpp"

namespace providers::jmap {

inline constexpr std::size_t sort_cap = 2000;

// The text as a quoted search string: characters below U+0020 and from
// U+007F to U+009F dropped, "\" and "\"" escaped.
std::string search_text(std::string_view text);

// "SEEN", "UNSEEN", "KEYWORD x", "NOT KEYWORD x" …; nothing for a keyword
// that leaves no atom (an empty KEYWORD would be refused as BAD).
std::optional<std::string> keyword_search_key(std::string_view keyword, bool negated);

// "2024-03-05…" as "5-Mar-2024"; nothing unless the year is 1 to 4 digits,
// the month 1 to 12 and the day two digits (or "+" and one).
std::optional<std::string> imap_date(std::string_view text);

// The search keys of one condition (not an operator node), "ALL" first.
std::string condition_keys(const nlohmann::json& condition);

// The UIDs of the selected folder that the filter finds.
util::Result<std::vector<std::uint32_t>> ext_filter_to_search(offline::OfflineStore& store,
                                                              providers::account::ExtSession& session,
                                                              const nlohmann::json& filter);

util::Result<nlohmann::json> email_query(offline::OfflineStore& store, providers::account::ExtSession& session,
                                         const nlohmann::json& args);

}  // namespace providers::jmap

#pragma once
// The message list while the server is out of reach: a text search over the
// Email/get answers that the response cache holds for the current account,
// newest first and unique by message id, and the JMAP batch answer built
// from it.

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "offline/cache.hpp"
#include "offline/store.hpp"

namespace offline {

// Most hits collected by one search, and most cache rows it reads.
inline constexpr std::size_t max_offline_hits = 200;
inline constexpr std::int64_t max_searched_rows = 5000;

// Every Email object of the cached Email/get answers of the current account
// whose subject, from, to or preview (each as compact JSON text, lower-cased)
// contains the text; newest cache row first, at most 200. The text is
// expected lower-cased already.
std::vector<nlohmann::json> search_cached_messages(OfflineStore& store, std::string_view text);

struct OfflineMessageList {
  std::vector<nlohmann::json> hits;  // sorted by receivedAt, newest first, unique by id
  std::vector<std::string> ids;      // the id of every hit, in order
};

// The search, sorted by receivedAt (descending, stable) and made unique by
// id; hits without a text id are dropped.
OfflineMessageList offline_message_list(OfflineStore& store, std::string_view text);

// The answer to a JMAP batch from the list: status 200, the JSON headers
// (content-type application/json, cache-control no-store) and the body
// {"methodResponses":[…]} with one entry per call: every Email/query gets
// the ids, every Email/get the hits, any other call {"accountId":"offline"}.
CachedAnswer offline_list_answer(const std::vector<nlohmann::json>& calls, const std::vector<nlohmann::json>& hits,
                                 const std::vector<std::string>& ids);

}  // namespace offline

#pragma once
// Mail bodies kept for offline reading. The native side does not know how
// the page asks for one message; it learns it: a page request that fetches
// the body values of exactly one message is kept as the template, and when
// the page lists messages, the template is sent again for each of the first
// 50 listed ids (the id exchanged) and the answers go into the response
// cache under the very request key the page's own request will have. One
// fetch task at a time, one request at a time, a pause after each stored
// answer; ids already cached cost one lookup and no request.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/prefetch.hpp"
#include "api/reply.hpp"
#include "api/routes.hpp"
#include "api/state.hpp"

namespace outbox {

inline constexpr std::size_t prefetch_list_limit = 50;
inline constexpr std::chrono::milliseconds prefetch_pause{120};

// The text elements among the first `limit` elements of the array, in order.
std::vector<std::string> first_ids(const nlohmann::json& ids, std::size_t limit);

// The message id of a batch that may serve as the template: the first
// "Email/get" that asks for body values (`fetchHTMLBodyValues`, else
// `fetchAllBodyValues`, true) with exactly one id. Such a call without
// arguments, without an `ids` array, or with one id that is no text ends
// the search; one asking for several ids is passed over.
std::optional<std::string> template_id(const std::vector<nlohmann::json>& calls);

// The template's body for another message: every occurrence of the
// template's id as a JSON string replaced by `id` as a JSON string (the
// same bytes for ordinary ids; quotes and backslashes are escaped).
std::vector<std::uint8_t> prefetch_body(const api::PrefetchTemplate& kept, std::string_view id);

// What one fetch task needs; the headers, the account and the epoch are
// those of the page's list request.
struct PrefetchRun {
  api::HeaderList headers;
  std::string account;
  std::uint64_t start_epoch = 0;
  std::vector<std::string> ids;
  api::PrefetchTemplate kept;
};

// After an answer 200 to "/api/jmap" (the router's follow-up): keeps a
// template, or starts the fetch task for a list answer on a blocking job,
// or does nothing (an account of another provider, device-only mode, no
// template, a task already running, a State not shared).
void prefetch_hook(api::State& state, const api::Call& call, const api::Exchange& exchange);

// The fetch task: runs on the calling thread and clears the running flag
// when it ends.
void prefetch_task(api::State& state, const PrefetchRun& run);

// The hook in the router's table (idempotent).
void register_prefetch();

}  // namespace outbox

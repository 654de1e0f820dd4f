/*
 * Keeps the route table as an immutable snapshot behind one mutex, and implements the call object
 * that rows are matched against. Registration copies the table, edits the copy and swaps the
 * pointer, so a reader that took a snapshot goes on with it unchanged. A call parses its body on
 * first demand and remembers the outcome until the body is replaced.
 */
#include "api/routes.hpp"

#include <algorithm>
#include <mutex>

#include "util/json.hpp"

namespace api {
namespace {

std::mutex table_lock;
std::shared_ptr<const RouteTable> current_table = std::make_shared<const RouteTable>();

// Copies the table, changes the copy and puts it in force: the router reads
// a snapshot without any lock held while it runs.
template <typename Change>
void change_table(Change&& change) {
  std::lock_guard guard(table_lock);
  // The copy is made under the lock, so two registrations at once cannot start from the same table
  // and lose a row.
  auto next = std::make_shared<RouteTable>(*current_table);
  change(*next);
  current_table = std::move(next);
}

}  // namespace

Call::Call(std::string method_name, std::string path_only, std::string path_and_query, HeaderList clean_headers,
           std::vector<std::uint8_t> body)
    : method(std::move(method_name)),
      path(std::move(path_only)),
      path_with_query(std::move(path_and_query)),
      headers(std::move(clean_headers)),
      body_(std::move(body)) {}

void Call::replace_body(std::vector<std::uint8_t> body) {
  body_ = std::move(body);
  // Pointers handed out earlier by json() dangle once the value is reset.
  read_ = false;
  value_.reset();
  repeated_keys_ = false;
}

const nlohmann::json* Call::json() const {
  if (!read_) {
    // Set before parsing, so a body that is no JSON is not parsed again by the next caller.
    read_ = true;
    if (std::optional<util::LenientJson> read = util::read_json_lenient(body_)) {
      value_ = std::move(read->value);
      repeated_keys_ = read->repeated_keys;
    }
  }
  return value_ ? &*value_ : nullptr;
}

const nlohmann::json* Call::strict_json() const {
  const nlohmann::json* value = json();
  // json() has to run first, because it sets the flag. For {"a":1,"a":2} json() gives a = 2 and
  // this gives null.
  return repeated_keys_ ? nullptr : value;
}

bool route_matches(const Route& route, const Call& call) {
  if (!route.method.empty() && route.method != call.method) return false;
  return route.prefix ? call.path.starts_with(route.path) : call.path == route.path;
}

void add_handler(HandlerStep step, Route route, Handler run) {
  change_table([&](RouteTable& table) { table.handlers.push_back({step, std::move(route), std::move(run)}); });
}

void add_follow_up(FollowUpWhen when, Step step, Route route, FollowUp run) {
  change_table([&](RouteTable& table) {
    auto& rows = table.follow_ups;
    // upper_bound lands behind rows of an equal step: adding `cache` to revocation, cache, logout
    // inserts at index 2. `when` plays no part in the order.
    const auto after = std::upper_bound(rows.begin(), rows.end(), step,
                                        [](Step s, const RouteTable::FollowUpRow& row) { return s < row.step; });
    rows.insert(after, {when, step, std::move(route), std::move(run)});
  });
}

std::shared_ptr<const RouteTable> route_table() {
  std::lock_guard guard(table_lock);
  return current_table;
}

}  // namespace api

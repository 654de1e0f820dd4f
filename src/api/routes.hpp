#pragma once
// The router's table: the rows that answer a page call instead of the server
// (handlers) and what follows the server's answer or its absence
// (follow-ups). Each module registers its rows
// once at setup (`register_*` of the module, idempotent); the router
// (api/router.cpp) owns the order of the steps and runs the rows of one step
// in the order of `Step`, rows of the same step in the order registered.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/reply.hpp"
#include "api/state.hpp"

namespace api {

// A page call as the router's steps and the modules see it. The body is read
// as JSON at most once, on first use, however many steps ask for it.
class Call {
 public:
  Call(std::string method, std::string path, std::string path_with_query, HeaderList headers,
       std::vector<std::uint8_t> body);
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;

  const std::string method;
  const std::string path;       // "/api/jmap"
  std::string path_with_query;  // "/api/jmap?x=1"; device-only mode may retarget it
  const HeaderList headers;     // lower-case names, only clean values

  std::span<const std::uint8_t> body() const { return body_; }
  // Replaces the body (device-only mode's retargeting); the JSON is read anew.
  void replace_body(std::vector<std::uint8_t> body);
  // The body as JSON (of repeated keys the last wins); null when it is none.
  const nlohmann::json* json() const;
  // The same value, but null also when an object of the body repeats a key.
  const nlohmann::json* strict_json() const;

 private:
  std::vector<std::uint8_t> body_;
  mutable bool read_ = false;
  mutable std::optional<nlohmann::json> value_;
  mutable bool repeated_keys_ = false;
};

// Which calls a row applies to: the method ("" for every method) and the
// path, exactly or as a prefix.
struct Route {
  std::string method;
  std::string path;
  bool prefix = false;
};
bool route_matches(const Route& route, const Call& call);

// Where a handler is asked: `first` before every other step (the local
// commands under "/app/"), `device_only` for a call of device-only mode that
// no account of another provider takes (404 {"error":"local"} when no row
// answers), `before_exchange` once the call is known to go to the server
// (after the device-only and no-server steps).
enum class HandlerStep { first, device_only, before_exchange };
// The reply instead of the server's, or nothing to pass the call on.
using Handler = std::function<std::optional<LocalReply>(State& state, const Call& call)>;

// What the follow-ups of one call share.
struct Exchange {
  std::uint64_t start_epoch = 0;  // the gateway's session epoch when the call began
  std::string account;            // the store's current account when the call began
  bool read_only = false;
  std::string request_key;
  LocalReply reply;     // the server's answer, then the reply built so far
  std::string failure;  // why the server gave no answer (FollowUpWhen::failed)
  bool cached = false;  // a step already stored the answer in the response cache
};

// When follow-ups run: `answered` after the server's answer in the same
// session; `moved` after an answer while the session moved under the call;
// `failed` when the call found no server (unreachable window, transport
// failure, 502 to 504, bridge failure) in the same session.
enum class FollowUpWhen { answered, moved, failed };

// The order of the follow-ups within one `FollowUpWhen`.
enum class Step {
  revocation,       // a 401 that reports a revoked device
  rekeying,         // the bootstrap names its user
  cache,            // read-only answers into the response cache
  prefetch,         // mail body prefetch after a JMAP answer
  session_switch,   // an accepted switch of the active account
  logout,           // a logout: accepted, or not delivered
  session_end,      // after an accepted switch or logout
  account_removal,  // an account removed from the session
  refused_logout,   // a logout the server refused
  offline,          // the answer from local data
  account_list,     // the account list completed
};

// `go_on` to the next row; `reply_now` ends the call with `Exchange::reply`.
enum class Then { go_on, reply_now };
using FollowUp = std::function<Then(State& state, const Call& call, Exchange& exchange)>;

void add_handler(HandlerStep step, Route route, Handler run);
void add_follow_up(FollowUpWhen when, Step step, Route route, FollowUp run);

// The rows in force, as one snapshot (rows added later do not change it).
struct RouteTable {
  struct HandlerRow {
    HandlerStep step;
    Route route;
    Handler run;
  };
  struct FollowUpRow {
    FollowUpWhen when;
    Step step;
    Route route;
    FollowUp run;
  };
  std::vector<HandlerRow> handlers;
  std::vector<FollowUpRow> follow_ups;  // sorted by step, stable
};
std::shared_ptr<const RouteTable> route_table();

}  // namespace api

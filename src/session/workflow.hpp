#pragma once
// The session workflow behind the session and server commands: listing the
// known accounts, making one active, signing one out of a resting server,
// forgetting one, preparing the sign-in of a further account, the server the
// installation uses and its lookup, device-only mode, and the query of the
// server's sign-in page. Each step answers a typed outcome; turning requests
// and outcomes into JSON is the commands' part.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/state.hpp"
#include "server/url.hpp"

namespace session {

// How a step ended; the page knows each by its word (`outcome_word`).
enum class Outcome { ok, invalid, managed, unreachable, signin, outbox, failed, servers, full, none, unavailable };
std::string_view outcome_word(Outcome outcome);

inline constexpr int max_servers = 3;

struct ListedAccount {
  std::string user;
  std::string server;  // without trailing "/"
  std::string host;    // the server's label
  bool active = false;
  bool signed_in = false;
  std::int64_t waiting = 0;  // outbox rows
};

struct AccountList {
  std::vector<ListedAccount> accounts;
  std::string current;   // the current server without trailing "/"
  int servers = 0;       // servers with a session
  bool managed = false;  // the policy fixes the server
  bool offline = false;  // the current server did not answer; listed from the store
};

// The known accounts with their state; asks the current server for its
// session's accounts when there is a session.
AccountList list_accounts(api::State& state);
// Makes that user of that server (current or signed in) the active account.
Outcome activate_account(api::State& state, const server::Url& server, const std::string& user);
// Signs that user out of a resting server.
Outcome sign_out_account(api::State& state, const server::Url& server, const std::string& user);
// Forgets a known account and its local data, unless mail of it waits in the
// outbox (`outbox`).
Outcome forget_account(api::State& state, const std::string& server, const std::string& user);
// Prepares the sign-in of a further account, on another server when `server`
// names one (switching to it), with the e-mail address as the sign-in hint.
Outcome prepare_added_account(api::State& state, const std::optional<std::string>& server, const std::string& email);

// The URL the web view is about to open: for the path exactly "/login" its
// query is replaced by the sign-in page's (app, weiteres or anderer,
// login_hint, ausgang); any other URL comes back unchanged.
server::Url login_page_query(const server::Url& url, std::string_view path, api::State& state);

// The server the installation uses, as /app/server tells it.
struct ServerSummary {
  bool configured = false;
  std::string server;  // address text
  std::string host;    // label
  bool managed = false;
  bool local = false;          // device-only mode is on
  bool local_offered = false;  // device-only mode may be offered
  std::int64_t local_mailboxes = 0;
};
ServerSummary server_summary(api::State& state);
bool server_managed(const api::State& state);

// Device-only mode: `ok`, `unavailable` when a server session or the policy
// keeps it off, `none` without device-only mailboxes.
Outcome use_local_mode(api::State& state);

// Makes `wanted` the installation's server. `outbox` with the count of rows to
// confirm while failed or sending mail waits and `confirm_outbox` is false.
struct ServerChange {
  Outcome outcome = Outcome::ok;
  std::int64_t waiting = 0;
};
ServerChange use_server(api::State& state, const std::optional<server::Url>& wanted, bool confirm_outbox,
                        const std::string& email);

// Where the lookup asks: the server that answers the central discovery
// request, and the autodiscovery addresses tried for a mail domain, in order.
struct DiscoveryPlaces {
  server::Url discovery_base;
  std::function<std::vector<server::Url>(std::string_view domain)> candidates;
};
// The built-in default server and the two autodiscovery hosts of the domain.
DiscoveryPlaces standard_discovery_places();
std::vector<server::Url> autodiscover_candidates(std::string_view domain);

// The server found for a mail domain, or why none was: "throttled",
// "unreachable" or "none".
struct FoundServer {
  std::optional<server::Url> server;
  bool central = false;  // the central discovery named the default server
  std::string reason;
};
FoundServer find_server(std::string_view domain, const DiscoveryPlaces& places);

}  // namespace session

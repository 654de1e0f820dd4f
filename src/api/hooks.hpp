#pragma once
// What the router hands to the modules around it: the local commands, the
// follow-ups of session switches, logouts and revocation, the mail body
// prefetch, the response cache and the offline answerer (api/offline_answer.cpp).
// The bodies still here for later modules are the smallest honest ones until
// each owner arrives: they change nothing and claim nothing.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "api/reply.hpp"
#include "api/state.hpp"

namespace api {

// Local commands under "/app/": the dispatch installed by the setup step
// (the commands module builds on this one, so it is handed in rather than
// called by name); before that every name gets 404 {"error":"not_found"}.
using AppEndpoint = LocalReply (*)(State& state, std::string_view method, std::string_view path,
                                   std::span<const std::uint8_t> body);
void install_app_endpoint(AppEndpoint endpoint);
LocalReply handle_app_endpoint(State& state, std::string_view method, std::string_view path,
                               std::span<const std::uint8_t> body);

// The per-server settings key: name, ":" and the current server address.
std::string server_key(const gate::Gate& gate, std::string_view name);
// True when the device is bound to the current server.
bool is_device_bound(const gate::Gate& gate, offline::OfflineStore& store);

// Follow-ups of answers that change the session (api/follow_up.cpp).
void switch_follow_up(State& state, std::span<const std::uint8_t> request_body);
// Gives the reply that replaces the server's answer, or nothing to keep it.
std::optional<LocalReply> logout_follow_up(State& state, const std::string& account, const LocalReply& answer);
void account_removal_follow_up(State& state, std::span<const std::uint8_t> request_body);
// Re-keys the local data to the bootstrap's user and caches the answer under it.
void bootstrap_rekeying(State& state, const LocalReply& answer, const std::string& request_key,
                        std::uint64_t start_epoch);
void device_revoked_follow_up(State& state, std::uint64_t start_epoch);
// The local logout's reply, or nothing while it cannot be given.
std::optional<LocalReply> local_logout(State& state);
LocalReply complete_account_list(State& state, std::string_view path, LocalReply answer);
// Starts the mail body prefetch after a JMAP answer.
void prefetch_hook(State& state, std::span<const std::uint8_t> request_body, const LocalReply& answer,
                   const HeaderList& headers, std::uint64_t start_epoch, const std::string& account);

// Stores a read-only answer in the response cache.
void cache_put(offline::OfflineStore& store, const std::string& account, const std::string& request_key,
               const LocalReply& answer);

// What the router knows of a call that did not reach the server.
struct OfflineCall {
  std::string account;
  std::string method;
  std::string path;
  HeaderList headers;
  std::span<const std::uint8_t> body;
  std::string request_key;
  bool read_only = false;
  std::string failure;
};

// The reply to a call that did not reach the server, from local data only
// (api/offline_answer.cpp): a cached answer, the offline message list, a
// batch queued in the outbox, a local blob for an upload, or 503
// {"error":"offline"} (with the failure text as `detail` for a call that is
// not read-only). A batch or upload that cannot be stored is refused with
// the store's text as `detail`, never answered with ids of nothing. A batch
// whose failure shows that it may have reached the server
// (gate::may_have_arrived) is not queued but refused, its `detail` saying
// that the mail may have arrived.
LocalReply answer_offline(State& state, const OfflineCall& call);

}  // namespace api

namespace api {

// The device identity and the background work, started by the setup step.
// The update-check and outbox tasks each start a thread of their own
// (api/tasks.hpp); the push listener does nothing yet.
// (forget_device_identity: api/accounts.hpp.)

// Moves an unscoped device key and binding of older versions to the
// per-server settings.
void move_legacy_device_identity(State& state);
// Loads the stored device key of a bound device into the gateway.
void load_device_key(State& state);
void update_check_task(std::shared_ptr<State> state);
void push_listener_task(std::shared_ptr<State> state);
void outbox_retry_task(std::shared_ptr<State> state);

}  // namespace api

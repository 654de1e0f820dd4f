/*
 * Connects the router to the device, cache and background task modules. Local commands go through
 * a function pointer installed at run time, per-server settings and device keys are looked up
 * under the gate's current server address, and the long-running tasks are started on detached
 * threads that share ownership of the state.
 */
#include "api/hooks.hpp"

#include <atomic>
#include <thread>

#include "api/tasks.hpp"
#include "device/device_key.hpp"
#include "gate/persist.hpp"
#include "offline/cache.hpp"
#include "offline/store.hpp"
#include "util/json.hpp"

namespace api {

namespace {
// Null until the setup step installs the dispatch; atomic, so installing it does not race with
// requests on other threads.
std::atomic<AppEndpoint> app_endpoint{nullptr};
}  // namespace

void install_app_endpoint(AppEndpoint endpoint) { app_endpoint.store(endpoint); }

LocalReply handle_app_endpoint(State& state, std::string_view method, std::string_view path,
                               std::span<const std::uint8_t> body) {
  // Loaded once, so the pointer tested is also the pointer called.
  if (const AppEndpoint endpoint = app_endpoint.load()) return endpoint(state, method, path, body);
  return json_response(404, R"({"error":"not_found"})");
}

// The result follows the gate's current server: the same name gives another key after a switch, so
// a caller that means the old server must build it beforehand.
std::string server_key(const gate::Gate& gate, std::string_view name) {
  return std::string(name) + ":" + server::url_text(gate::server_url(gate));
}

bool is_device_bound(const gate::Gate& gate, offline::OfflineStore& store) {
  return device::is_device_bound(store, server::url_text(gate::server_url(gate)));
}

// The follow-ups of session changes live in api/follow_up.cpp.

void prefetch_hook(State&, std::span<const std::uint8_t>, const LocalReply&, const HeaderList&, std::uint64_t,
                   const std::string&) {}

void cache_put(offline::OfflineStore& store, const std::string& account, const std::string& request_key,
               const LocalReply& answer) {
  offline::cache_put(store, account, request_key, offline::CachedAnswer{answer.status, answer.headers, answer.body});
}

}  // namespace api

namespace api {

void move_legacy_device_identity(State& state) {
  device::move_legacy_device_settings(*state.store, server::url_text(gate::server_url(*state.gate)));
}

void load_device_key(State& state) {
  const std::string server_text = server::url_text(gate::server_url(*state.gate));
  // When no key comes back for this server, the gate is left as it is.
  if (auto key = device::bound_device_key(*state.store, server_text)) {
    gate::load_device_key(*state.gate, server_text, std::move(key));
  }
}

namespace {

// Runs the task on a thread of its own, with the real clock, for the life of
// the process.
void start_task(std::shared_ptr<State> state, void (*task)(const std::shared_ptr<State>&, TaskClock&)) {
  // The thread is detached and nobody joins it, so it holds its own shared_ptr to keep the state
  // alive while the task runs.
  std::thread([state = std::move(state), task] {
    SleepingClock clock;
    task(state, clock);
  }).detach();
}

}  // namespace

void update_check_task(std::shared_ptr<State> state) { start_task(std::move(state), run_update_check_task); }
void push_listener_task(std::shared_ptr<State>) {}
void outbox_retry_task(std::shared_ptr<State> state) { start_task(std::move(state), run_outbox_task); }

}  // namespace api

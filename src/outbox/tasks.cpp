/*
 * Holds the loops of the background tasks and the single rounds they repeat. Each loop waits on
 * its TaskClock before it works, so nothing happens right at start, and a false answer from the
 * clock ends it. start_task gives a loop its own detached thread and a share of the State.
 */
#include "outbox/tasks.hpp"

#include <thread>

#include "api/local_mode.hpp"
#include "outbox/outbox_replay.hpp"
#include "outbox/push_listener.hpp"
#include "api/router.hpp"
#include "device/device_store.hpp"
#include "gate/persist.hpp"
#include "providers/account/bridge.hpp"
#include "offline/outbox.hpp"
#include "util/text.hpp"

namespace outbox {

using api::ApiCall;
using api::is_local_mode;
using api::push_event;
using api::route_api;
using api::SessionAccount;
using api::shell;
using api::State;

bool SleepingClock::wait(std::chrono::seconds duration) {
  std::this_thread::sleep_for(duration);
  return true;
}

void outbox_task_cycle(State& state) {
  settle_interrupted_send(state);
  providers::account::prune_ext_sessions(state.bridge);
  const bool signed_in =
      state.session_account.with([](const SessionAccount& account) { return !account.account_key.empty(); });
  const bool pending = !offline::pending_outbox(*state.store).empty();
  // Both values are taken once, before any request; a row added later in this cycle waits for the
  // next one.
  if (signed_in && pending) {
    replay_outbox(state);
    return;
  }
  if (signed_in && state.online.load()) return;
  route_api(state, ApiCall{"GET", "/api/app/bootstrap", "/api/app/bootstrap", {}, {}});
  // Rows wait here only if no account key was set before the probe, since the signed-in case with
  // rows has returned above.
  if (pending) replay_outbox(state);
}

void run_outbox_task(const std::shared_ptr<State>& state, TaskClock& clock) {
  while (clock.wait(outbox_cycle)) outbox_task_cycle(*state);
}

std::string resolve_update_channel(State& state) {
  // A policy value such as "EARLY" gives "vorab"; an unknown one falls through to the stored
  // setting, and anything but "vorab" there means "stabil".
  if (state.policy.update_channel) {
    const std::string lower = util::ascii_lower(*state.policy.update_channel);
    if (lower == "stable") return "stabil";
    if (lower == "early") return "vorab";
  }
  const std::optional<std::string> setting = offline::get_setting(*state.store, "channel");
  return setting && *setting == "vorab" ? "vorab" : "stabil";
}

void update_check_once(State& state) {
  if (!state.gate->server_configured.load() && !is_local_mode(*state.store)) return;
  const std::string channel = resolve_update_channel(state);
  const nlohmann::json result = shell(state)->check_update(channel).get();
  if (!result.is_object()) return;
  const auto available = result.find("available");
  if (available == result.end() || !available->is_boolean() || !available->get<bool>()) return;
  const auto version = result.find("version");
  push_event(state, {{"kind", "update"}, {"version", version == result.end() ? nlohmann::json(nullptr) : *version}});
}

void run_update_check_task(const std::shared_ptr<State>& state, TaskClock& clock) {
  if (state->policy.disable_updates) return;
  if (!clock.wait(first_update_check)) return;
  // The interval starts when a check has ended, so a slow check pushes the next one back.
  do {
    update_check_once(*state);
  } while (clock.wait(update_interval));
}

void move_legacy_device_identity(State& state) {
  device::move_legacy_device_settings(*state.store, server::url_text(gate::server_url(*state.gate)));
}

void load_device_key(State& state) {
  const std::string server_text = server::url_text(gate::server_url(*state.gate));
  // The same address text serves the lookup and the loading, so the key is tied to the server it
  // was stored for. Without a bound key the gate is left as it is.
  if (auto key = device::bound_device_key(*state.store, server_text)) {
    gate::load_device_key(*state.gate, server_text, std::move(key));
  }
}

namespace {

// Runs the task on a thread of its own, with the real clock, for the life of
// the process.
void start_task(std::shared_ptr<State> state, void (*task)(const std::shared_ptr<State>&, TaskClock&)) {
  // Nothing joins the thread. The lambda owns the State's share and the clock lives on the
  // thread's stack, so both last as long as the loop.
  std::thread([state = std::move(state), task] {
    SleepingClock clock;
    task(state, clock);
  }).detach();
}

}  // namespace

void update_check_task(std::shared_ptr<State> state) { start_task(std::move(state), run_update_check_task); }
void push_listener_task(std::shared_ptr<State> state) { start_task(std::move(state), run_push_listener); }
void outbox_retry_task(std::shared_ptr<State> state) { start_task(std::move(state), run_outbox_task); }

}  // namespace outbox

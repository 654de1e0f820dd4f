#include "api/state.hpp"

namespace api {

State::State(policy::Policy policy_copy, std::shared_ptr<gate::Gate> shared_gate,
             std::shared_ptr<offline::OfflineStore> shared_store, bool background_on)
    : policy(std::move(policy_copy)),
      gate(std::move(shared_gate)),
      store(std::move(shared_store)),
      bridge(store),
      session_account("Konto", SessionAccount{std::string(), gate->session_epoch.load()}),
      revoked_host("Sperre"),
      return_session("Rueckweg"),
      sign_in_address("Adresse"),
      shell("Schale", std::make_shared<NoShell>()),
      event_queue("Ereignisse"),
      prefetch_template("Vorlage"),
      recipient_lookups("Abfragen"),
      background(background_on) {}

void push_event(State& state, nlohmann::json event) {
  state.event_queue.with([&](std::vector<nlohmann::json>& queue) { queue.push_back(std::move(event)); });
  shell(state)->emit_app_events();
}

std::vector<nlohmann::json> take_events(State& state) {
  return state.event_queue.with([](std::vector<nlohmann::json>& queue) { return std::exchange(queue, {}); });
}

std::shared_ptr<Shell> shell(const State& state) {
  return state.shell.read([](const std::shared_ptr<Shell>& current) { return current; });
}

void install_shell(State& state, std::shared_ptr<Shell> desktop_shell) {
  std::shared_ptr<Shell> previous = state.shell.write(
      [&](std::shared_ptr<Shell>& current) { return std::exchange(current, std::move(desktop_shell)); });
  // `previous` is released here, outside the lock.
}

SwitchInFlight::SwitchInFlight(State& state) : state_(state) {
  std::unique_lock guard(state_.outbox_posts.lock);
  state_.switch_counter.fetch_add(1);
  state_.outbox_posts.ended.wait(guard, [&] { return state_.outbox_posts.on_the_way == 0; });
}

SwitchInFlight::~SwitchInFlight() { state_.switch_counter.fetch_sub(1); }

OutboxPost::OutboxPost(State& state, const SessionAccount& pass_account) : state_(state) {
  std::lock_guard guard(state_.outbox_posts.lock);
  if (state_.switch_counter.load() != 0) return;
  const bool same_account = state_.session_account.with([&](const SessionAccount& current) {
    return current.account_key == pass_account.account_key && current.session_epoch == pass_account.session_epoch;
  });
  if (!same_account || state_.gate->session_epoch.load() != pass_account.session_epoch) return;
  ++state_.outbox_posts.on_the_way;
  admitted_ = true;
}

OutboxPost::~OutboxPost() {
  if (!admitted_) return;
  {
    std::lock_guard guard(state_.outbox_posts.lock);
    --state_.outbox_posts.on_the_way;
  }
  state_.outbox_posts.ended.notify_all();
}

}  // namespace api

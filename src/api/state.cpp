/*
 * Keeps the shared record consistent between threads: the page's event queue, the replaceable
 * shell, and the gate between outbox requests and session switches. The gate rests on two numbers,
 * `switch_counter` and `on_the_way`, which both rise under `outbox_posts.lock`. A request is
 * therefore either counted before a switch begins, and waited for, or it sees the raised counter
 * and is refused.
 */
#include "api/state.hpp"

#include <algorithm>

#include "runtime/runtime.hpp"

namespace api {

// Members are initialised in the order the struct declares them: `bridge` needs `store` and
// `session_account` reads the epoch from `gate`, so both must stay declared earlier. The gate must
// not be null.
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

namespace {

// Kinds whose events are all alike: one waiting stands for any number.
bool joins_waiting(const nlohmann::json& event) {
  // The size test keeps events with further data apart: {"kind":"changed","id":1} has two members
  // and is always appended.
  if (!event.is_object() || event.size() != 1) return false;
  const auto kind = event.find("kind");
  return kind != event.end() && *kind == "changed";
}

}  // namespace

void push_event(State& state, nlohmann::json event) {
  const bool joined = state.event_queue.with([&](std::vector<nlohmann::json>& queue) {
    // Search and append share one lock, so two threads cannot both miss a waiting event and add it
    // twice.
    if (joins_waiting(event) && std::find(queue.begin(), queue.end(), event) != queue.end()) return true;
    queue.push_back(std::move(event));
    return false;
  });
  if (!joined) shell(state)->emit_app_events();
}

std::vector<nlohmann::json> take_events(State& state) {
  return state.event_queue.with([](std::vector<nlohmann::json>& queue) { return std::exchange(queue, {}); });
}

std::shared_ptr<Shell> shell(const State& state) {
  // The copy is made under the lock and keeps the shell alive for the caller, even if
  // `install_shell` replaces it meanwhile.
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
  // The wait gives up the lock so that requests can end. The counter is already raised, so no new
  // request can keep the number above zero.
  state_.outbox_posts.ended.wait(guard, [&] { return state_.outbox_posts.on_the_way == 0; });
}

void SwitchInFlight::after_outbox_posts(State& state, AfterPosts then) {
  {
    std::lock_guard guard(state.outbox_posts.lock);
    state.switch_counter.fetch_add(1);
    if (state.outbox_posts.on_the_way != 0) {
      state.outbox_posts.waiting.push_back(std::move(then));
      return;
    }
  }
  // Runs with the lock released, as `then` may itself need it. The counter falls when the last
  // copy of this pointer goes.
  then(std::shared_ptr<SwitchInFlight>(new SwitchInFlight(state, Raised{})));
}

SwitchInFlight::~SwitchInFlight() { state_.switch_counter.fetch_sub(1); }

OutboxPost::OutboxPost(State& state, const SessionAccount& pass_account) : state_(state) {
  std::lock_guard guard(state_.outbox_posts.lock);
  if (state_.switch_counter.load() != 0) return;
  const bool same_account = state_.session_account.with([&](const SessionAccount& current) {
    return current.account_key == pass_account.account_key && current.session_epoch == pass_account.session_epoch;
  });
  // The live epoch is compared too: with pass and account both at 4 but the gateway already at 5,
  // the request is refused.
  if (!same_account || state_.gate->session_epoch.load() != pass_account.session_epoch) return;
  ++state_.outbox_posts.on_the_way;
  admitted_ = true;
}

OutboxPost::~OutboxPost() {
  // A refused request was never counted, so it must not lower the number.
  if (!admitted_) return;
  std::vector<AfterPosts> ready;
  {
    std::lock_guard guard(state_.outbox_posts.lock);
    // Swapping under the lock hands each continuation to exactly one thread.
    if (--state_.outbox_posts.on_the_way == 0) ready.swap(state_.outbox_posts.waiting);
  }
  state_.outbox_posts.ended.notify_all();
  // The switches go on as tasks of their own: this thread (the outbox
  // pass) neither runs nor waits for them.
  for (AfterPosts& then : ready) {
    // Should the task never run, the counter still comes down with it.
    auto in_flight = std::shared_ptr<SwitchInFlight>(new SwitchInFlight(state_, SwitchInFlight::Raised{}));
    runtime::spawn([then = std::move(then), in_flight]() mutable { then(std::move(in_flight)); });
  }
}

}  // namespace api

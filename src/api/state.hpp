#pragma once
// State: the one shared record of the local API. Built once at start-up and
// shared by reference for the life of the process; each mutable part has a
// lock of its own (its failure text in quotes below) or is a single atomic.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/prefetch.hpp"
#include "api/shell.hpp"
#include "providers/account/bridge.hpp"
#include "gate/gate.hpp"
#include "offline/store.hpp"
#include "policy/policy.hpp"
#include "util/lock.hpp"

namespace api {

struct SessionAccount {
  std::string account_key;      // "" while no account is keyed
  std::uint64_t session_epoch;  // the gateway's epoch when it was keyed
};

class SwitchInFlight;
struct State;

// What a session switch does once the outbox requests on their way ended.
using AfterPosts = std::function<void(std::shared_ptr<SwitchInFlight>)>;

// The outbox requests on their way to the server. A session switch raises
// the switch counter under this lock and then waits until they ended:
// either on its own thread (`ended`) or, holding no thread, as a
// continuation in `waiting` that the last request to end starts as a task
// on the worker pool. A request starts only while no switch is in flight.
struct OutboxPosts {
  std::mutex lock;
  std::condition_variable ended;
  int on_the_way = 0;
  std::vector<AfterPosts> waiting;
};

// Always held by a std::shared_ptr; work that outlives a call (the mail
// body prefetch) keeps it alive through `shared_from_this`.
struct State : std::enable_shared_from_this<State> {
  State(policy::Policy policy_copy, std::shared_ptr<gate::Gate> shared_gate,
        std::shared_ptr<offline::OfflineStore> shared_store, bool background_on);

  const policy::Policy policy;
  const std::shared_ptr<gate::Gate> gate;
  const std::shared_ptr<offline::OfflineStore> store;
  providers::account::Bridge bridge;
  util::Locked<SessionAccount> session_account;  // "Konto"
  std::atomic<std::uint64_t> switch_counter{0};
  OutboxPosts outbox_posts;
  util::Locked<std::optional<std::string>> revoked_host;                                         // "Sperre"
  util::Locked<std::optional<std::string>> return_session;                                       // "Rueckweg"
  util::Locked<std::optional<std::string>> sign_in_address;                                      // "Adresse"
  util::SharedLocked<std::shared_ptr<Shell>> shell;                                              // "Schale"
  util::Locked<std::vector<nlohmann::json>> event_queue;                                         // "Ereignisse"
  util::Locked<std::optional<PrefetchTemplate>> prefetch_template;                               // "Vorlage"
  util::Locked<std::map<std::string, std::chrono::steady_clock::time_point>> recipient_lookups;  // "Abfragen"
  std::atomic<bool> online{true};
  std::atomic<bool> background;
  std::atomic<bool> device_revoked{false};
  std::atomic<bool> start_view_server_choice{false};
  std::atomic<bool> start_view_mail{false};
  std::atomic<bool> adding_account{false};
  std::atomic<bool> prefetch_running{false};
  std::atomic<bool> outbox_notice_shown{false};
};

// Appends the event (a JSON object with a `kind`) to the queue, then signals
// the page through the current shell. No lock is held during the signal.
// An event of a kind that carries nothing but itself ("changed") joins one
// of that kind that still waits for the page: it is neither appended nor
// signalled again, since the waiting one's signal brings the page to take
// it. So however often a server reports a change, the queue holds at most
// one such event and at most one signal for it waits.
void push_event(State& state, nlohmann::json event);

// Takes the whole queue, oldest first, leaving it empty.
std::vector<nlohmann::json> take_events(State& state);

// A new reference to the current shell.
std::shared_ptr<Shell> shell(const State& state);

// Replaces the placeholder shell with the desktop's.
void install_shell(State& state, std::shared_ptr<Shell> desktop_shell);

// Holds the switch counter raised for one session switch or logout and
// lowers it exactly once when it ends, however it ends. Before the switch
// begins, the outbox requests already on their way end (an OutboxPost
// started before the counter rose), so none of them can reach the server
// under the session the switch makes.
class SwitchInFlight {
 public:
  // Raises the counter and waits on the calling thread: only for threads
  // that may wait (local commands, follow-ups, the session hand-over).
  explicit SwitchInFlight(State& state);
  // Raises the counter now and runs `then` with the switch once the outbox
  // requests on their way ended: at once on the calling thread when none
  // is, else as a task on the worker pool, started by the last of them to
  // end. No thread waits meanwhile.
  static void after_outbox_posts(State& state, AfterPosts then);
  ~SwitchInFlight();
  SwitchInFlight(const SwitchInFlight&) = delete;
  SwitchInFlight& operator=(const SwitchInFlight&) = delete;

 private:
  struct Raised {};
  // Takes over a counter already raised.
  SwitchInFlight(State& state, Raised) : state_(state) {}
  friend class OutboxPost;
  State& state_;
};

// One outbox request (a row's upload or batch) on its way. Admitted only
// while no session switch is in flight and the session account is still the
// one the pass began with, keyed at the gateway's current epoch; a switch
// that begins meanwhile waits until it ends.
class OutboxPost {
 public:
  OutboxPost(State& state, const SessionAccount& pass_account);
  ~OutboxPost();
  OutboxPost(const OutboxPost&) = delete;
  OutboxPost& operator=(const OutboxPost&) = delete;

  bool admitted() const { return admitted_; }

 private:
  State& state_;
  bool admitted_ = false;
};

}  // namespace api

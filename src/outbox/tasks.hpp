#pragma once
// The background tasks of the local API: the outbox task (every 15 seconds
// it sends the waiting rows of the session account or, while the server is
// away, probes it) and the update-check task (one minute after start, then
// every six hours). Both run for the life of the process on threads of their
// own; their waits go through a TaskClock so that tests can drive them.

#include <chrono>
#include <memory>
#include <string>

#include "api/state.hpp"

namespace outbox {

inline constexpr std::chrono::seconds outbox_cycle{15};
inline constexpr std::chrono::seconds first_update_check{60};
inline constexpr std::chrono::seconds update_interval{21'600};

class TaskClock {
 public:
  virtual ~TaskClock() = default;
  // Waits that long. The product's clock always answers true; a test clock
  // answers false to end the task.
  virtual bool wait(std::chrono::seconds duration) = 0;
};

// Sleeps for real.
class SleepingClock : public TaskClock {
 public:
  bool wait(std::chrono::seconds duration) override;
};

// One cycle of the outbox task after its wait: first the settling of a send
// that a run ending mid-post left (settle_interrupted_send), then a replay
// when signed in with rows waiting, nothing when signed in, nothing waiting
// and online, else a probe of "/api/app/bootstrap" through the router (then a
// replay when rows wait).
void outbox_task_cycle(api::State& state);
void run_outbox_task(const std::shared_ptr<api::State>& state, TaskClock& clock);

// The channel in force: the policy's UpdateChannel ("stable" or "early", any
// ASCII case), else the setting "channel": "stabil" or "vorab".
std::string resolve_update_channel(api::State& state);
// One update check when a server is configured or device-only mode is on;
// an available update becomes the page event {"kind":"update","version":V}.
void update_check_once(api::State& state);
// Returns at once under the policy DisableUpdates; else never (unless a
// test clock ends it).
void run_update_check_task(const std::shared_ptr<api::State>& state, TaskClock& clock);

// The device identity and the background work, started once by the setup
// step. The update-check and outbox tasks and the push listener
// (outbox/push_listener.hpp) each start a thread of their own.

// Moves an unscoped device key and binding of older versions to the
// per-server settings.
void move_legacy_device_identity(api::State& state);
// Loads the stored device key of a bound device into the gateway.
void load_device_key(api::State& state);
void update_check_task(std::shared_ptr<api::State> state);
void push_listener_task(std::shared_ptr<api::State> state);
void outbox_retry_task(std::shared_ptr<api::State> state);

}  // namespace outbox

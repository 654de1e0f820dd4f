#pragma once
// The part of the setup step that needs no window: the data folder, the
// policy, the offline store, the server choice, the gateway and the shared
// state; and, once the desktop shell is in place, the device identity and
// the background tasks. The first instance builds the state on a thread of
// its own while the web context is built (setup.cpp); the setup step then
// builds the desktop side and the main window.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "api/state.hpp"
#include "policy/policy.hpp"
#include "util/result.hpp"

namespace startup {

// What start-up reads of its surroundings.
struct StartEnvironment {
  std::optional<std::string> xdg_data_home;
  std::optional<std::string> home;
  std::optional<std::string> tmpdir;
  std::string policy_file;
};

// The environment of this process and the system's policy file.
StartEnvironment environment_now();

// The per-user data folder: XDG_DATA_HOME (when absolute), else HOME's
// ".local/share", followed by the program's identifier; nothing when neither
// names a folder.
std::optional<std::filesystem::path> data_folder(const StartEnvironment& environment);

struct Started {
  std::shared_ptr<api::State> state;
  // False when the chosen server differs from the one the stored data
  // belongs to: the web view's browsing data is then cleared as well.
  bool server_unchanged = true;
  std::filesystem::path database;
};

// Builds everything up to the shared state, which holds the placeholder
// shell. The failure text ("Speicher: …") ends start-up.
// `policy_read`, when given, gets the policy as soon as it has been read.
util::Result<Started> start_state(const StartEnvironment& environment,
                                  const std::function<void(const policy::Policy&)>& policy_read = {});

// Once per process, after the desktop shell replaced the placeholder: starts
// the update-check, push and outbox tasks. False (and nothing done) while the state still holds the
// placeholder, or when the work has started already.
bool start_background_work(const std::shared_ptr<api::State>& state);

// "Quelmar Mail", or with the label of a configured server that is not the
// default one (and not in device-only mode).
std::string main_window_title(api::State& state);

}  // namespace startup

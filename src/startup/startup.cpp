#include "startup/startup.hpp"

#include <cstdlib>
#include <atomic>
#include <typeinfo>

#include "session/accounts.hpp"
#include "session/follow_up.hpp"
#include "api/local_mode.hpp"
#include "outbox/offline_answer.hpp"
#include "outbox/prefetch.hpp"
#include "api/shell.hpp"
#include "outbox/tasks.hpp"
#include "gate/persist.hpp"
#include "offline/store.hpp"
#include "policy/policy.hpp"
#include "util/environment.hpp"
#include "util/time.hpp"
#include "web/native/app_context.hpp"

namespace startup {
namespace {

// Without a data folder the database must not go under a fixed name into a
// shared temporary folder, where another user could have put a file or a
// link in its place: a folder of its own (mode 0700) is made for this run.
std::optional<std::filesystem::path> private_run_folder(const StartEnvironment& environment) {
  std::string pattern = environment.tmpdir.value_or("/tmp") + "/quelmar-mail-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) return std::nullopt;
  return std::filesystem::path(pattern);
}

// Background is on unless the setting is exactly "0".
bool background_on(offline::OfflineStore& store) {
  const auto value = offline::get_setting(store, "background");
  return !value || value->size() != 1 || *value != "0";
}

}  // namespace

StartEnvironment environment_now() {
  // The gui tests point the policy at a file of their own; no other run can.
  std::string policy_file = policy::policy_path;
  if (util::test_automation()) policy_file = util::environment_value("QUELMAR_POLICY_FILE").value_or(policy_file);
  return StartEnvironment{util::environment_value("XDG_DATA_HOME"), util::environment_value("HOME"),
                          util::environment_value("TMPDIR"), std::move(policy_file)};
}

std::optional<std::filesystem::path> data_folder(const StartEnvironment& environment) {
  std::filesystem::path base;
  if (environment.xdg_data_home && environment.xdg_data_home->front() == '/') {
    base = *environment.xdg_data_home;
  } else if (environment.home && environment.home->front() == '/') {
    base = std::filesystem::path(*environment.home) / ".local" / "share";
  } else {
    return std::nullopt;
  }
  return base / std::string(web::identifier);
}

util::Result<Started> start_state(const StartEnvironment& environment,
                                  const std::function<void(const policy::Policy&)>& policy_read) {
  // The data folder and the session file in it.
  const auto folder = data_folder(environment);
  std::optional<std::filesystem::path> session_file;
  if (folder) {
    std::error_code ignored;
    std::filesystem::create_directories(*folder, ignored);
    session_file = *folder / "sitzung.bin";
  }
  // The administrator's policy.
  policy::Policy policy = policy::read_policy_file(environment.policy_file);
  util::time_mark("policy read");
  if (policy_read) policy_read(policy);
  // The offline store: in the data folder, else in a private run folder.
  const auto database_folder = folder ? folder : private_run_folder(environment);
  if (!database_folder) return util::Failure{"Speicher: kein eigener Ordner fuer die Datenbank"};
  const std::filesystem::path database = *database_folder / "offline.db";
  auto opened = offline::open_store(database.string(), policy.cache_max_mb);
  if (!opened) return util::Failure{opened.failure()};
  std::shared_ptr<offline::OfflineStore> store = std::move(opened).value();
  util::time_mark("store opened");

  // Server choice: policy, else the stored setting, else the default.
  const std::optional<std::string> stored = offline::get_setting(*store, "server");
  std::optional<server::ServerUrl> chosen = policy::policy_server_url(policy);
  if (!chosen && stored) chosen = server::normalize_server_url(*stored);
  const bool configured = chosen.has_value();
  const server::ServerUrl server_url = chosen.value_or(server::default_server());
  const std::string server_text = server::url_text(server_url);

  // The gateway with the restored session.
  auto client = gate::http_client();
  std::optional<gate::SavedSession> saved;
  if (session_file) {
    // Only this instance writes the file; a temporary one left now is a crash's.
    gate::remove_stale_session_files(*session_file);
    saved = gate::read_saved_session(*session_file);
  }
  util::time_mark("session read");
  auto [jar, resting] = gate::restore_session(std::move(saved), server_text);
  auto gate = std::make_shared<gate::Gate>(session_file, server_url, std::move(client), std::move(jar),
                                           std::move(resting), configured);

  // Whether the chosen server is the stored one, and whether background work is on.
  const bool server_unchanged = !configured || (stored && *stored == server_text);
  const bool background = background_on(*store);

  // The router's rows of the session follow-ups, the offline answers and the
  // mail body prefetch, before anything can route a call.
  session::register_session_follow_ups();
  outbox::register_offline_answers();
  outbox::register_prefetch();

  // The shared state starts with the placeholder shell.
  auto state = std::make_shared<api::State>(policy, gate, store, background);

  // A changed server forgets the old device identity and is stored; a server
  // already stored under the same text is not written again.
  if (!server_unchanged) {
    session::forget_device_identity(*state);
    offline::put_setting(*store, "server", server_text);
  }

  // The device key of a bound device goes into the gateway before any call
  // can be routed, so every request carries its proof.
  if (configured) outbox::move_legacy_device_identity(*state);
  outbox::load_device_key(*state);

  util::time_mark("state built");
  return Started{std::move(state), server_unchanged, database};
}

bool start_background_work(const std::shared_ptr<api::State>& state) {
  const std::shared_ptr<api::Shell> shell = api::shell(*state);
  const api::Shell& current = *shell;
  if (typeid(current) == typeid(api::NoShell)) return false;
  static std::atomic<bool> started{false};
  if (started.exchange(true)) return false;
  outbox::update_check_task(state);
  outbox::push_listener_task(state);
  outbox::outbox_retry_task(state);
  return true;
}

std::string main_window_title(api::State& state) {
  const server::ServerUrl url = gate::server_url(*state.gate);
  if (!api::is_local_mode(*state.store) && state.gate->server_configured.load() && !server::is_default_server(url)) {
    return api::window_title(server::server_label(url));
  }
  return api::window_title(std::nullopt);
}

}  // namespace startup

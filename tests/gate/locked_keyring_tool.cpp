// One start of the program in a throw-away home, as the setup step makes it
// (`startup::start_state`), followed by what the user does next. Each start is a
// process of its own, so each asks the keyring afresh.
//
//   locked_keyring_tool sign-in HOME SERVER TOKEN
//       the server's sign-in pages left the session TOKEN in the web view:
//       the hand-over takes it, the device registers, the bootstrap is asked.
//   locked_keyring_tool start HOME SERVER
//       only the bootstrap is asked, with what the start restored.
//
// Prints {"bootstrap":status,"registered":bool,"x":base64url of the loaded
// device key's public x, or ""}.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "session/servers.hpp"
#include "session/session_handover.hpp"
#include "device/device_key.hpp"
#include "startup/startup.hpp"
#include "offline/store.hpp"
#include "util/base64.hpp"

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  const std::string mode = argv[1];
  const std::string home = argv[2];
  const std::string server_text = argv[3];
  startup::StartEnvironment environment{home + "/.local/share", home, home, home + "/policy.json"};
  const auto folder = startup::data_folder(environment);
  if (!folder) return 3;
  {
    // The server the user chose earlier.
    std::filesystem::create_directories(*folder);
    auto store = offline::open_store((*folder / "offline.db").string(), std::nullopt);
    if (!store.ok() || !offline::put_setting(*store.value(), "server", server_text)) return 4;
  }
  auto started = startup::start_state(environment);
  if (!started.ok()) return 5;
  api::State& state = *started.value().state;

  bool registered = false;
  if (mode == "sign-in" && argc == 5) {
    session::take_over_session(state, {{"vek_session", argv[4]}}, [] {});
    registered = session::post_app_session(state, "pc");
  } else if (mode != "start") {
    return 2;
  }
  const auto bootstrap = session::call_api(state, std::nullopt, "GET", "/api/app/bootstrap", {}, {});
  const device::SharedDeviceKey key = state.gate->device_key.read([](const device::SharedDeviceKey& k) { return k; });
  const nlohmann::json out{{"bootstrap", bootstrap ? bootstrap.value().status : 0},
                           {"registered", registered},
                           {"x", key ? util::encode_base64url(device::public_x(*key)) : std::string()}};
  std::puts(out.dump().c_str());
  std::fflush(stdout);
  // The background tasks of the start are still waiting; they end with the process.
  std::_Exit(0);
}

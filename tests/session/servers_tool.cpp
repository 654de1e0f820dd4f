// Restores a gateway from a sitzung.bin written by another process (under
// the vault key of the same keyring) and prints what it holds:
//   servers_tool FILE
// prints {"jar":…,"resting":[cookie maps in server order],"signed_in":n},
// or "none" when the file does not open.
#include <cstdio>

#include <nlohmann/json.hpp>

#include "gate/persist.hpp"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  std::optional<gate::SavedSession> saved = gate::read_saved_session(argv[1]);
  if (!saved) {
    std::puts("none");
    return 0;
  }
  const auto url = server::parse_https_url(saved->server);
  if (!url) return 1;
  auto [jar, resting] = gate::restore_session(saved, saved->server);
  gate::Gate restored(std::nullopt, *url, gate::http_client(), std::move(jar), std::move(resting), true);
  nlohmann::json out = {{"jar", restored.cookie_jar.with([](const gate::CookieJar& j) { return j; })},
                        {"resting", nlohmann::json::array()},
                        {"signed_in", gate::signed_in_servers(restored).size()}};
  restored.resting.with([&](const gate::RestingSessions& r) {
    for (const auto& [server, cookies] : r) out["resting"].push_back(cookies);
  });
  std::puts(out.dump().c_str());
  return 0;
}

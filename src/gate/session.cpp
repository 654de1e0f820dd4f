#include "gate/session.hpp"

namespace gate {

std::optional<SavedSession> read_saved_session(const std::filesystem::path&) { return std::nullopt; }

std::pair<CookieJar, RestingSessions> restore_session(std::optional<SavedSession> saved,
                                                      const std::string& chosen_server) {
  if (!saved) return {};
  RestingSessions resting = std::move(saved->resting);
  if (saved->server == chosen_server) return {std::move(saved->cookies), std::move(resting)};
  CookieJar jar;
  if (auto entry = resting.find(chosen_server); entry != resting.end()) {
    jar = std::move(entry->second);
    resting.erase(entry);
  }
  if (!saved->cookies.empty()) resting.insert_or_assign(saved->server, std::move(saved->cookies));
  return {std::move(jar), std::move(resting)};
}

void save_session(const Gate&, const CookieJar&) {}

std::optional<std::string> gate_dpop(const Gate&, std::string_view, const server::ServerUrl&) {
  // `DeviceKey` is only declared so far, so no key can be loaded and there is
  // never a proof to sign.
  return std::nullopt;
}

}  // namespace gate

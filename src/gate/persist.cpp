#include "gate/persist.hpp"

#include "device/device_key.hpp"
#include "vault/vault.hpp"

namespace gate {

std::optional<SavedSession> read_saved_session(const std::filesystem::path& file) {
  return read_session_file(file, vault::vault_key());
}

std::pair<CookieJar, RestingSessions> restore_session(std::optional<SavedSession> saved,
                                                      const std::string& chosen_server) {
  SessionTables tables = take_up_saved_session(std::move(saved), chosen_server);
  return {std::move(tables.jar), std::move(tables.resting)};
}

void save_session(Gate& gate, const CookieJar& jar) {
  if (!gate.session_file) return;
  SavedSession session{server::url_text(server_url(gate)), jar, {}};
  session.resting = gate.resting.with([](const RestingSessions& r) { return r; });
  // A failed write keeps the previous file; the session stays in memory.
  write_session_file(*gate.session_file, session, vault::vault_key());
}

std::optional<std::string> gate_dpop(const Gate& gate, std::string_view method, const server::ServerUrl& url) {
  return device::gate_dpop(gate.device_key, gate.clock_offset.load(), method, url);
}

}  // namespace gate

#include "gate/persist.hpp"

#include "device/device_key.hpp"
#include "vault/vault.hpp"

namespace gate {

namespace {

// The rest of a change of server, under "Sitzung" held by the caller: a new
// client and the URL in place, the server configured, its clock unknown, the
// unreachable window closed, no device key loaded, the jar saved.
void put_server_in_place(Gate& gate, const server::ServerUrl& url, const CookieJar& jar) {
  // The old client is released after the lock "Client"; requests still
  // holding it keep it alive.
  std::shared_ptr<net::Client> old_client = gate.client.write(
      [](std::shared_ptr<net::Client>& client) { return std::exchange(client, http_client(client->settings())); });
  gate.server.write([&](server::ServerUrl& current) { current = url; });
  gate.server_configured.store(true);
  gate.clock_known.store(false);
  mark_reachable(gate);
  device::unload_device_key(gate.device_key);
  save_session(gate, jar);
}

}  // namespace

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
  const vault::Key key = vault::vault_key();
  if (!vault::vault_key_kept()) {
    // On a key of this run only, a file that does not open holds the
    // sessions sealed under the keyring's key: the next run with the
    // keyring back takes them up, so this run's session stays in memory.
    std::error_code error;
    const bool missing = !std::filesystem::exists(*gate.session_file, error) && !error;
    if (!missing && !read_session_file(*gate.session_file, key)) return;
  }
  SavedSession session{server::url_text(server_url(gate)), jar, {}};
  session.resting = gate.resting.with([](const RestingSessions& r) { return r; });
  // A failed write keeps the previous file; the session stays in memory.
  write_session_file(*gate.session_file, session, key);
}

std::vector<server::Url> signed_in_servers(Gate& gate) {
  return gate.cookie_jar.with([&](const CookieJar& jar) {
    // The server changes only under "Sitzung".
    const server::Url current = server_url(gate);
    return gate.resting.with(
        [&](const RestingSessions& resting) { return gate::signed_in_servers(jar, current, resting); });
  });
}

bool exchange_server(Gate& gate, const server::ServerUrl& url) {
  const std::string new_text = server::url_text(url);
  return gate.cookie_jar.with([&](CookieJar& jar) {
    const std::string old_text = server::url_text(server_url(gate));
    if (old_text == new_text) return false;
    gate.session_epoch.fetch_add(1);
    gate.resting.with([&](RestingSessions& resting) {
      SessionTables tables{std::exchange(jar, {}), std::move(resting)};
      exchange_jars(tables, old_text, new_text);
      jar = std::move(tables.jar);
      resting = std::move(tables.resting);
    });
    put_server_in_place(gate, url, jar);
    return true;
  });
}

void replace_server(Gate& gate, const server::ServerUrl& url) {
  gate.cookie_jar.with([&](CookieJar& jar) {
    gate.session_epoch.fetch_add(1);
    jar.clear();
    gate.resting.with([](RestingSessions& resting) { resting.clear(); });
    put_server_in_place(gate, url, jar);
  });
}

bool load_device_key(Gate& gate, std::string_view server_text, device::SharedDeviceKey key) {
  return gate.cookie_jar.with([&](CookieJar&) {
    if (server::url_text(server_url(gate)) != server_text) return false;
    device::set_device_key(gate.device_key, std::move(key));
    return true;
  });
}

void clear_session(Gate& gate) {
  gate.cookie_jar.with([&](CookieJar& jar) {
    gate.session_epoch.fetch_add(1);
    jar.clear();
    save_session(gate, jar);
    device::unload_device_key(gate.device_key);
  });
}

void forget_resting_session(Gate& gate, std::string_view server_text) {
  gate.cookie_jar.with([&](CookieJar& jar) {
    gate.resting.with([&](RestingSessions& resting) { gate::forget_resting_session(resting, server_text); });
    save_session(gate, jar);
  });
}

}  // namespace gate

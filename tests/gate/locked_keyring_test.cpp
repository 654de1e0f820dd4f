// Runs inside tests/support/private_session.sh: a private D-Bus session with a real
// gnome-keyring. The vault key sits in a second collection that is locked
// for one start (as after a dismissed unlock prompt at autostart) and open
// again for the next. Each start is a process of locked_keyring_tool against
// the HTTPS stand-in.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include <nlohmann/json.hpp>

#include "tests/support/command.hpp"
#include "tests/support/stand_in.hpp"
#include "util/base64.hpp"
#include "util/text.hpp"

namespace {

using nlohmann::json;
namespace fs = std::filesystem;
using test_support::shell_quote;

test_support::CommandOutcome run(const std::string& command) { return test_support::run_command(command, 60); }

std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::optional<std::string> logged_header(const json& entry, std::string_view name) {
  for (const auto& h : entry["headers"]) {
    if (util::ascii_equal_ignoring_case(h[0].get<std::string>(), name)) return h[1].get<std::string>();
  }
  return std::nullopt;
}

// The public x of the key that signed a DPoP proof, from the proof's header.
std::string proof_x(const std::string& proof) {
  const auto header = util::decode_base64url(proof.substr(0, proof.find('.')));
  if (!header) return {};
  return json::parse(std::string(header->begin(), header->end()))["jwk"]["x"];
}

TEST(LockedKeyring, ALockedKeyringAtStartLosesNothing) {
  const std::string collection_tool =
      shell_quote(std::string(QUELMAR_SOURCE_DIR) + "/tests/vault/keyring_collection.py");
  const std::string entry = "service 'Quelmar Mail' username Geraeteschluessel";
  run("secret-tool clear " + entry);
  const auto created = run("/usr/bin/python3 " + collection_tool +
                           " create andere zweites-passwort AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=");
  ASSERT_EQ(created.status, 0);
  const std::string collection = created.out;

  test_support::StandIn server;
  ::setenv("SSL_CERT_FILE", server.ca_file().c_str(), 1);
  const std::string server_text = server.base_url() + "/";
  char pattern[] = "/tmp/quelmar-locked-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const fs::path home = pattern;
  const fs::path folder = home / ".local/share/com.quelmar.mail";
  auto start = [&](const std::string& arguments) {
    const auto outcome = run(shell_quote(LOCKED_KEYRING_TOOL) + " " + arguments);
    EXPECT_EQ(outcome.status, 0) << outcome.out;
    return outcome.status == 0 ? json::parse(outcome.out) : json();
  };
  auto device_key_setting = [&] {
    return test_support::sqlite_cli((folder / "offline.db").string(),
                                    "select value from settings where key='device_key:" + server_text + "'");
  };

  // A first start with the keyring open: the user signs in and the device
  // registers; session and device key are stored under the keyring's key.
  const json first = start("sign-in " + shell_quote(home) + " " + shell_quote(server_text) + " sitzung-erste");
  EXPECT_EQ(first["registered"], true);
  EXPECT_EQ(first["bootstrap"], 200);
  const std::string stored_x = first["x"];
  ASSERT_FALSE(stored_x.empty());
  const std::string saved_session = read_bytes(folder / "sitzung.bin");
  const std::string saved_key = device_key_setting();
  ASSERT_FALSE(saved_session.empty());
  ASSERT_FALSE(saved_key.empty());

  // The next start finds the collection locked: it runs on a key of its own.
  // The user signs in for this run; the server accepts a new device key.
  ASSERT_EQ(run("gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets "
                "--method org.freedesktop.Secret.Service.Lock \"[objectpath '" +
                collection + "']\" >/dev/null")
                .status,
            0);
  server.reset();
  server.script(json{{"method", "GET"},
                     {"path", "/api/app/bootstrap"},
                     {"status", 200},
                     {"headers", json::array({json::array({"Set-Cookie", "sprache=de"})})},
                     {"body", R"({"user":"anna@example.org"})"}});
  const json locked = start("sign-in " + shell_quote(home) + " " + shell_quote(server_text) + " sitzung-zweite");
  EXPECT_EQ(locked["registered"], true);
  EXPECT_EQ(locked["bootstrap"], 200);
  EXPECT_NE(locked["x"], stored_x);
  // This run's session reached the server, and only this run's.
  json log = server.log();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(logged_header(log.back(), "Cookie"), "vek_session=sitzung-zweite");

  // What the keyring's key sealed is as it was, byte for byte.
  EXPECT_EQ(read_bytes(folder / "sitzung.bin"), saved_session);
  EXPECT_EQ(device_key_setting(), saved_key);
  std::set<std::string> files;
  for (const auto& item : fs::directory_iterator(folder)) files.insert(item.path().filename().string());
  for (const std::string& name : files) EXPECT_FALSE(name.starts_with(".sitzung.bin.")) << name;

  // With the keyring open again the next start is signed in without asking:
  // the saved session and the stored device key go to the server.
  ASSERT_EQ(
      run("/usr/bin/python3 " + collection_tool + " unlock " + shell_quote(collection) + " zweites-passwort").status,
      0);
  server.reset();
  const json again = start("start " + shell_quote(home) + " " + shell_quote(server_text));
  EXPECT_EQ(again["bootstrap"], 200);
  EXPECT_EQ(again["x"], stored_x);
  log = server.log();
  json bootstrap;
  for (const json& logged : log) {
    if (logged["path"] == "/api/app/bootstrap") bootstrap = logged;
  }
  ASSERT_FALSE(bootstrap.is_null()) << log.dump();
  EXPECT_EQ(logged_header(bootstrap, "Cookie"), "vek_session=sitzung-erste");
  const auto proof = logged_header(bootstrap, "DPoP");
  ASSERT_TRUE(proof.has_value());
  EXPECT_EQ(proof_x(*proof), stored_x);

  fs::remove_all(home);
  run("secret-tool clear " + entry);
}

}  // namespace

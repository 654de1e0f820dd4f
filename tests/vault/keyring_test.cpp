// Runs inside tests/support/private_session.sh: a private D-Bus session with a real,
// unlocked gnome-keyring. Every step that touches the vault runs as a
// separate process of vault_tool, as the program would across restarts.

#include <gtest/gtest.h>

#include "tests/support/command.hpp"

#include <cstdio>
#include <string>
#include <vector>

#include "util/base64.hpp"

namespace {

using Outcome = test_support::CommandOutcome;

Outcome run(const std::string& command) { return test_support::run_command(command, 60); }

std::string quote(const std::string& text) { return test_support::shell_quote(text); }

Outcome tool(const std::string& command, const std::string& argument, const std::string& env = "") {
  return run((env.empty() ? std::string() : "env " + env) + " " + quote(VAULT_TOOL) + " " + command + " " +
             quote(argument));
}

const std::string entry = "service 'Quelmar Mail' username Geraeteschluessel";

Outcome lookup() { return run("secret-tool lookup " + entry); }

void clear_entry() { run("secret-tool clear " + entry); }

void store_secret(const std::string& secret) {
  ASSERT_EQ(run("printf %s " + quote(secret) + " | secret-tool store --label=vorher " + entry).status, 0);
}

int entry_count() {
  const Outcome search = run("secret-tool search --all " + entry + " 2>&1");
  int count = 0;
  std::size_t at = 0;
  while (at < search.out.size()) {
    if (search.out[at] == '[') ++count;
    const std::size_t next = search.out.find('\n', at);
    if (next == std::string::npos) break;
    at = next + 1;
  }
  return count;
}

// The stored key text, checked to be standard base64 of 32 bytes.
std::string stored_key() {
  const Outcome found = lookup();
  EXPECT_EQ(found.status, 0);
  EXPECT_EQ(found.out.size(), 44u);
  const auto key = util::decode_base64(found.out);
  EXPECT_TRUE(key && key->size() == 32) << found.out;
  return found.out;
}

TEST(Keyring, FirstUseStoresTheKeyAndASecondProcessOpensWhatTheFirstSealed) {
  clear_entry();
  ASSERT_NE(lookup().status, 0);
  const Outcome sealed = tool("seal", "Anmeldedaten");
  ASSERT_EQ(sealed.status, 0);
  const std::string key = stored_key();
  EXPECT_EQ(entry_count(), 1);

  const Outcome opened = tool("open", sealed.out);
  EXPECT_EQ(opened.status, 0);
  EXPECT_EQ(opened.out, "Anmeldedaten");
  EXPECT_EQ(lookup().out, key);  // the second process read, never rewrote
}

TEST(Keyring, ConcurrentFirstUsersShareOneKey) {
  clear_entry();
  const Outcome first = tool("first-use", "8");
  EXPECT_EQ(first.status, 0);
  EXPECT_EQ(first.out, "same");
  stored_key();
  EXPECT_EQ(entry_count(), 1);
}

TEST(Keyring, PythonCryptographyOpensAndSealsTheSameFormat) {
  clear_entry();
  const Outcome sealed = tool("seal", "Grüße aus dem Tresor");
  ASSERT_EQ(sealed.status, 0);
  const std::string key = stored_key();
  const std::string script = quote(std::string(QUELMAR_SOURCE_DIR) + "/tests/vault/aesgcm_interop.py");

  const Outcome opened = run("/usr/bin/python3 " + script + " open " + quote(key) + " " + quote(sealed.out));
  EXPECT_EQ(opened.status, 0);
  EXPECT_EQ(opened.out, "Grüße aus dem Tresor");

  const Outcome foreign = run("/usr/bin/python3 " + script + " seal " + quote(key) + " " + quote("von Python"));
  ASSERT_EQ(foreign.status, 0);
  const Outcome back = tool("open", foreign.out);
  EXPECT_EQ(back.status, 0);
  EXPECT_EQ(back.out, "von Python");
}

TEST(Keyring, AnEntryThatHoldsNoKeyIsReplacedInPlace) {
  const std::vector<std::string> useless = {
      "AAECAwQFBgcICQoLDA0ODw==",                     // 16 bytes
      "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8",  // 32 bytes without its "=" padding
      "kein Schluessel",
  };
  for (const std::string& secret : useless) {
    SCOPED_TRACE(secret);
    clear_entry();
    store_secret(secret);
    const Outcome sealed = tool("seal", "neu");
    ASSERT_EQ(sealed.status, 0);
    EXPECT_NE(stored_key(), secret);
    EXPECT_EQ(entry_count(), 1);
    EXPECT_EQ(tool("open", sealed.out).out, "neu");
  }
}

// A read that fails must not replace the stored key; the process runs with a
// key of its own instead. Here the entry sits in a second collection that is
// locked (its unlock prompt cannot be shown), while the default collection
// stays unlocked, so a write would succeed and would replace the key.
TEST(Keyring, AFailedReadLeavesTheStoredKeyAlone) {
  clear_entry();
  const std::string key = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
  const std::string helper = quote(std::string(QUELMAR_SOURCE_DIR) + "/tests/vault/keyring_collection.py");
  const Outcome created = run("/usr/bin/python3 " + helper + " create andere zweites-passwort " + quote(key));
  ASSERT_EQ(created.status, 0);
  const std::string collection = created.out;
  ASSERT_EQ(lookup().out, key);
  const std::string script = quote(std::string(QUELMAR_SOURCE_DIR) + "/tests/vault/aesgcm_interop.py");
  const Outcome sealed = run("/usr/bin/python3 " + script + " seal " + quote(key) + " " + quote("bleibt lesbar"));
  ASSERT_EQ(sealed.status, 0);

  ASSERT_EQ(run("gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets "
                "--method org.freedesktop.Secret.Service.Lock \"[objectpath '" +
                collection + "']\" >/dev/null")
                .status,
            0);
  ASSERT_NE(lookup().status, 0);  // locked now

  EXPECT_EQ(tool("open", sealed.out).status, 3);  // a process key cannot open it
  const Outcome during = tool("roundtrip", "nur dieser Lauf");
  EXPECT_EQ(during.out, "nur dieser Lauf");
  const Outcome sealed_while_locked = tool("seal", "fluechtig");
  ASSERT_EQ(sealed_while_locked.status, 0);
  EXPECT_EQ(entry_count(), 1);  // no second entry in the default collection

  ASSERT_EQ(run("/usr/bin/python3 " + helper + " unlock " + quote(collection) + " zweites-passwort").status, 0);
  EXPECT_EQ(lookup().out, key);
  const Outcome opened = tool("open", sealed.out);
  EXPECT_EQ(opened.status, 0);
  EXPECT_EQ(opened.out, "bleibt lesbar");
  EXPECT_EQ(tool("open", sealed_while_locked.out).status, 3);
  clear_entry();
}

// Without any reachable keyring: a key per process, stored nowhere.
TEST(Keyring, WithoutAKeyringEachRunHasItsOwnKey) {
  clear_entry();
  const std::string no_bus = "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/quelmar-no-bus";
  const Outcome within = tool("roundtrip", "im Lauf", no_bus);
  EXPECT_EQ(within.status, 0);
  EXPECT_EQ(within.out, "im Lauf");
  const Outcome sealed = tool("seal", "frueher", no_bus);
  ASSERT_EQ(sealed.status, 0);
  EXPECT_EQ(tool("open", sealed.out, no_bus).status, 3);
  EXPECT_NE(lookup().status, 0);  // nothing was written anywhere
}

}  // namespace

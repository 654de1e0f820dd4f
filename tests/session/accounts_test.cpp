// Account operations on the shared state: re-keying with the session
// account, device-only mode, and forgetting the device identity.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "session/accounts.hpp"
#include "session/device_only.hpp"
#include "api/local_mode.hpp"
#include "providers/account/account.hpp"
#include "offline/accounts.hpp"
#include "offline/sealed.hpp"
#include "tests/support/recording_shell.hpp"
#include "tests/support/state_fixture.hpp"

namespace {
using test_support::RecordingShell;

namespace fs = std::filesystem;

// Each test gets a fresh fixture, with its own directory, database, state and shell, so no setting
// or account carries over from one test to another.
class AccountsStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/quelmar-api-accounts-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    auto store = offline::open_store((dir_ / "offline.db").string(), std::nullopt).value();
    state_ = std::make_shared<api::State>(policy::Policy{}, test_support::unconfigured_gate(), store, true);
    shell_ = std::make_shared<RecordingShell>();
    // The fixture keeps its own pointer to the shell, so a test can read what the code under test
    // asked of it.
    api::install_shell(*state_, shell_);
  }
  void TearDown() override {
    // The state holds the store, so it is let go before the directory with the database file is
    // deleted.
    state_.reset();
    fs::remove_all(dir_);
  }
  // The lambda returns by value, so a test compares a copy and keeps no reference into the shared
  // state after with() ends.
  api::SessionAccount session_account() {
    return state_->session_account.with([](api::SessionAccount& a) { return a; });
  }

  fs::path dir_;
  std::shared_ptr<api::State> state_;
  std::shared_ptr<RecordingShell> shell_;
};

// The key has to land in two places, the persistent store and the session account in memory, while
// the epoch is taken from the last argument.
TEST_F(AccountsStateTest, RekeySetsStoreAndSessionAccount) {
  session::rekey_local_data(*state_, "0123456789abcdef", 7);
  EXPECT_EQ(offline::current_account(*state_->store), "0123456789abcdef");
  EXPECT_EQ(session_account().account_key, "0123456789abcdef");
  EXPECT_EQ(session_account().session_epoch, 7u);
}

TEST_F(AccountsStateTest, DeviceOnlyModeOnlyWithoutServerSession) {
  const server::Url signed_in = *server::parse_url("https://a.example/");
  // One signed-in server is enough for a refusal, and a refusal must leave no trace: the account
  // stays empty and the shell gets no title.
  EXPECT_FALSE(session::enter_local_mode(*state_, {signed_in}));
  EXPECT_EQ(offline::current_account(*state_->store), "");
  EXPECT_TRUE(shell_->titles.empty());

  // Both values are set away from what the checks expect, so that they prove something: the switch
  // has to clear the start view and copy epoch 3 from the gate into the session account.
  state_->start_view_mail = true;
  state_->gate->session_epoch = 3;
  EXPECT_TRUE(session::use_local_account(*state_, {}));
  EXPECT_TRUE(offline::is_local_mode(*state_->store));
  EXPECT_EQ(session_account().session_epoch, 3u);
  EXPECT_FALSE(state_->start_view_mail);
  EXPECT_EQ(shell_->titles, (std::vector<std::optional<std::string>>{std::nullopt}));
  // The same list was refused above. Being in the mode already is what makes the call succeed now.
  EXPECT_TRUE(session::enter_local_mode(*state_, {signed_in}));  // already there

  session::leave_local_mode(*state_);
  EXPECT_EQ(offline::current_account(*state_->store), "");
  EXPECT_TRUE(state_->start_view_server_choice);
  // Leaving emptied the account, so the signed-in server blocks the switch again. After the
  // re-keying below, the same call succeeds, because the store then has a current account.
  EXPECT_FALSE(session::use_local_account(*state_, {signed_in}));
  session::rekey_local_data(*state_, "0123456789abcdef", 4);
  EXPECT_TRUE(session::use_local_account(*state_, {signed_in}));
}

TEST_F(AccountsStateTest, ForgettingTheDeviceIdentity) {
  offline::OfflineStore& store = *state_->store;
  const std::vector<std::uint8_t> scalar(32, 9);
  // Two servers, one of them with a port, show that the clean-up covers every server and not just
  // the one stored under "server".
  for (const char* server : {"https://a.example/", "https://b.example:8443/"}) {
    offline::put_sealed_setting(store, std::string("device_key:") + server, scalar);
    offline::put_setting(store, std::string("device_bound:") + server, "1");
    offline::put_setting(store, std::string("push_sent:") + server, "1");
  }
  // These two entries are the counterpart: they belong to the server choice and the list of known
  // accounts, and must survive the clean-up.
  offline::put_setting(store, "server", "https://a.example/");
  offline::remember_account(store, "https://a.example/", "anna");
  state_->device_revoked = true;

  session::forget_device_identity(*state_);
  // Four of the six names written above are checked, with each prefix and both servers among them.
  for (const char* name : {"device_key:https://a.example/", "device_key:https://b.example:8443/",
                           "device_bound:https://a.example/", "push_sent:https://b.example:8443/"}) {
    EXPECT_FALSE(offline::get_setting(store, name)) << name;
  }
  EXPECT_EQ(offline::get_setting(store, "server"), "https://a.example/");
  EXPECT_EQ(offline::signed_out_accounts(store).size(), 1u);
  EXPECT_FALSE(state_->device_revoked);
  EXPECT_EQ(shell_->cleared, 1);
}

}  // namespace

namespace {

providers::account::Account external(std::string id, std::string email) {
  // The check inside this helper is an EXPECT because ASSERT returns without a value and so cannot
  // be used in a function that returns an account.
  auto built = providers::account::build_ext_account(nlohmann::json{{"email", email}, {"imapHost", "imap.example.org"}},
                                                     std::move(id));
  EXPECT_TRUE(built.ok());
  return built.value();
}

std::string text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }
// The span only borrows the characters, so the text must outlive its use. The callers pass string
// literals, which last for the whole run.
std::span<const std::uint8_t> bytes_of(std::string_view value) {
  return {reinterpret_cast<const std::uint8_t*>(value.data()), value.size()};
}

// Plain text order would put ext:10 before ext:2. "+1" counts as the number 1, while
// 18446744073709551616 is 2^64, too large for 64 bits, and is sorted with the non-numbers. Those
// follow in text order: the empty one, the digits, then "x".
TEST_F(AccountsStateTest, ExternalAccountsInNumericOrderNonNumbersLast) {
  ASSERT_TRUE(session::enter_local_mode(*state_, {}));
  for (const char* id : {"ext:10", "ext:x", "ext:2", "ext:+1", "ext:", "ext:18446744073709551616"}) {
    providers::account::store_ext_account(*state_->store, external(id, std::string(id).substr(4) + "@example.org"));
  }
  std::vector<std::string> ids;
  for (const providers::account::Account& account : api::external_accounts_sorted(*state_->store))
    ids.push_back(account.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"ext:+1", "ext:2", "ext:10", "ext:", "ext:18446744073709551616", "ext:x"}));
}

TEST_F(AccountsStateTest, AccountQueryReplacedAtTheEnd) {
  // Every old account parameter goes, wherever it stands, and a single new one is appended. The
  // query is written anew in form encoding, which is why "%20" comes back as "+" and the colon as
  // "%3A".
  const std::pair<const char*, const char*> cases[] = {
      {"/api/blob/b1", "/api/blob/b1?account=ext%3A2"},
      {"/api/blob/b1?x=a%20b", "/api/blob/b1?x=a+b&account=ext%3A2"},
      {"/api/upload?account=u1&y=1&account=u2", "/api/upload?y=1&account=ext%3A2"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(api::set_account_query(in, "ext:2"), out) << in;
}

TEST_F(AccountsStateTest, DeviceOnlyRequestsRetargetedToTheDefaultAccount) {
  ASSERT_TRUE(session::enter_local_mode(*state_, {}));
  // With no external account stored there is no default to aim at, so the request is not
  // retargeted.
  EXPECT_FALSE(api::retarget_request(*state_->store, "/api/jmap", "/api/jmap", bytes_of("{}")));
  // ext:10 is stored first on purpose: the default must be ext:2 by number, not by order of
  // insertion.
  providers::account::store_ext_account(*state_->store, external("ext:10", "zehn@example.org"));
  providers::account::store_ext_account(*state_->store, external("ext:2", "zwei@example.org"));

  // For JMAP the account goes into the body and the query stays as it was. The keys come back in
  // alphabetical order because the JSON object keeps them sorted.
  auto jmap = api::retarget_request(*state_->store, "/api/jmap", "/api/jmap?q=1",
                                    bytes_of(R"({"using":[],"accountId":"u1","methodCalls":[]})"));
  ASSERT_TRUE(jmap);
  EXPECT_EQ(jmap->first, "/api/jmap?q=1");
  EXPECT_EQ(text(jmap->second), R"({"accountId":"ext:2","methodCalls":[],"using":[]})");
  // For a blob the account goes into the query instead, and the body passes through byte for byte,
  // JSON or not.
  auto blob = api::retarget_request(*state_->store, "/api/blob/b1", "/api/blob/b1?x=a%20b", bytes_of("raw"));
  ASSERT_TRUE(blob);
  EXPECT_EQ(blob->first, "/api/blob/b1?x=a+b&account=ext%3A2");
  EXPECT_EQ(text(blob->second), "raw");
  // A JMAP body must be a JSON object to carry an accountId, so an array and broken JSON both give
  // no result, as does a path that is not retargeted.
  EXPECT_FALSE(api::retarget_request(*state_->store, "/api/jmap", "/api/jmap", bytes_of("[1]")));
  EXPECT_FALSE(api::retarget_request(*state_->store, "/api/jmap", "/api/jmap", bytes_of("{")));
  EXPECT_FALSE(api::retarget_request(*state_->store, "/api/files", "/api/files", bytes_of("")));
  // The prefix alone marks an account as external, even with nothing after it.
  EXPECT_EQ(api::external_account_of("/api/blob/b1?account=ext:", bytes_of("")), std::optional<std::string>("ext:"));
}

TEST_F(AccountsStateTest, LocalAnswersByTable) {
  ASSERT_TRUE(session::enter_local_mode(*state_, {}));
  providers::account::store_ext_account(*state_->store, external("ext:10", "zehn@example.org"));
  providers::account::store_ext_account(*state_->store, external("ext:2", "zwei@example.org"));
  struct Case {
    const char* method;
    const char* path;
    int status;
    const char* body;
  };
  // The bodies are compared as exact text, so their keys stand in alphabetical order. ext:2 is the
  // default account: it appears as the user in the bootstrap, and the account list names only the
  // other one, ext:10. Method and path are matched together, so DELETE on /api/accounts gets the
  // 404 although GET is answered.
  const Case cases[] = {
      {"PUT", "/api/mail-settings", 200, R"({"ok":true})"},
      {"GET", "/api/accounts", 200,
       R"({"accounts":[{"external":true,"id":"ext:10","name":"zehn@example.org"}],"sendOnBehalfOf":[]})"},
      {"GET", "/api/directory", 200, R"({"people":[]})"},
      {"GET", "/api/mail-settings", 200, R"({"adminForward":null,"rule":[],"vacation":null})"},
      {"GET", "/api/session/switch", 200, R"({"accounts":[]})"},
      {"GET", "/api/app/bootstrap", 200,
       R"({"features":{"availability":false,"limits":{"freebusyExternal":false,"maxAttachmentMb":25,)"
       R"("passwordMinLength":12,"personalSignature":true},"local":true},"user":"zwei@example.org"})"},
      {"POST", "/api/jmap", 404, R"({"error":"local"})"},
      {"DELETE", "/api/accounts", 404, R"({"error":"local"})"},
  };
  for (const Case& c : cases) {
    const api::LocalReply reply = session::answer_local(*state_, c.method, c.path);
    EXPECT_EQ(reply.status, c.status) << c.method << " " << c.path;
    EXPECT_EQ(text(reply.body), c.body) << c.method << " " << c.path;
  }
  EXPECT_EQ(session_account().account_key, "geraet");  // the bootstrap keyed the session

  // Logout comes last because it ends device-only mode, which the requests in the table rely on.
  const api::LocalReply logout = session::answer_local(*state_, "POST", "/api/logout");
  EXPECT_EQ(text(logout.body), R"({"next":null,"ok":true})");
  EXPECT_FALSE(offline::is_local_mode(*state_->store));
}

TEST_F(AccountsStateTest, LocalBootstrapWithoutAccountsLeavesTheMode) {
  // Entering the mode does not require a stored account, so the lack of one is noticed only when
  // the bootstrap is requested. That request then changes state: it ends the mode and asks for the
  // server choice.
  ASSERT_TRUE(session::enter_local_mode(*state_, {}));
  const api::LocalReply reply = session::answer_local(*state_, "GET", "/api/app/bootstrap");
  EXPECT_EQ(reply.status, 401);
  EXPECT_EQ(text(reply.body), R"({"error":"no_server"})");
  EXPECT_FALSE(offline::is_local_mode(*state_->store));
  EXPECT_TRUE(state_->start_view_server_choice.load());
}

}  // namespace

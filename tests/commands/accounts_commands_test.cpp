// The commands of mailboxes at other providers that need no mail server:
// the list and the removal.
#include "commands/accounts.hpp"

#include <gtest/gtest.h>

#include "session/accounts.hpp"
#include "providers/account/account.hpp"
#include "providers/account/bridge.hpp"
#include "offline/accounts.hpp"
#include "tests/commands/command_fixture.hpp"

namespace commands_test {
namespace {

class AccountsCommandsTest : public CommandTest {
 protected:
  // Stores the account directly, since accounts/add would sign in to a mail server first. The two
  // hosts and addresses given here are enough to build one; the id is the caller's choice.
  void add_account(const std::string& id) {
    auto account = providers::account::build_ext_account(
        nlohmann::json{{"email", "anna@example.org"}, {"imapHost", "imap.example.org"}}, id);
    ASSERT_TRUE(account.ok());
    providers::account::store_ext_account(*state_->store, account.value());
  }
};

TEST_F(AccountsCommandsTest, ListNamesTheAccountsThePolicyAndTheSignIns) {
  // Replies are compared as text, so the order of the keys is part of what is expected.
  EXPECT_EQ(post("accounts/list").body,
            R"({"accounts":[],"blocked":false,"signIn":{"google":false,"microsoft":true}})");
  ASSERT_TRUE(session::enter_local_mode(*state_, {}));
  add_account("ext:4");
  EXPECT_EQ(post("accounts/list").body,
            R"({"accounts":[{"email":"anna@example.org","id":"ext:4","kind":"other","name":"anna@example.org"}],)"
            R"("blocked":false,"signIn":{"google":false,"microsoft":true}})");
  policy::Policy blocked;
  // The policy changes only the blocked flag in the list: an account stored earlier stays listed.
  blocked.block_private_accounts = true;
  make_state(blocked);  // the same store, still in device-only mode
  EXPECT_EQ(post("accounts/list").body,
            R"({"accounts":[{"email":"anna@example.org","id":"ext:4","kind":"other","name":"anna@example.org"}],)"
            R"("blocked":true,"signIn":{"google":false,"microsoft":true}})");
}

TEST_F(AccountsCommandsTest, RemovingTheLastDeviceOnlyAccountEndsTheMode) {
  ASSERT_TRUE(session::enter_local_mode(*state_, {}));
  add_account("ext:1");
  add_account("ext:2");
  // A null session is enough, as the check below asks only whether the key is still in the map.
  state_->bridge.sessions["ext:1"] = nullptr;
  EXPECT_EQ(post("accounts/remove", R"({"id":"ext:1"})").body, R"({"ok":true,"start":false})");
  EXPECT_FALSE(state_->bridge.sessions.contains("ext:1"));
  // An unknown id is no error, and start stays false because ext:2 is still there.
  EXPECT_EQ(post("accounts/remove", R"({"id":"ext:9"})").body, R"({"ok":true,"start":false})");
  EXPECT_EQ(post("accounts/remove", R"({"id":"ext:2"})").body, R"({"ok":true,"start":true})");
  EXPECT_FALSE(offline::is_local_mode(*state_->store));
  EXPECT_TRUE(state_->start_view_server_choice.load());
  // Also without accounts, but the mode has already ended, so there is nothing left to start over
  // from.
  EXPECT_EQ(post("accounts/remove", "{}").body, R"({"ok":true,"start":false})");
}

TEST_F(AccountsCommandsTest, SignInWithoutProviderOrClientIdFailsBeforeAnyNumberIsTaken) {
  // The list above reports no Google sign-in under this policy; the other bodies name an unknown
  // kind, none at all, or are not JSON. All four get the same answer.
  for (const char* body : {R"({"kind":"google"})", R"({"kind":"gmx"})", "{}", "kein json"}) {
    SCOPED_TRACE(body);
    EXPECT_EQ(post("accounts/sign-in", body).body, R"({"error":"sign_in","ok":false})");
  }
  EXPECT_TRUE(shell_->opened.empty());
  // 1 is the first number of a new store, so the failed attempts used none up.
  EXPECT_EQ(offline::next_account_number(*state_->store), 1);
  policy::Policy blocked;
  blocked.block_private_accounts = true;
  make_state(blocked);
  // Microsoft is the kind whose sign-in is offered, so this refusal comes from the policy and not
  // from a lacking provider.
  EXPECT_EQ(post("accounts/sign-in", R"({"kind":"microsoft"})").body, R"({"ok":false,"error":"blocked"})");
}

TEST_F(AccountsCommandsTest, RemovalInDeviceOnlyModeWithoutAccountsStartsOver) {
  ASSERT_TRUE(session::enter_local_mode(*state_, {}));
  // A body that cannot be read names no account, yet the empty device-only mode alone is enough
  // for start to be true.
  EXPECT_EQ(post("accounts/remove", "not json").body, R"({"ok":true,"start":true})");
}

}  // namespace
}  // namespace commands_test

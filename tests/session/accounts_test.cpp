// Account operations on the shared state: re-keying with the session
// account, device-only mode, and forgetting the device identity.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "session/accounts.hpp"
#include "offline/accounts.hpp"
#include "offline/sealed.hpp"
#include "tests/support/recording_shell.hpp"
#include "tests/support/state_fixture.hpp"

namespace {
using test_support::RecordingShell;

namespace fs = std::filesystem;


class AccountsStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/quelmar-api-accounts-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    auto store = offline::open_store((dir_ / "offline.db").string(), std::nullopt).value();
    state_ = std::make_shared<api::State>(policy::Policy{}, test_support::unconfigured_gate(), store, true);
    shell_ = std::make_shared<RecordingShell>();
    api::install_shell(*state_, shell_);
  }
  void TearDown() override {
    state_.reset();
    fs::remove_all(dir_);
  }
  api::SessionAccount session_account() {
    return state_->session_account.with([](api::SessionAccount& a) { return a; });
  }

  fs::path dir_;
  std::shared_ptr<api::State> state_;
  std::shared_ptr<RecordingShell> shell_;
};

TEST_F(AccountsStateTest, RekeySetsStoreAndSessionAccount) {
  session::rekey_local_data(*state_, "0123456789abcdef", 7);
  EXPECT_EQ(offline::current_account(*state_->store), "0123456789abcdef");
  EXPECT_EQ(session_account().account_key, "0123456789abcdef");
  EXPECT_EQ(session_account().session_epoch, 7u);
}

TEST_F(AccountsStateTest, DeviceOnlyModeOnlyWithoutServerSession) {
  const server::Url signed_in = *server::parse_url("https://a.example/");
  EXPECT_FALSE(session::enter_local_mode(*state_, {signed_in}));
  EXPECT_EQ(offline::current_account(*state_->store), "");
  EXPECT_TRUE(shell_->titles.empty());

  state_->start_view_mail = true;
  state_->gate->session_epoch = 3;
  EXPECT_TRUE(session::use_local_account(*state_, {}));
  EXPECT_TRUE(offline::is_local_mode(*state_->store));
  EXPECT_EQ(session_account().session_epoch, 3u);
  EXPECT_FALSE(state_->start_view_mail);
  EXPECT_EQ(shell_->titles, (std::vector<std::optional<std::string>>{std::nullopt}));
  EXPECT_TRUE(session::enter_local_mode(*state_, {signed_in}));  // already there

  session::leave_local_mode(*state_);
  EXPECT_EQ(offline::current_account(*state_->store), "");
  EXPECT_TRUE(state_->start_view_server_choice);
  EXPECT_FALSE(session::use_local_account(*state_, {signed_in}));
  session::rekey_local_data(*state_, "0123456789abcdef", 4);
  EXPECT_TRUE(session::use_local_account(*state_, {signed_in}));
}

TEST_F(AccountsStateTest, ForgettingTheDeviceIdentity) {
  offline::OfflineStore& store = *state_->store;
  const std::vector<std::uint8_t> scalar(32, 9);
  for (const char* server : {"https://a.example/", "https://b.example:8443/"}) {
    offline::put_sealed_setting(store, std::string("device_key:") + server, scalar);
    offline::put_setting(store, std::string("device_bound:") + server, "1");
    offline::put_setting(store, std::string("push_sent:") + server, "1");
  }
  offline::put_setting(store, "server", "https://a.example/");
  offline::remember_account(store, "https://a.example/", "anna");
  state_->device_revoked = true;

  session::forget_device_identity(*state_);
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

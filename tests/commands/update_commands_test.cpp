/*
 * Posts update commands and settings through the fixture and compares the exact JSON text of the
 * replies. The shell behind shell_ is the second witness: canned answers go in through
 * update_result and install_result, while channels and installs record whether and how it was
 * asked. A test that needs a policy passes it to make_state before posting.
 */
#include <gtest/gtest.h>

#include "offline/store.hpp"
#include "tests/commands/command_fixture.hpp"

namespace commands_test {
namespace {

// Under DisableUpdates the commands answer alone: the desktop's updater, and
// with it the network, is never asked.
TEST_F(CommandTest, ManagedUpdatesAnswerWithoutAskingTheUpdater) {
  policy::Policy policy;
  policy.disable_updates = true;
  make_state(policy);
  EXPECT_EQ(post("update/check").body, R"({"available":false,"managed":true})");
  EXPECT_EQ(post("update/install").body, R"({"error":"managed","ok":false})");
  EXPECT_TRUE(shell_->channels.empty());
  EXPECT_EQ(shell_->installs.load(), 0);
}

TEST_F(CommandTest, CheckPassesTheUpdatersAnswerOn) {
  shell_->update_result = {{"available", true}, {"version", "1.0.18"}, {"notes", nullptr}};
  const Reply reply = post("update/check", "nicht json");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, R"({"available":true,"notes":null,"version":"1.0.18"})");
  shell_->install_result = {{"ok", false}, {"error", "kein Update"}};
  EXPECT_EQ(post("update/install").body, R"({"error":"kein Update","ok":false})");
  EXPECT_EQ(shell_->installs.load(), 1);
}

TEST_F(CommandTest, CheckChannelFollowsTheSettingAndThePolicy) {
  EXPECT_EQ(post("update/check").status, 200);
  post("settings", R"({"channel":"vorab"})");
  post("update/check");
  // Case matters in the setting: "Vorab" does not count as "vorab", so the next check asks for
  // "stabil".
  post("settings", R"({"channel":"Vorab"})");
  post("update/check");
  EXPECT_EQ(shell_->channels, (std::vector<std::string>{"stabil", "vorab", "stabil"}));

  policy::Policy policy;
  policy.update_channel = "EARLY";
  make_state(policy);
  post("update/check");
  // The policy's "EARLY" arrives as "vorab". The three earlier entries are gone after make_state.
  EXPECT_EQ(shell_->channels, std::vector<std::string>{"vorab"});
}

}  // namespace
}  // namespace commands_test

/*
 * Calls commands::dispatch directly and hands back status and body as a Reply. SetUp builds a
 * state with a default policy over a new database directory; call and post turn text into the
 * bytes that dispatch takes, and the recording shell keeps what a command asked for. TearDown
 * releases the state before it deletes the directory under it.
 */
#pragma once
// A shared state on a throw-away offline.db and a shell that records what
// the commands ask of the desktop.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

#include "api/state.hpp"
#include "commands/dispatch.hpp"
#include "tests/support/recording_shell.hpp"
#include "tests/support/state_fixture.hpp"

namespace commands_test {

namespace fs = std::filesystem;
using test_support::RecordingShell;

struct Reply {
  int status;
  std::string body;
};

class CommandTest : public ::testing::Test {
 protected:
  void SetUp() override { make_state(policy::Policy{}); }
  void TearDown() override {
    state_.reset();
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  // A second call in one test opens the same offline.db again: stored settings stay, while the
  // state and the shell are new.
  void make_state(policy::Policy policy) {
    state_.reset();
    if (dir_.empty()) {
      char pattern[] = "/tmp/quelmar-commands-XXXXXX";
      // mkdtemp fills in the X's in place, so pattern must be writable and holds the real path
      // afterwards.
      ASSERT_NE(::mkdtemp(pattern), nullptr);
      dir_ = pattern;
    }
    auto store = offline::open_store((dir_ / "offline.db").string(), std::nullopt);
    ASSERT_TRUE(store.ok());
    state_ = std::make_shared<api::State>(std::move(policy), test_support::unconfigured_gate(), store.value(), false);
    shell_ = std::make_shared<RecordingShell>();
    api::install_shell(*state_, shell_);
  }

  Reply call(std::string_view method, std::string_view path, std::string_view body = "") {
    std::vector<std::uint8_t> bytes(body.begin(), body.end());
    api::LocalReply reply = commands::dispatch(*state_, method, path, bytes);
    EXPECT_EQ(reply.headers, (api::HeaderList{{"content-type", "application/json"}, {"cache-control", "no-store"}}));
    return {reply.status, std::string(reply.body.begin(), reply.body.end())};
  }
  Reply post(std::string_view name, std::string_view body = "") {
    return call("POST", "/app/" + std::string(name), body);
  }

  fs::path dir_;
  std::shared_ptr<api::State> state_;
  std::shared_ptr<RecordingShell> shell_;
};

}  // namespace commands_test

// Test support: the set-up shared by the tests that run the api State against
// the stand-in server: a fresh temporary folder, a State over a new offline
// store in it, and a googletest base fixture holding one stand-in per suite.
// Header-only, so only tests that already link the api modules pull them in.
#pragma once

#include "session/follow_up.hpp"
#include "outbox/offline_answer.hpp"
#include "outbox/prefetch.hpp"
#include "api/state.hpp"
#include "gate/gate.hpp"
#include "offline/store.hpp"
#include "server/address.hpp"
#include "tests/support/stand_in.hpp"
#include "tests/support/store_fixture.hpp"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace test_support {

struct GateOptions {
  bool configured = true;
  // Where the gate saves its session; none = never saved.
  std::optional<std::filesystem::path> session_file;
  net::Settings client;
};

// The one way tests make a gate: to `address`, with an empty jar and no
// resting sessions.
inline std::shared_ptr<gate::Gate> make_gate(const server::ServerUrl& address, GateOptions options = {}) {
  return std::make_shared<gate::Gate>(std::move(options.session_file), address, gate::http_client(options.client),
                                      gate::CookieJar{}, gate::RestingSessions{}, options.configured);
}

// A gate for tests that never reach a server: the built-in default server,
// counted as none configured.
inline std::shared_ptr<gate::Gate> unconfigured_gate() {
  GateOptions options;
  options.configured = false;
  return make_gate(server::default_server(), std::move(options));
}

struct StateOptions {
  policy::Policy policy;
  bool configured = true;
  // Where the gate saves its session; none = never saved.
  std::optional<std::filesystem::path> session_file;
};

// A State over a new offline store dir/offline.db and a gate to `address`;
// null (and a test failure) when the store does not open. The router's rows
// are registered as the setup step does.
inline std::shared_ptr<api::State> make_state(const std::filesystem::path& dir, const server::ServerUrl& address,
                                              StateOptions options = {}) {
  session::register_session_follow_ups();
  outbox::register_offline_answers();
  outbox::register_prefetch();
  auto store = offline::open_store((dir / "offline.db").string(), std::nullopt);
  if (!store.ok()) {
    ADD_FAILURE() << store.failure();
    return nullptr;
  }
  auto gate = make_gate(address, GateOptions{options.configured, std::move(options.session_file), {}});
  return std::make_shared<api::State>(std::move(options.policy), gate, store.value(), true);
}

// One stand-in for the whole suite, its CA trusted (TrustedStandIns);
// before each test its rules and log are cleared and dir_ is a fresh folder,
// removed after the test. Derived fixtures drop what lives in dir_ before
// calling StandInTest::TearDown().
class StandInTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = std::make_unique<StandIn>();
    trusted_ = std::make_unique<TrustedStandIns>(std::vector<const StandIn*>{server_.get()});
  }
  static void TearDownTestSuite() {
    trusted_.reset();
    server_.reset();
  }

  void SetUp() override {
    server_->reset();
    dir_ = make_temp_dir("quelmar-test");
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override {
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  static server::ServerUrl server_url() { return *server::parse_https_url(server_->base_url() + "/"); }

  static inline std::unique_ptr<StandIn> server_;
  static inline std::unique_ptr<TrustedStandIns> trusted_;
  std::filesystem::path dir_;
};

// Two stand-ins for the whole suite, a_ and b_, both CAs trusted; otherwise
// as StandInTest.
class TwoStandInsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    a_ = std::make_unique<StandIn>();
    b_ = std::make_unique<StandIn>();
    trusted_ = std::make_unique<TrustedStandIns>(std::vector<const StandIn*>{a_.get(), b_.get()});
  }
  static void TearDownTestSuite() {
    trusted_.reset();
    a_.reset();
    b_.reset();
  }

  void SetUp() override {
    a_->reset();
    b_->reset();
    dir_ = make_temp_dir("quelmar-test");
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override {
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  static server::ServerUrl url_a() { return *server::parse_https_url(a_->base_url() + "/"); }
  static server::ServerUrl url_b() { return *server::parse_https_url(b_->base_url() + "/"); }
  static std::string text_a() { return server::url_text(url_a()); }
  static std::string text_b() { return server::url_text(url_b()); }

  static inline std::unique_ptr<StandIn> a_;
  static inline std::unique_ptr<StandIn> b_;
  static inline std::unique_ptr<TrustedStandIns> trusted_;
  std::filesystem::path dir_;
};

}  // namespace test_support

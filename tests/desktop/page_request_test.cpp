// Requests of the page as the desktop's scheme handler serves them, before
// the shared state exists: a body that could not be read whole fails its
// request, and calls wait for the state without holding a worker, so page
// files are answered meanwhile. One process: the state is published once.
#include "desktop/setup.hpp"
#include "runtime/runtime.hpp"
#include "tests/support/async_replies.hpp"
#include "tests/support/state_fixture.hpp"
#include "tests/support/store_fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Reasons of failed requests, by label.
class Failures {
 public:
  std::function<void(const std::string&)> slot(std::string label) {
    return [this, label](const std::string& reason) {
      std::lock_guard guard(lock_);
      failed_.emplace_back(label, reason);
    };
  }
  std::vector<std::pair<std::string, std::string>> all() {
    std::lock_guard guard(lock_);
    return failed_;
  }

 private:
  std::mutex lock_;
  std::vector<std::pair<std::string, std::string>> failed_;
};

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

// Waits until `done` holds, at most 20 s.
bool eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 2000 && !done(); ++i) std::this_thread::sleep_for(10ms);
  return done();
}

const api::HeaderList marked = {{"X-Quelmar-App", "1"}};

TEST(PageRequestTest, ABodyNotReadWholeFailsTheRequestInsteadOfGoingOnShorter) {
  struct Case {
    const char* name;
    const char* method;
    const char* uri;
  };
  const std::vector<Case> cases = {
      {"a server call", "POST", "quelmar://localhost/api/jmap"},
      {"a local command", "POST", "quelmar://localhost/app/status"},
      {"a page file", "GET", "quelmar://localhost/index.html"},
  };
  test_support::AsyncReplies replies;
  Failures failures;
  for (const Case& c : cases) {
    desktop::serve_page_request(c.method, c.uri, marked, std::nullopt, replies.slot(c.name), failures.slot(c.name));
  }
  const auto failed = failures.all();
  ASSERT_EQ(failed.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(failed[i].first, cases[i].name);
    EXPECT_EQ(failed[i].second, "Anfrage nicht vollstaendig gelesen");
  }
  EXPECT_TRUE(replies.order().empty());

  // The same page file with its (empty) body read whole is answered.
  desktop::serve_page_request("GET", "quelmar://localhost/index.html", marked, std::vector<std::uint8_t>{},
                              replies.slot("read"), failures.slot("read"));
  ASSERT_TRUE(eventually([&] { return replies.order().size() == 1; }));
  EXPECT_EQ(replies.get("read").status, 200);
  EXPECT_EQ(failures.all().size(), cases.size());
}

TEST(PageRequestTest, CallsBeforeTheStateHoldNoWorkerAndGoOnOnceItIsThere) {
  ASSERT_FALSE(desktop::shared_state());
  // More calls than the pool has workers, each started on a worker as the
  // scheme handler starts it (the keyring may ask for long meanwhile).
  const int early = static_cast<int>(runtime::worker_count()) + 2;
  test_support::AsyncReplies replies;
  Failures failures;
  for (int i = 0; i < early; ++i) {
    const std::string label = "call" + std::to_string(i);
    runtime::spawn([label, done = replies.slot(label), fail = failures.slot(label)] {
      desktop::serve_page_request("GET", "quelmar://localhost/api/mailboxes", marked, bytes(""), done, fail);
    });
  }
  runtime::spawn([done = replies.slot("asset"), fail = failures.slot("asset")] {
    desktop::serve_page_request("GET", "quelmar://localhost/index.html", marked, bytes(""), done, fail);
  });
  ASSERT_TRUE(eventually([&] { return !replies.order().empty(); }));
  EXPECT_EQ(replies.order(), std::vector<std::string>{"asset"});
  EXPECT_EQ(replies.get("asset").status, 200);

  // The state comes (here without a server): every call goes on.
  const std::filesystem::path dir = test_support::make_temp_dir("page-request");
  test_support::StateOptions options;
  options.configured = false;
  std::shared_ptr<api::State> state = test_support::make_state(dir, server::default_server(), std::move(options));
  ASSERT_TRUE(state);
  desktop::publish_state(state);
  ASSERT_TRUE(eventually([&] { return replies.order().size() == static_cast<std::size_t>(early) + 1; }));
  for (int i = 0; i < early; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(replies.get("call" + std::to_string(i)).status, 401);
  }
  EXPECT_TRUE(failures.all().empty());
  std::filesystem::remove_all(dir);
}

}  // namespace

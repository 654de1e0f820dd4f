// The page in the real program reaches the user's server through the router:
// the store of the throw-away home names the HTTPS stand-in as the server,
// and the stand-in's test CA is trusted through SSL_CERT_FILE, OpenSSL's
// convention for the system trust store.
#include "gate/gate.hpp"
#include "offline/store.hpp"
#include "page_helpers.hpp"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include <cstdlib>
#include <filesystem>
#include <memory>

extern char** environ;

namespace {

using nlohmann::json;

using BootstrapTest = gui_test::StandInAppTest;

TEST_F(BootstrapTest, ThePageGetsTheServersBootstrapThroughTheRouter) {
  // The page's module ran and rendered its first screen.
  ASSERT_TRUE(gui_test::page_rendered(*driver_));
  server_->reset();
  // The page's own fetch, which marks its calls.
  const json reply = driver_->execute_async(R"JS(
    const done = arguments[0];
    fetch('/api/app/bootstrap').then(async (r) => {
      done({status: r.status, type: r.headers.get('content-type'), body: await r.json()});
    }).catch((e) => done({error: String(e)}));
  )JS");
  ASSERT_EQ(reply["status"], 200) << reply.dump();
  EXPECT_EQ(reply["type"], "application/json");
  EXPECT_EQ(reply["body"]["user"], "anna@example.org");
  EXPECT_EQ(reply["body"]["features"]["limits"]["maxAttachmentMb"], 25);

  json log = server_->log();
  json bootstrap;
  for (const auto& entry : log) {
    if (entry["path"] == "/api/app/bootstrap") bootstrap = entry;
  }
  ASSERT_FALSE(bootstrap.is_null()) << log.dump();
  EXPECT_EQ(gui_test::logged_header(bootstrap, "X-Quelmar-Client"), gate::client_value);
  EXPECT_EQ(gui_test::logged_header(bootstrap, "Origin"), server_->base_url());
  EXPECT_EQ(gui_test::logged_header(bootstrap, "Cookie"), "");
  EXPECT_FALSE(gui_test::logged_header(bootstrap, "X-Quelmar-App").has_value());

  // A server answer 503: the page gets the stored answer, marked as such.
  server_->script(json::array({{{"method", "GET"}, {"path", "/api/app/bootstrap"}, {"status", 503}, {"times", 1}}}));
  const json stored = driver_->execute_async(R"JS(
    const done = arguments[0];
    fetch('/api/app/bootstrap').then(async (r) =>
      done({status: r.status, marker: r.headers.get('x-quelmar-offline'), body: await r.json()}));
  )JS");
  EXPECT_EQ(stored["status"], 200) << stored.dump();
  EXPECT_EQ(stored["marker"], "1");
  EXPECT_EQ(stored["body"], reply["body"]);

  // A read-only call with no stored answer gets the offline refusal.
  server_->script(json::array({{{"method", "GET"}, {"path", "/api/contacts"}, {"status", 503}, {"times", 1}}}));
  const json offline = driver_->execute_async(R"JS(
    const done = arguments[0];
    fetch('/api/contacts').then(async (r) => done({status: r.status, body: await r.text()}));
  )JS");
  EXPECT_EQ(offline["status"], 503);
  EXPECT_EQ(offline["body"], R"({"error":"offline"})");
}

// The origin check itself: a blob fetch needs no marker and no preflight, so
// only the check of the Origin header keeps a frame of another origin (here
// an opaque one) from reaching the server through the program. The same
// fetch from the app's own origin does reach it.
TEST_F(BootstrapTest, AFrameOfAnotherOriginNeverReachesTheServer) {
  ASSERT_TRUE(gui_test::page_rendered(*driver_));
  server_->reset();
  const json foreign = gui_test::opaque_origin_fetch(*driver_, "fetch('quelmar://localhost/api/blob/fremd1')");
  EXPECT_EQ(foreign, "refused");
  // A fresh same-origin frame's fetch, without the page's marking override.
  const json own = driver_->execute_async(R"JS(
    const done = arguments[0];
    const frame = document.createElement('iframe');
    frame.style.display = 'none';
    document.body.appendChild(frame);
    frame.contentWindow.fetch('/api/blob/eigen1').then((r) => done(r.status))
      .catch((e) => done(String(e))).finally(() => frame.remove());
  )JS");
  EXPECT_TRUE(own.is_number()) << own.dump();
  bool own_arrived = false;
  for (const json& entry : server_->log()) {
    EXPECT_NE(entry["path"], "/api/blob/fremd1");
    if (entry["path"] == "/api/blob/eigen1") own_arrived = true;
  }
  EXPECT_TRUE(own_arrived) << server_->log().dump();
}

TEST_F(BootstrapTest, ASecondStartsMailtoReachesThePage) {
  driver_->execute(R"JS(
    window.__drafts = 0;
    addEventListener('qm:app-draft', () => { window.__drafts += 1; });
  )JS");
  const std::optional<int> ended = gui_test::run_second_start({"mailto:bert@example.org?subject=Hallo"});
  ASSERT_TRUE(ended.has_value()) << "second start did not end";
  const int status = *ended;
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The running page was signalled, drained the queue and took the compose
  // request into its draft slot; nothing is left in the queue.
  EXPECT_TRUE(driver_->wait_for("return window.__drafts === 1", 10000));
  const json left = driver_->execute_async(R"JS(
    const done = arguments[0];
    fetch('/app/events', {method: 'POST'}).then((r) => r.json()).then(done).catch((e) => done(String(e)));
  )JS");
  EXPECT_EQ(left, json::array());
}

}  // namespace

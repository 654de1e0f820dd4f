// The real program in a real web view: page loading from the embedded table,
// the scheme handler's headers and refusals, and the single instance.
#include "util/version.hpp"
#include "web/native/app_context.hpp"
#include "pages/app_shell.hpp"
#include "webdriver.hpp"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

extern char** environ;

namespace {

using nlohmann::json;

std::string page_text(const std::string& key) {
  const auto asset = web::lookup_asset(key);
  return asset ? std::string(asset->bytes.begin(), asset->bytes.end()) : std::string();
}

// fetch() of the page through a fresh same-origin frame, so the page's own
// request override (which marks every call) is not in the way. Resolves to
// {status, headers, body} or {error}.
const char* raw_fetch = R"JS(
const [path, init, done] = arguments;
const frame = document.createElement('iframe');
frame.style.display = 'none';
document.body.appendChild(frame);
frame.contentWindow.fetch(path, init).then(async (r) => {
  const headers = [];
  r.headers.forEach((v, k) => headers.push([k, v]));
  done({status: r.status, headers, body: await r.text()});
}).catch((e) => done({error: String(e)})).finally(() => frame.remove());
)JS";

class AppTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    driver_ = std::make_unique<gui_test::WebDriver>();
    driver_->start_app(gui_test::app_binary());
    // Without a reachable signed-in server the page settles on a notice (at
    // once when the server is out of reach), or on the app's start page: with
    // no server chosen, the desktop turns the page's jump to its sign-in route
    // into the start page. The tests run on that settled page.
    settled_ = gui_test::wait_for_element(*driver_, gui_test::app_shell::settled_without_server, 60000);
  }
  static void TearDownTestSuite() { driver_.reset(); }

  static json fetch(const std::string& path, const json& init = json::object()) {
    return driver_->execute_async(raw_fetch, json::array({path, init}));
  }

  static std::string header(const json& reply, const std::string& name) {
    for (const auto& h : reply["headers"]) {
      if (h[0] == name) return h[1];
    }
    return "<none>";
  }

  void SetUp() override { ASSERT_TRUE(settled_) << "the page did not settle"; }

  static inline std::unique_ptr<gui_test::WebDriver> driver_;
  static inline bool settled_ = false;
};

TEST_F(AppTest, MainWindowShowsThePageFromTheEmbeddedTable) {
  // The page's module ran and rendered its screen, on the app origin.
  EXPECT_EQ(driver_->url().rfind("quelmar://localhost/", 0), 0u) << driver_->url();
  EXPECT_EQ(driver_->execute("return window.isSecureContext"), true);
  EXPECT_EQ(driver_->execute("return typeof crypto.subtle"), "object");
  const json index = fetch("/index.html");
  EXPECT_EQ(index["body"], page_text("/index.html"));
}

TEST_F(AppTest, EntryDocumentAndAssetsCarryTheSecurityHeaders) {
  const json index = fetch("/index.html");
  ASSERT_EQ(index["status"], 200) << index.dump();
  EXPECT_EQ(header(index, "content-type"), "text/html");
  EXPECT_EQ(header(index, "x-content-type-options"), "nosniff");
  EXPECT_EQ(header(index, "access-control-allow-origin"), "quelmar://localhost");
  EXPECT_EQ(header(index, "content-security-policy").size(), 250u);

  const json licences = fetch("/licenses.txt");
  ASSERT_EQ(licences["status"], 200);
  EXPECT_EQ(header(licences, "content-type").rfind("text/plain", 0), 0u);
  EXPECT_EQ(header(licences, "content-security-policy"), "<none>");
  EXPECT_EQ(licences["body"], page_text("/licenses.txt"));
}

TEST_F(AppTest, PageCallsNeedTheMarkerAndTheAppOrigin) {
  const json unmarked = fetch("/app/status", {{"method", "POST"}});
  EXPECT_EQ(unmarked["status"], 403) << unmarked.dump();
  EXPECT_EQ(unmarked["body"], R"({"error":"forbidden"})");
  EXPECT_EQ(fetch("/api/jmap")["status"], 403);

  // With the marker the call reaches the router, which has no server yet.
  const json marked = fetch("/api/app/bootstrap", {{"headers", {{"X-Quelmar-App", "1"}}}});
  EXPECT_EQ(marked["status"], 401);
  EXPECT_EQ(marked["body"], R"({"error":"no_server"})");
  EXPECT_EQ(header(marked, "cache-control"), "no-store");

  // A frame with an opaque origin sends its own Origin; its call never gets
  // an answer it can read.
  const json foreign = gui_test::opaque_origin_fetch(
      *driver_, "fetch('quelmar://localhost/app/status', {method: 'POST', headers: {'X-Quelmar-App': '1'}})");
  EXPECT_EQ(foreign, "refused");
}

TEST_F(AppTest, LocalCommandsAnswerThroughTheSchemeHandler) {
  const json marker = {{"X-Quelmar-App", "1"}};
  const json status = fetch("/app/status", {{"method", "POST"}, {"headers", marker}});
  ASSERT_EQ(status["status"], 200) << status.dump();
  EXPECT_EQ(header(status, "content-type"), "application/json");
  const json body = json::parse(status["body"].get<std::string>());
  EXPECT_EQ(body["version"], std::string(util::program_version));
  EXPECT_EQ(body["platform"], "linux");
  EXPECT_TRUE(body["outbox"].is_array());

  struct Case {
    const char* method;
    const char* path;
    const char* body;
    int status;
    const char* answer;
  };
  for (const Case& c : {Case{"POST", "/app/no-such-command", "", 404, R"({"error":"not_found"})"},
                        Case{"GET", "/app/status", "", 404, R"({"error":"not_found"})"},
                        Case{"POST", "/app/status/", "", 404, R"({"error":"not_found"})"},
                        Case{"POST", "/app/notify", R"({"id":"a","id":"b","title":"x"})", 400, nullptr},
                        Case{"POST", "/app/notify", "[1", 400, nullptr}}) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path + " " + c.body);
    json init = {{"method", c.method}, {"headers", marker}};
    if (*c.body != '\0') init["body"] = c.body;
    const json reply = fetch(c.path, init);
    EXPECT_EQ(reply["status"], c.status) << reply.dump();
    if (c.answer != nullptr) {
      EXPECT_EQ(reply["body"], c.answer);
    }
  }
}

TEST_F(AppTest, PathsOutsideTheTableGetThePageDocument) {
  const std::string index = page_text("/index.html");
  for (const char* path :
       {"/mail/inbox", "/konten", "/assets/missing.js", "/LICENSES.TXT", "/%2e%2e/%2e%2e/etc/passwd"}) {
    SCOPED_TRACE(path);
    const json reply = fetch(path);
    EXPECT_EQ(reply["status"], 200);
    EXPECT_EQ(reply["body"], index);
    EXPECT_EQ(header(reply, "content-security-policy").size(), 250u);
  }
}

TEST_F(AppTest, SecondStartHandsItsArgumentsOverAndExits) {
  driver_->execute(R"JS(
    window.__launchEvents = 0;
    addEventListener('qm:app-events', () => { window.__launchEvents += 1; });
  )JS");
  const std::optional<int> ended = gui_test::run_second_start({"mailto:anna@example.org?subject=Hallo"});
  ASSERT_TRUE(ended.has_value()) << "second start did not end";
  const int status = *ended;
  // How fast the hand-over is belongs to bench/startup; here it must end, and
  // with 0.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(driver_->wait_for("return window.__launchEvents === 1", 5000));
}

}  // namespace

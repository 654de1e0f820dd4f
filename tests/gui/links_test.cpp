// Links that leave the program reach the desktop's default browser: a fake
// browser (a desktop entry on this test's XDG_DATA_DIRS, the default for
// http and https) writes each address it gets into a file. Addresses arrive
// byte for byte over every route (a plain link click, a link with a blank
// target, the local command "open-link"); file: and javascript: never do.
#include "webdriver.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::vector<std::string> received() { return gui_test::browser_received(); }

// Waits (at most 20 s) until `count` addresses have arrived.
bool wait_for_received(std::size_t count) {
  return gui_test::poll_until([count] { return received().size() >= count; }, std::chrono::seconds(20));
}

// Clicks a link made in the page (target "" or "_blank").
const char* click_link = R"JS(
const [href, target] = arguments;
const link = document.createElement('a');
link.href = href;
if (target) link.target = target;
link.textContent = 'x';
document.body.appendChild(link);
link.click();
link.remove();
return true;
)JS";

// The local command "open-link" through a fresh same-origin frame.
const char* open_link_command = R"JS(
const [url, done] = arguments;
const frame = document.createElement('iframe');
frame.style.display = 'none';
document.body.appendChild(frame);
frame.contentWindow.fetch('/app/open-link', {method: 'POST', headers: {'X-Quelmar-App': '1'},
                                              body: JSON.stringify({url})})
  .then((r) => done(r.status)).catch((e) => done(String(e))).finally(() => frame.remove());
)JS";

TEST(ExternalLinks, ReachTheDefaultBrowserUnchangedAndOnlyForTheWeb) {
  gui_test::install_fake_browser();
  gui_test::WebDriver driver;
  driver.start_app(gui_test::app_binary());
  // Without a session the first page leaves for the sign-in page; a fetch
  // made before that navigation has ended would be cancelled with it.
  ASSERT_TRUE(
      driver.wait_for("return location.href.startsWith('quelmar://localhost/') && location.pathname !== '/mail'"
                      " && document.readyState === 'complete'",
                      60000))
      << driver.url();

  // First what must never arrive.
  struct Refused {
    const char* route;
    const char* url;
  };
  for (const Refused& r : {Refused{"click", "file:///etc/hostname"}, Refused{"blank", "file:///etc/hostname"},
                           Refused{"click", "javascript:void(0)"}, Refused{"command", "file:///etc/hostname"},
                           Refused{"command", "javascript:alert(1)"}, Refused{"command", "quelmar://localhost/x"}}) {
    SCOPED_TRACE(std::string(r.route) + " " + r.url);
    if (std::string(r.route) == "command") {
      EXPECT_EQ(driver.execute_async(open_link_command, json::array({r.url})), 400);
    } else {
      driver.execute(click_link, json::array({r.url, std::string(r.route) == "blank" ? "_blank" : ""}));
    }
  }
  // Then one address per route; they may arrive in any order.
  driver.execute(click_link, json::array({"https://a.example/x?y=1#z", ""}));
  driver.execute(click_link, json::array({"https://b.example/p?q=%C3%A4#f", "_blank"}));
  EXPECT_EQ(driver.execute_async(open_link_command, json::array({"http://c.example/r?s=t#u"})), 200);
  // A scheme written in upper case is the parsed, lower-case one.
  driver.execute(click_link, json::array({"HTTPS://d.example/Gross", ""}));
  ASSERT_TRUE(wait_for_received(4)) << received().size();
  EXPECT_EQ(received(), (std::vector<std::string>{"http://c.example/r?s=t#u", "https://a.example/x?y=1#z",
                                                  "https://b.example/p?q=%C3%A4#f", "https://d.example/Gross"}));
  // The page stayed where it was.
  EXPECT_EQ(driver.url().rfind("quelmar://localhost/", 0), 0u) << driver.url();
}

}  // namespace

// Every route of the page in the real program: opening it loads its view
// (each view is a chunk of its own, so a broken chunk shows here), switching
// between the main views in the page works, and axe-core finds no serious or
// critical fault on any screen, in the light or the dark theme.
#include "page_helpers.hpp"
#include "pages/app_shell.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using nlohmann::json;

namespace app_shell = gui_test::app_shell;

struct Route {
  const char* path;
  std::string shown;  // the marker element of the view the path leads to
  bool in_shell;      // a main view of the shell
};

const Route routes[] = {
    {"/mail", app_shell::shell_view("mail"), true},
    {"/calendar", app_shell::shell_view("calendar"), true},
    {"/contacts", app_shell::shell_view("contacts"), true},
    {"/tasks", app_shell::shell_view("tasks"), true},
    {"/archive", app_shell::shell_view("archive"), true},
    {"/files", app_shell::shell_view("files"), true},
    {"/admin", app_shell::shell_view("admin"), true},
    {"/konten", app_shell::view("konten"), false},
    {"/start", app_shell::view("start"), false},
    {"/window/m%2F1", app_shell::window_view("mail") + "[data-qm-detail='m/1']", false},
    {"/window/compose", app_shell::window_view("compose"), false},
    {"/window/datei", app_shell::window_view("datei"), false},
};

// The user's initials sit on the sky shade of the avatars ("hanna@…" hashes
// to it), so the pass over the frame judges that shade too.
const char* const user = "hanna@example.org";

class ViewsTest : public gui_test::StandInAppTest {
 protected:
  static void SetUpTestSuite() {
    start_server();
    server_->script(gui_test::json_rule("GET", "/api/app/bootstrap", 200, json{{"user", user}}, "", false));
    start_program();
    driver_->set_window_size(1200, 800);
  }

  // What the page shows instead when the marker does not come: the text of
  // the page-failed screen of a broken chunk, for instance.
  static std::string shown_instead() { return gui_test::text_of(*driver_, "#root").substr(0, 300); }

  static void use_theme(const char* theme) {
    driver_->execute(std::string(theme) == "dark" ? "document.documentElement.setAttribute('data-theme', 'dark')"
                                                  : "document.documentElement.removeAttribute('data-theme')");
  }

  static void expect_no_serious_faults(const std::string& screen) {
    for (const char* theme : {"light", "dark"}) {
      use_theme(theme);
      const std::vector<std::string> faults = gui_test::serious_accessibility_faults(*driver_);
      std::string listed;
      for (const std::string& fault : faults) listed += "\n  " + fault;
      EXPECT_TRUE(faults.empty()) << screen << " in the " << theme << " theme:" << listed;
    }
  }
};

TEST_F(ViewsTest, OpeningEachRouteLoadsItsView) {
  for (const Route& route : routes) {
    SCOPED_TRACE(route.path);
    driver_->navigate(std::string("quelmar://localhost") + route.path);
    EXPECT_TRUE(gui_test::wait_for_element(*driver_, route.shown, 20000)) << shown_instead();
  }
}

TEST_F(ViewsTest, SwitchingBetweenTheMainViewsInThePageShowsEach) {
  driver_->navigate("quelmar://localhost/mail");
  ASSERT_TRUE(gui_test::wait_for_element(*driver_, app_shell::rail, 20000)) << shown_instead();
  for (const Route& route : routes) {
    if (!route.in_shell) continue;
    SCOPED_TRACE(route.path);
    gui_test::route_to(*driver_, route.path);
    EXPECT_TRUE(gui_test::wait_for_element(*driver_, route.shown)) << shown_instead();
  }
}

TEST_F(ViewsTest, NoScreenHasSeriousAccessibilityFaults) {
  for (const Route& route : routes) {
    driver_->navigate(std::string("quelmar://localhost") + route.path);
    ASSERT_TRUE(gui_test::wait_for_element(*driver_, route.shown, 20000)) << route.path << ": " << shown_instead();
    expect_no_serious_faults(route.path);
  }
  // The frame's avatar shows the user's initials on the sky shade.
  driver_->navigate("quelmar://localhost/mail");
  ASSERT_TRUE(gui_test::wait_for_element(*driver_, app_shell::rail_initials, 20000)) << shown_instead();
  EXPECT_NE(
      driver_->execute("return document.querySelector(arguments[0]).className", json::array({app_shell::rail_avatar}))
          .get<std::string>()
          .find("bg-sky-"),
      std::string::npos);
}

TEST_F(ViewsTest, OpenSearchSuggestionsHaveNoSeriousAccessibilityFaults) {
  // The suggestions show the mail group's heading and the mail with its details.
  gui_test::answer_searches_with_one_mail(*server_);
  driver_->navigate("quelmar://localhost/calendar");
  ASSERT_TRUE(gui_test::wait_for_element(*driver_, app_shell::view("calendar"), 20000)) << shown_instead();
  ASSERT_TRUE(gui_test::wait_for_element(*driver_, app_shell::search));
  gui_test::search_for(*driver_, "quartal");
  ASSERT_TRUE(gui_test::wait_for_element(*driver_, app_shell::suggestion("m-m42")));
  expect_no_serious_faults("the search suggestions");
}

}  // namespace

// The page's frame in the real program: a search suggestion found through the
// router on the stand-in opens the mail, and a phone-wide window swaps the
// navigation rail for the bottom bar.
#include "page_helpers.hpp"
#include "pages/app_shell.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace {

using nlohmann::json;
namespace app_shell = gui_test::app_shell;

using ShellTest = gui_test::StandInAppTest;

TEST_F(ShellTest, AMailSuggestionOpensThatMailInTheMailView) {
  driver_->set_window_size(1200, 800);
  ASSERT_TRUE(gui_test::wait_for_element(*driver_, app_shell::rail, 20000));
  gui_test::answer_searches_with_one_mail(*server_);
  driver_->execute("history.pushState(null, '', '/calendar'); window.dispatchEvent(new Event('qm:route'))");
  // Typed only once the calendar view shows: the frame has taken the new path
  // then, and its change of view no longer resets the search.
  ASSERT_TRUE(driver_->wait_for("return " + gui_test::exists_js(app_shell::view("calendar")) + " && " +
                                gui_test::exists_js(app_shell::search)));
  gui_test::search_for(*driver_, "quartal");
  const std::string suggestion = app_shell::suggestion("m-m42");
  ASSERT_TRUE(gui_test::wait_for_element(*driver_, suggestion));
  EXPECT_NE(gui_test::text_of(*driver_, suggestion).find("Quartalsbericht"), std::string::npos);
  driver_->execute("document.querySelector(arguments[0]).dispatchEvent(new MouseEvent('mousedown', {bubbles: true}))",
                   json::array({suggestion}));
  ASSERT_TRUE(driver_->wait_for("return location.pathname + location.search === '/mail?mail=m42'")) << driver_->url();

  // The lookup went through the router to the server as one JMAP batch.
  bool asked = false;
  for (const auto& entry : server_->log()) {
    if (entry["path"] != "/api/jmap") continue;
    const json body = json::parse(gui_test::base64_decode(entry["body_b64"].get<std::string>()));
    if (body["calls"][0][0] == "Email/query" && body["calls"][0][1]["filter"]["text"] == "quartal") asked = true;
  }
  EXPECT_TRUE(asked);
}

TEST_F(ShellTest, APhoneWideWindowShowsTheBottomBarInsteadOfTheRail) {
  driver_->set_window_size(1200, 800);
  ASSERT_TRUE(gui_test::wait_for_element(*driver_, app_shell::rail, 20000));
  EXPECT_FALSE(gui_test::present(*driver_, app_shell::bottom_bar));
  driver_->set_window_size(420, 800);
  ASSERT_TRUE(driver_->wait_for("return innerWidth < 768 && " + gui_test::exists_js(app_shell::bottom_bar)))
      << driver_->execute("return innerWidth").dump();
  EXPECT_FALSE(gui_test::present(*driver_, app_shell::rail));
  EXPECT_EQ(
      driver_->execute("return [...document.querySelectorAll(arguments[0])].map((a) => a.dataset.qmBottomItem).join()",
                       json::array({app_shell::bottom_items})),
      "mail,calendar,contacts,tasks");
  // The bar sits at the bottom of the window, visible.
  EXPECT_EQ(driver_->execute("const r = document.querySelector(arguments[0]).getBoundingClientRect(); "
                             "return r.height > 0 && Math.abs(r.bottom - innerHeight) < 2",
                             json::array({app_shell::bottom_bar})),
            true);
  driver_->set_window_size(1200, 800);
  ASSERT_TRUE(gui_test::wait_for_element(*driver_, app_shell::rail));
}

}  // namespace

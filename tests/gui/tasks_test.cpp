// The tasks view of the real program against the stand-in's calendar: the
// load pages through a capped query, a quick-added task lands in the list
// shown, completing it is written at once, removing the list rewrites its
// tasks' keywords in one call; and a task opened from a mail's address, or
// from the open mail's menu, is linked to the mail and due the next Friday.
#include "page_helpers.hpp"
#include "pages/mail_view.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <string>
#include <vector>

namespace {

using nlohmann::json;

// The name in its tidy form, with one blank between the words. The first test types it with stray
// blanks and expects this form back, and also seeds a task whose keyword already carries it. Some
// selectors there spell the name out, so a change here must be made in them too.
const char* const list_name = "Einkauf Wochenende";

// The day key of the first Friday after today (a week on when today is one).
std::string next_friday() {
  std::time_t now = std::time(nullptr);
  std::tm day{};
  localtime_r(&now, &day);
  // Sunday is 0 and Friday 5 in tm_wday. Adding 7 keeps the dividend from going negative: on a
  // Saturday 5 - 6 + 7 = 6 days ahead, on a Wednesday 5 - 3 + 7 = 9, which leaves 2. A Friday
  // gives 0, which the next line turns into a full week.
  int ahead = (5 - day.tm_wday + 7) % 7;
  if (ahead == 0) ahead = 7;
  day.tm_mday += ahead;
  // Noon keeps the date right when the clocks change before that Friday: an hour's shift at
  // midnight could land on the day before.
  day.tm_hour = 12;
  // Called for its side effect: mktime carries a day past the end of the month into the next one,
  // so 29 January plus 6, held as day 35, becomes 4 February.
  std::mktime(&day);
  // Ten characters of date and the closing null.
  char text[11];
  std::strftime(text, sizeof text, "%Y-%m-%d", &day);
  return text;
}

class TasksTest : public gui_test::SignedInAppTest {
 protected:
  static json calendar() { return store("state")["calendar"]; }

  // The stored entry whose title is `title`, or null.
  static json task_titled(const std::string& title) {
    // Kept in a named copy because items() only refers to the value it walks, and the reply
    // calendar() returns is gone after this statement. With two entries of the same title, the
    // first one met is returned.
    const json events = calendar()["events"];
    for (const auto& [id, entry] : events.items()) {
      if (entry.value("title", "") == title) return entry;
    }
    return nullptr;
  }

  // The call lists of the JMAP batches the page sent since log entry `from`.
  static std::vector<json> jmap_batches_since(std::size_t from) {
    // The caller notes the log's size before an action and passes it as `from`, so only later
    // requests count. Bodies are logged in base64. Parsing with exceptions off turns a malformed
    // body into a discarded value, which is not an object and is passed over instead of ending the
    // test.
    std::vector<json> found;
    const json log = server_->log();
    for (std::size_t i = from; i < log.size(); ++i) {
      if (log[i]["path"] != "/api/jmap") continue;
      const json body = json::parse(test_support::base64_decode(log[i]["body_b64"].get<std::string>()), nullptr, false);
      if (body.is_object() && body.contains("calls")) found.push_back(body["calls"]);
    }
    return found;
  }

  static std::string row(const std::string& id) { return "[data-qm-task='" + id + "']"; }

  // Waits up to 15 seconds for a task row whose title equals the text exactly. Dumping the title
  // as JSON yields a quoted script literal, so quotes or umlauts in it cannot break the script.
  static bool row_titled(const std::string& title) {
    return driver_->wait_for(
        "return [...document.querySelectorAll('[data-qm-task] [data-qm-task-title]')].some((e) => e.textContent === " +
            json(title).dump() + ")",
        15000);
  }

  // Call it after store(), so that the page's first load finds the seeded tasks. German is set
  // because the tests compare visible German texts such as "Alle". It returns void because gtest's
  // ASSERT macros need that.
  static void open_tasks() {
    driver_->navigate("quelmar://localhost/tasks");
    ASSERT_TRUE(gui_test::use_german(*driver_));
    ASSERT_TRUE(gui_test::wait_for_element(*driver_, "[data-qm-view='tasks'] [data-qm-task-quick]", 20000))
        << gui_test::text_of(*driver_, "#root").substr(0, 300);
  }
};

TEST_F(TasksTest, QuickAddInAListCompletesAndRemovingTheListKeepsItsTasks) {
  // Five entries, two a page: the view must page on to see them all.
  store("", {{"taskQueryCap", 2},
             {"tasks", json::array({
                           {{"id", "t1"}, {"title", "Alt eins"}, {"progress", "needs-action"}},
                           {{"id", "t2"}, {"title", "Alt zwei"}, {"progress", "needs-action"}},
                           {{"id", "t3"},
                            {"title", "Prospekt lesen"},
                            {"progress", "needs-action"},
                            {"keywords",
                             {{std::string("qm-list:") + list_name, true},
                              {"qm-myday", true},
                              {"qm-mail:m7", true},
                              {"privat", true}}}},
                           {{"id", "t4"}, {"title", "Alt vier"}, {"progress", "needs-action"}},
                           {{"id", "t5"}, {"title", "Alt fuenf"}, {"progress", "completed"}},
                       })}});
  // Taken before the page opens, as the loading batches are looked for from here on.
  const std::size_t log_start = server_->log().size();
  open_tasks();

  // All five came: the first batch as the view asks for it, then pages on.
  ASSERT_TRUE(gui_test::click(*driver_, "[data-qm-task-view='all']"));
  ASSERT_TRUE(row_titled("Alt vier")) << gui_test::text_of(*driver_, "[data-qm-view='tasks']");
  // The four entries seeded as needs-action; the completed fifth counts under "done" only.
  EXPECT_EQ(gui_test::text_of(*driver_, "[data-qm-task-view='all'] [data-qm-count]"), "4");
  EXPECT_EQ(gui_test::text_of(*driver_, "[data-qm-task-view='done'] [data-qm-count]"), "1");
  // (Other parts of the page send batches of their own meanwhile.)
  const std::vector<json> batches = jmap_batches_since(log_start);
  // The whole batch is compared: the order of the calls and of the property names matters, the
  // order of object keys does not. "#ids" feeds the result of the query with call id "q" into the
  // get, so both travel in one request. A property added to the view's load must be added here.
  const json load = json::parse(R"([
      ["Calendar/get", {"properties": ["id", "isDefault"]}, "c"],
      ["CalendarEvent/query", {}, "q"],
      ["CalendarEvent/get", {"#ids": {"resultOf": "q", "name": "CalendarEvent/query", "path": "/ids"},
        "properties": ["@type", "title", "due", "timeZone", "showWithoutTime", "progress", "priority",
                       "description", "keywords", "calendarIds"]}, "g"]])");
  EXPECT_NE(std::find(batches.begin(), batches.end(), load), batches.end());
  // With five entries and two a page, the first query covers positions 0 and 1, the next starts at
  // 2 and the last at 4.
  for (int position : {2, 4}) {
    EXPECT_NE(std::find_if(batches.begin(), batches.end(),
                           [&](const json& batch) {
                             // Only the first call is compared, so whatever follows the query in
                             // the batch is left open.
                             return batch[0] == json::array({"CalendarEvent/query", {{"position", position}}, "q"});
                           }),
              batches.end())
        << position;
  }

  // A new list, named with stray blanks, and a task added to it.
  ASSERT_TRUE(gui_test::click(*driver_, "[data-qm-task-list-add]"));
  ASSERT_TRUE(gui_test::wait_for_element(*driver_, "[data-qm-task-list-name]"));
  ASSERT_TRUE(gui_test::type_into(*driver_, "[data-qm-task-list-name]", "  Einkauf \t  Wochenende "));
  ASSERT_TRUE(gui_test::click(*driver_, "[data-qm-task-list-create]"));
  ASSERT_TRUE(gui_test::wait_for_text(*driver_, "[data-qm-task-heading]", list_name));
  // The seeded task shows up in the list just created because its keyword holds the same name,
  // which works only if the typed blanks were trimmed and folded into one.
  ASSERT_TRUE(row_titled("Prospekt lesen"));

  ASSERT_TRUE(gui_test::type_into(*driver_, "[data-qm-task-quick-title]", "  Milch holen "));
  ASSERT_TRUE(gui_test::submit_form(*driver_, "[data-qm-task-quick-title]"));
  ASSERT_TRUE(row_titled("Milch holen"));
  EXPECT_EQ(driver_->execute("return document.querySelector('[data-qm-task-quick-title]').value"), "");
  json added = task_titled("Milch holen");
  ASSERT_TRUE(added.is_object()) << calendar().dump();
  EXPECT_EQ(added["@type"], "Task");
  EXPECT_EQ(added["progress"], "needs-action");
  EXPECT_EQ(added["calendarIds"], json({{"cal1", true}}));
  // Equality on the whole object also rules out a my-day mark or a mail link on a quick-added
  // task.
  EXPECT_EQ(added["keywords"], json({{std::string("qm-list:") + list_name, true}}));
  EXPECT_EQ(gui_test::text_of(*driver_, "[data-qm-task-list-item='Einkauf Wochenende'] [data-qm-count]"), "2");

  // Completing it: struck at once, written, and counted as done.
  const std::string id = added["id"];
  // The id was read from the store beforehand, since the row is addressed by id and not by title.
  ASSERT_TRUE(gui_test::click(*driver_, row(id) + " [data-qm-task-check]"));
  ASSERT_TRUE(gui_test::poll_until([&] { return task_titled("Milch holen").value("progress", "") == "completed"; },
                                   std::chrono::seconds(15)));
  ASSERT_TRUE(driver_->wait_for("return !document.querySelector(" + json(row(id)).dump() + ")", 15000))
      << "the done task stays folded away";
  // A list counts its open tasks, so 2 falls to 1, while "done" rises from 1 to 2 with the seeded
  // completed task. The fold line below counts only the done tasks of the list shown, hence 1
  // there.
  EXPECT_TRUE(gui_test::wait_for_text(*driver_, "[data-qm-task-list-item='Einkauf Wochenende'] [data-qm-count]", "1"));
  EXPECT_TRUE(gui_test::wait_for_text(*driver_, "[data-qm-task-view='done'] [data-qm-count]", "2"));
  EXPECT_EQ(gui_test::text_of(*driver_, "[data-qm-task-fold]"), "Erledigte anzeigen · 1");

  // Removing the list: one call rewrites both tasks' keywords, the marks and
  // the mail link stay, the view goes to "Alle".
  const std::size_t before_remove = server_->log().size();
  ASSERT_TRUE(gui_test::click(*driver_, "[data-qm-task-list-remove]"));
  // The script is tried until the button exists, and clicks it in the same run that returns true,
  // so the wait ends with that click.
  ASSERT_TRUE(driver_->wait_for(
      "const b = [...document.querySelectorAll('[data-qm-confirm] button')].find((b) => b.textContent.trim() === "
      "'Liste entfernen'); b?.click(); return !!b;"));
  ASSERT_TRUE(gui_test::wait_for_text(*driver_, "[data-qm-task-heading]", "Alle"));
  EXPECT_TRUE(
      driver_->wait_for("return !document.querySelector(\"[data-qm-task-list-item='Einkauf Wochenende']\")", 5000));
  int sets = 0;
  for (const json& call : gui_test::jmap_calls_since(*server_, before_remove)) {
    if (call[0] != "CalendarEvent/set") continue;
    ++sets;
    // One entry for each task that carried the list's keyword, the completed one included.
    EXPECT_EQ(call[1]["update"].size(), 2u) << call.dump();
  }
  EXPECT_EQ(sets, 1);
  // The list's keyword was this task's only one, so the property itself must be gone, not left as
  // an empty object.
  EXPECT_FALSE(task_titled("Milch holen").contains("keywords"));
  EXPECT_EQ(task_titled("Prospekt lesen")["keywords"],
            json({{"qm-myday", true}, {"qm-mail:m7", true}, {"privat", true}}));
  EXPECT_EQ(task_titled("Milch holen")["progress"], "completed");
}

TEST_F(TasksTest, ATaskFromAMailIsLinkedToItAndDueNextFriday) {
  store("", json::object());
  open_tasks();
  // The title is percent-encoded UTF-8: %20 is the blank and %C3%BC the "ü" the editor has to
  // show.
  driver_->navigate("quelmar://localhost/tasks?neu=1&titel=Angebot%20pr%C3%BCfen&mail=m42");
  ASSERT_TRUE(gui_test::wait_for_element(*driver_, "[data-qm-task-editor] [data-qm-task-due-day]", 20000))
      << gui_test::text_of(*driver_, "#root").substr(0, 300);
  EXPECT_EQ(driver_->execute("return document.querySelector('[data-qm-task-editor] [data-qm-task-title]').value"),
            "Angebot prüfen");
  const std::string friday = next_friday();
  EXPECT_EQ(driver_->execute("return document.querySelector('[data-qm-task-due-day]').value"), friday);
  EXPECT_EQ(driver_->execute("return document.querySelector('[data-qm-task-my-day]').checked"), false);
  EXPECT_TRUE(gui_test::present(*driver_, "[data-qm-task-editor] a[data-qm-task-mail][href='/mail?mail=m42']"));
  EXPECT_EQ(driver_->execute("return location.search"), "") << "the query leaves the address";

  ASSERT_TRUE(gui_test::click(*driver_, "[data-qm-task-save]"));
  // The notice shows for a few seconds only: looked for before the store is read.
  EXPECT_TRUE(
      driver_->wait_for("return [...document.querySelectorAll('[data-qm-toast]')].some((e) => "
                        "e.textContent.includes('Aufgabe angelegt'))",
                        10000));
  ASSERT_TRUE(gui_test::poll_until([] { return task_titled("Angebot prüfen").is_object(); }, std::chrono::seconds(15)));
  const json task = task_titled("Angebot prüfen");
  // The chosen day is stored as midnight without a zone suffix, and showWithoutTime marks the time
  // as not meant for display.
  EXPECT_EQ(task["due"], friday + "T00:00:00");
  EXPECT_EQ(task["showWithoutTime"], true);
  EXPECT_EQ(task["priority"], 5);
  EXPECT_EQ(task["keywords"], json({{"qm-mail:m42", true}}));
  EXPECT_EQ(task["progress"], "needs-action");
  EXPECT_EQ(task["calendarIds"], json({{"cal1", true}}));

  // Planned shows it with its mail mark and its day.
  ASSERT_TRUE(gui_test::click(*driver_, "[data-qm-task-view='planned']"));
  const std::string row = "[data-qm-task='" + task["id"].get<std::string>() + "']";
  ASSERT_TRUE(gui_test::wait_for_element(*driver_, row + " [data-qm-task-mail-mark]"));
  // Only checked for being non-empty, as the day shown depends on when the test runs.
  EXPECT_FALSE(gui_test::text_of(*driver_, row + " [data-qm-task-due]").empty());
}

TEST_F(TasksTest, TheOpenMailsMenuMakesATaskNamedAfterItAndLinkedToIt) {
  store("", {{"generate", 1}});
  // A failed ASSERT inside a helper leaves only that helper; this wrapper ends the test as well.
  ASSERT_NO_FATAL_FAILURE(gui_test::open_mail_view(*driver_, 0));
  const std::string subject = "Nachricht 1";  // the first generated mail
  ASSERT_TRUE(gui_test::mail_view::open_mail(*driver_, "g1", gui_test::mail_view::action("reply")));
  ASSERT_TRUE(gui_test::open_menu(*driver_, gui_test::mail_view::pane_more));
  ASSERT_TRUE(gui_test::wait_for_element(*driver_, gui_test::mail_view::menu_action("task")));
  gui_test::click(*driver_, gui_test::mail_view::menu_action("task"));

  ASSERT_TRUE(gui_test::wait_for_element(*driver_, "[data-qm-task-editor] [data-qm-task-due-day]", 20000))
      << gui_test::text_of(*driver_, "#root").substr(0, 300);
  EXPECT_EQ(driver_->execute("return document.querySelector('[data-qm-task-editor] [data-qm-task-title]').value"),
            subject);
  EXPECT_EQ(driver_->execute("return document.querySelector('[data-qm-task-due-day]').value"), next_friday());
  EXPECT_TRUE(gui_test::present(*driver_, "[data-qm-task-editor] a[data-qm-task-mail][href='/mail?mail=g1']"));
}

TEST_F(TasksTest, ARefusedCompletionShowsTheErrorAndReloadsTheOpenTask) {
  store("",
        {{"taskRefusals", 1},
         {"tasks", json::array({{{"id", "w1"}, {"title", "Widerspruch einlegen"}, {"progress", "needs-action"}}})}});
  open_tasks();
  ASSERT_TRUE(gui_test::click(*driver_, "[data-qm-task-view='all']"));
  ASSERT_TRUE(row_titled("Widerspruch einlegen"));
  // Noted after the first load, which also begins with Calendar/get; otherwise that load would
  // pass for the reload awaited below.
  const std::size_t before = server_->log().size();
  ASSERT_TRUE(gui_test::click(*driver_, row("w1") + " [data-qm-task-check]"));
  EXPECT_TRUE(
      driver_->wait_for("return [...document.querySelectorAll('[data-qm-toast]')].some((e) => "
                        "e.textContent.includes('Ihr Postfach ist voll'))",
                        10000));
  // The list came again after the refusal, and shows the task open.
  ASSERT_TRUE(gui_test::poll_until(
      [&] {
        const std::vector<json> batches = jmap_batches_since(before);
        return std::count_if(batches.begin(), batches.end(), [](const json& b) {
                 // In nlohmann::json the inner pair of plain strings becomes an array, while the
                 // list holding the "properties" pair becomes an object, which gives the same call
                 // that opens the view's load batch.
                 return b[0] == json::array({"Calendar/get", {{"properties", {"id", "isDefault"}}}, "c"});
               }) > 0;
      },
      std::chrono::seconds(10)));
  EXPECT_TRUE(driver_->wait_for(
      "const r = document.querySelector(\"[data-qm-task='w1']\"); return !!r && r.dataset.qmTaskDone === '0'", 5000));
  // The stored entry was not touched by the refused write, so the page and the store agree that
  // the task is open.
  EXPECT_EQ(task_titled("Widerspruch einlegen")["progress"], "needs-action");
}

}  // namespace

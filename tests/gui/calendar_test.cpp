// The calendar view of the real program in Europe/Berlin against the
// stand-in's calendar: a weekly series across the spring clock change with a
// moved and an excluded occurrence, the month grid's "+n weitere", moving and
// resizing an own event with the mouse (and taking it back), the time grid
// and a drag on the spring clock-change day, series and
// invitations that stay put, a new event with a guest asked for by the page
// address and saved with the server's invitations, and
// a reminder that is already due at start,
// shown in the page clear of the rail's controls and on the desktop's
// notification server, and on a
// phone-sized window the month and week strip swiped by touch and the agenda
// following the cursor.
#include "bus_peer.hpp"
#include "page_helpers.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "x_input.hpp"

namespace {

using nlohmann::json;

// Builds a JSCalendar event whose start is Berlin wall time and which sits in the calendar `cal1`.
// The uid is derived from the id, so ids have to differ within one seed.
json event(const std::string& id, const std::string& title, const std::string& start, const std::string& duration,
           const json& extra = json::object()) {
  json made = {{"id", id},
               {"@type", "Event"},
               {"uid", id + "@test"},
               {"title", title},
               {"start", start},
               {"timeZone", "Europe/Berlin"},
               {"duration", duration},
               {"calendarIds", {{"cal1", true}}}};
  // Merged last and only at the top level: a key in `extra` replaces the default whole. Passing
  // {"timeZone", "UTC"} thus overrides Europe/Berlin, and a given "participants" or "alerts"
  // object is taken as it stands.
  made.update(extra);
  return made;
}

// A UTC wall time `minutes` from now, as a JSCalendar local date-time.
std::string utc_in_minutes(int minutes) {
  // The arithmetic is in seconds since the epoch, so a negative count gives a time in the past.
  const std::time_t when = std::time(nullptr) + minutes * 60;
  std::tm parts{};
  // The result is UTC even though the suite sets TZ to Berlin, so an event using it must also
  // carry "timeZone": "UTC"; with the default zone it would start one or two hours too early.
  gmtime_r(&when, &parts);
  char text[32];
  // Seconds are cut to 00, so the result can lie up to 59 seconds before the exact time: at
  // 10:07:40, five minutes ahead gives 10:12:00, not 10:12:40.
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:00", &parts);
  return text;
}

// The server, the program and its page are shared by the whole suite. Window size and localStorage
// therefore outlast a single test, and a test that changes the size has to set it back.
class CalendarTest : public gui_test::StandInAppTest {
 protected:
  // The order matters. The time zone goes into the environment before the program starts and
  // inherits it, and the bootstrap answer is scripted before the page can ask for it.
  static void SetUpTestSuite() {
    ::setenv("TZ", "Europe/Berlin", 1);
    // Stands in for the desktop's notification service. It is set up before the program, so the
    // name has an owner by the time a reminder is sent.
    notifications_ = std::make_unique<bus_test::Peer>(
        std::vector<std::string>{bus_test::system_python, QUELMAR_SOURCE_DIR "/tests/desktop/notification_server.py"},
        "org.freedesktop.Notifications");
    start_server();
    server_->script(
        gui_test::json_rule("GET", "/api/app/bootstrap", 200, json{{"user", "anna@example.org"}}, "", false));
    start_program();
    // The wide layout the desktop tests count on; the phone tests return to exactly this size.
    driver_->set_window_size(1400, 900);
    driver_->navigate("quelmar://localhost/mail");
    ASSERT_TRUE(gui_test::use_german(*driver_));
  }
  static void TearDownTestSuite() {
    // This function hides the one of the base class, which therefore has to be called by name. It
    // runs before the notification peer goes away.
    gui_test::StandInAppTest::TearDownTestSuite();
    notifications_.reset();
  }

  static void seed(const json& events) { gui_test::mail_store(*server_, "", {{"calendar", {{"events", events}}}}); }
  // Asks the server for its state anew on each call, so it can be polled. An entry holds the id,
  // the patch or operation, and whether scheduling messages were asked for.
  static json changes() { return gui_test::mail_store(*server_, "state")["calendar"]["changes"]; }

  // Opens the calendar on a day in a view (as stored by the view choice) and waits for its range.
  static void open_calendar(const std::string& view, const std::string& day) {
    // Stored before the navigation, because the page picks its view while loading. This key is for
    // the wide layout; the phone layout has its own, `vek_cal_view_phone`.
    driver_->execute("localStorage.setItem('vek_cal_view', arguments[0])", json::array({view}));
    driver_->navigate("quelmar://localhost/calendar?datum=" + day);
    // Three signs together mean ready: the wanted view is there, no range is loading, and the page
    // has consumed `datum` and emptied the query. A failed ASSERT leaves only this helper, not the
    // calling test, which goes on to its own waits.
    ASSERT_TRUE(
        driver_->wait_for("return !!document.querySelector('[data-qm-cal-view=\"" + view +
                              "\"]') && !document.querySelector('[data-qm-cal-loading]') && location.search === ''",
                          20000))
        << gui_test::text_of(*driver_, "#root").substr(0, 300);
  }

  // The screen point of an element: its horizontal middle, `dy` px below its top (negative: above its bottom).
  static std::pair<int, int> screen_point(const std::string& selector, int dy) {
    // Adds the window's screen position to the element's place in the page, which is right only
    // while the page fills the window from its top left corner at scale 1. With dy 15 the point is
    // 15 px below the top edge, with -2 it is 2 px above the bottom edge. The element must exist,
    // or the script throws.
    const json at = driver_->execute(
        "const r = document.querySelector(arguments[0]).getBoundingClientRect(); "
        "return [Math.round(window.screenX + r.left + r.width / 2), "
        "Math.round(window.screenY + (arguments[1] >= 0 ? r.top + arguments[1] : r.bottom + arguments[1]))];",
        json::array({selector, dy}));
    return {at[0].get<int>(), at[1].get<int>()};
  }

  static void drag(const std::string& selector, int dy, int by) {
    // The point is measured just before the press, so the box has to be at rest by then. Only the
    // height changes during the drag: at 56 px an hour, 56 is one hour, 28 half an hour and 14 a
    // quarter.
    const auto [x, y] = screen_point(selector, dy);
    gui_test::x_drag(x, y, x, y + by);
  }

  // Static like the server and the driver, so one peer serves all tests and is released in the
  // suite's teardown.
  static inline std::unique_ptr<bus_test::Peer> notifications_;
};

TEST_F(CalendarTest, AWeeklySeriesAcrossTheClockChangeShowsItsMovedOccurrenceAndNotTheExcludedOne) {
  // The five weekly dates are 17, 24 and 31 March and 7 and 14 April. Overrides are keyed by the
  // original start, so the moved occurrence is found under 09:00 although it now begins at 10:30.
  // The excluded one still counts towards the five, which leaves four to show.
  seed(json::array(
      {event("serie", "Jour fixe", "2025-03-17T09:00:00", "PT1H",
             {{"recurrenceRule", {{"@type", "RecurrenceRule"}, {"frequency", "weekly"}, {"count", 5}}},
              {"recurrenceOverrides",
               {{"2025-03-24T09:00:00", {{"excluded", true}}},
                {"2025-04-07T09:00:00", {{"start", "2025-04-07T10:30:00"}, {"title", "Jour fixe (verlegt)"}}}}}})}));
  // Taken before the calendar opens, so calls made by earlier tests cannot satisfy the check for
  // the base fetch below.
  const std::size_t log_from = server_->log().size();
  open_calendar("list", "2025-03-17");
  ASSERT_TRUE(gui_test::wait_for_element(*driver_, "[data-qm-cal-listday]"));
  // Collects each listed day with the texts of its events. textContent joins time and title
  // without a space, hence "10:00Jour fixe" in the expected value.
  const json days = driver_->execute(
      "return [...document.querySelectorAll('[data-qm-cal-listday]')].map((d) => "
      "[d.dataset.qmCalListday, [...d.querySelectorAll('[data-qm-cal-event]')].map((e) => e.textContent)])");
  // The whole list is compared, so a stray entry for 24 March, or a sixth occurrence after 14
  // April, fails as well as a missing one.
  EXPECT_EQ(days, json::parse(R"J([
    ["2025-03-17", ["09:00 bis 10:00Jour fixe"]],
    ["2025-03-31", ["09:00 bis 10:00Jour fixe"]],
    ["2025-04-07", ["10:30 bis 11:30Jour fixe (verlegt)"]],
    ["2025-04-14", ["09:00 bis 10:00Jour fixe"]]])J"))
      << days.dump();
  // The series itself was fetched once to merge its overrides.
  bool base_fetched = false;
  // A JMAP call is the triple of method, arguments and call id. The id "b" singles out the fetch
  // of the series itself, and its ids must be just the series, not one of its occurrences.
  for (const json& call : gui_test::jmap_calls_since(*server_, log_from))
    if (call[0] == "CalendarEvent/get" && call[2] == "b") base_fetched = call[1]["ids"] == json::array({"serie"});
  EXPECT_TRUE(base_fetched);

  // In the week after the change the occurrence still sits at 09:00 of the grid (56 px an hour).
  open_calendar("week", "2025-03-31");
  const std::string box = "[data-qm-cal-column='2025-03-31'] [data-qm-cal-event]";
  ASSERT_TRUE(gui_test::wait_for_element(*driver_, box));
  // 9 hours × 56 px = 504 px. An occurrence kept at its UTC time would have slipped to 10:00,
  // which is 560 px.
  EXPECT_EQ(driver_->execute("return document.querySelector(arguments[0]).style.top", json::array({box})), "504px");
  // Monday, 31 March 2025 begins ISO week 14.
  EXPECT_NE(gui_test::text_of(*driver_, "[data-qm-cal-title]").find("KW 14"), std::string::npos)
      << gui_test::text_of(*driver_, "[data-qm-cal-title]");
}

TEST_F(CalendarTest, AFullMonthCellShowsThreeAndItsMoreOpensTheDay) {
  json events = json::array();
  // Five half-hour events at 08:00 to 12:00. The hour is padded by hand: i = 0 gives "08", i = 2
  // gives "10".
  for (int i = 0; i < 5; ++i)
    events.push_back(event("t" + std::to_string(i), "Termin " + std::to_string(i + 1),
                           "2025-03-12T" + std::string(i + 8 < 10 ? "0" : "") + std::to_string(i + 8) + ":00:00",
                           "PT30M"));
  seed(events);
  open_calendar("month", "2025-03-12");
  const std::string cell = "[data-qm-cal-cell='2025-03-12']";
  // The "more" element appears once the cell has more events than it shows, so after this wait the
  // counts below are settled.
  ASSERT_TRUE(gui_test::wait_for_element(*driver_, cell + " [data-qm-cal-more]"));
  EXPECT_EQ(driver_->execute("return document.querySelectorAll(arguments[0]).length",
                             json::array({cell + " [data-qm-cal-event]"})),
            3);
  // The selector matches three entries and the text is that of the first, which also shows that
  // the earliest event comes first.
  EXPECT_EQ(gui_test::text_of(*driver_, cell + " [data-qm-cal-event]"), "08:00 Termin 1");
  EXPECT_EQ(gui_test::text_of(*driver_, cell + " [data-qm-cal-more]"), "+2 weitere");

  ASSERT_TRUE(gui_test::click(*driver_, cell + " [data-qm-cal-more]"));
  // Both the view and the column are asked for, so a day view of another date does not pass.
  ASSERT_TRUE(gui_test::wait_for_element(*driver_, "[data-qm-cal-view='day'] [data-qm-cal-column='2025-03-12']"));
  EXPECT_EQ(gui_test::text_of(*driver_, "[data-qm-cal-title]"), "Mittwoch, 12. März 2025");
  // Polled, since the column can be there before its events. The day view has to show all five,
  // including the two the month cell held back.
  EXPECT_TRUE(driver_->wait_for(
      "return document.querySelectorAll(\"[data-qm-cal-column='2025-03-12'] [data-qm-cal-event]\").length === 5"));
}

TEST_F(CalendarTest, DraggingMovesAndResizesAnOwnEventAndUndoTakesItBackButSeriesAndInvitationsStay) {
  // One event of each kind: a plain one of the user's own, a weekly series, and an invitation that
  // bert owns and in which anna, the signed-in user, is just an attendee.
  seed(json::array(
      {event("planung", "Planung", "2025-03-12T10:00:00", "PT1H"),
       event("serie", "Jour fixe", "2025-03-05T13:00:00", "PT1H",
             {{"recurrenceRule", {{"@type", "RecurrenceRule"}, {"frequency", "weekly"}}}}),
       event("einladung", "Sommerfest", "2025-03-12T16:00:00", "PT1H",
             {{"organizerCalendarAddress", "mailto:bert@example.org"},
              {"participants",
               {{"p0", {{"calendarAddress", "mailto:bert@example.org"}, {"roles", {{"owner", true}}}}},
                {"p1", {{"calendarAddress", "mailto:anna@example.org"}, {"roles", {{"attendee", true}}}}}}}})}));
  open_calendar("day", "2025-03-12");
  const std::string own = "[data-qm-cal-event='planung']";
  ASSERT_TRUE(gui_test::wait_for_element(*driver_, own));
  EXPECT_EQ(driver_->execute("return document.querySelector(arguments[0]).dataset.qmCalMovable", json::array({own})),
            "1");
  EXPECT_EQ(driver_->execute("return document.querySelector('[data-qm-cal-event=\"einladung\"]').dataset.qmCalMovable"),
            "0");
  // Occurrences have ids that begin with the series' id and a dot, so the selector matches by
  // prefix.
  EXPECT_EQ(driver_->execute("return document.querySelector('[data-qm-cal-event^=\"serie.\"]').dataset.qmCalMovable"),
            "0");

  // One hour down.
  drag(own, 15, 56);
  // The save runs after the mouse is released, so the server's record is polled rather than read
  // once.
  ASSERT_TRUE(gui_test::poll_until([] { return changes().size() == 1u; }, std::chrono::seconds(10)));
  json made = changes();
  EXPECT_EQ(made[0]["id"], "planung");
  // Moving an event without guests asks for no messages; the meeting with a guest further below is
  // saved with true.
  EXPECT_EQ(made[0]["sendSchedulingMessages"], false);
  // The patch is compared whole. It carries start, zone and duration even when only one of them
  // changed, and nothing else.
  EXPECT_EQ(made[0]["patch"],
            json::parse(R"({"start":"2025-03-12T11:00:00","timeZone":"Europe/Berlin","duration":"PT1H"})"));
  // An ASSERT, because the next step clicks the button inside this message.
  ASSERT_TRUE(
      driver_->wait_for("return [...document.querySelectorAll('[data-qm-toast]')].some((t) => "
                        "t.textContent.includes('Termin verschoben'))"));
  EXPECT_TRUE(driver_->wait_for(
      "const b = document.querySelector(\"[data-qm-cal-event='planung']\"); return !!b && b.style.top === '616px'"));

  // Taken back.
  driver_->execute(
      "[...document.querySelectorAll('[data-qm-toast] button')].find((b) => b.textContent === 'Rückgängig').click()");
  // Undoing is a save of its own: the server sees a second change that restores 10:00, and the
  // first stays on record.
  ASSERT_TRUE(gui_test::poll_until([] { return changes().size() == 2u; }, std::chrono::seconds(10)));
  EXPECT_EQ(changes()[1]["patch"],
            json::parse(R"({"start":"2025-03-12T10:00:00","timeZone":"Europe/Berlin","duration":"PT1H"})"));
  // Waits for the box to be back at 10 × 56 = 560 px, since the next drag measures its position on
  // the screen.
  ASSERT_TRUE(driver_->wait_for(
      "const b = document.querySelector(\"[data-qm-cal-event='planung']\"); return !!b && b.style.top === '560px'"));

  // Half an hour longer by its lower edge.
  drag(own, -2, 28);
  // Gripped 2 px above the lower edge, the box is resized instead of moved: 28 px add half an
  // hour, the start stays at 10:00 and the duration becomes PT1H30M.
  ASSERT_TRUE(gui_test::poll_until([] { return changes().size() == 3u; }, std::chrono::seconds(10)));
  EXPECT_EQ(changes()[2]["patch"],
            json::parse(R"({"start":"2025-03-12T10:00:00","timeZone":"Europe/Berlin","duration":"PT1H30M"})"));

  // A series occurrence and an invitation do not move.
  drag("[data-qm-cal-event^='serie.']", 15, 56);
  // Clears whatever the press on the occurrence may have opened, so that it cannot lie over the
  // invitation.
  driver_->execute("document.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true}))");
  drag("[data-qm-cal-event='einladung']", 15, 56);
  // A save that must not happen cannot be polled for, so a wrong one gets a fixed time to arrive
  // before the count is checked to be still three.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(changes().size(), 3u) << changes().dump();
}

TEST_F(CalendarTest, OnTheSpringClockChangeDayEventsSitInTheirWallClockRowsAndADragSavesTheWallTime) {
  seed(json::array({event("frueh", "Frühbesprechung", "2025-03-30T09:00:00", "PT1H"),
                    event("mittag", "Mittag", "2025-03-30T14:00:00", "PT1H")}));
  open_calendar("day", "2025-03-30");
  const std::string own = "[data-qm-cal-event='frueh']";
  ASSERT_TRUE(gui_test::wait_for_element(*driver_, own));
  // 56 px an hour from 00:00: 09:00 at 504 px and 14:00 at 784 px, though only 8 and 13 hours have passed.
  EXPECT_EQ(driver_->execute("return document.querySelector(arguments[0]).style.top", json::array({own})), "504px");
  EXPECT_EQ(driver_->execute("return document.querySelector(\"[data-qm-cal-event='mittag']\").style.top"), "784px");

  // Counted from whatever is already on record, so the index of the new change holds even if the
  // list is not empty.
  const std::size_t before = changes().size();
  drag(own, 15, 14);
  ASSERT_TRUE(gui_test::poll_until([&] { return changes().size() == before + 1; }, std::chrono::seconds(10)));
  // 14 px are a quarter of an hour, so 09:00 becomes 09:15 in wall time. Computing from the
  // elapsed hours of this 23-hour day would be an hour off.
  EXPECT_EQ(changes()[before]["patch"],
            json::parse(R"({"start":"2025-03-30T09:15:00","timeZone":"Europe/Berlin","duration":"PT1H"})"));
  EXPECT_TRUE(driver_->wait_for(
      "const b = document.querySelector(\"[data-qm-cal-event='frueh']\"); return !!b && b.style.top === '518px'"));
}

TEST_F(CalendarTest, TheAddressOpensTheEditorForANewEventWithTitleAndGuestOnceAndIsReplaced) {
  // The store starts empty, so the event looked up after saving can only be the one made here.
  seed(json::array());
  driver_->execute("localStorage.setItem('vek_cal_view', 'week')");
  driver_->navigate(
      "quelmar://localhost/calendar?datum=2025-03-12&neu=1&titel=Planung&mit=clara%40example.org&name=Clara%20Vogt");
  ASSERT_TRUE(gui_test::wait_for_element(*driver_, "[data-qm-event-editor]", 20000))
      << gui_test::text_of(*driver_, "#root").substr(0, 300);
  // The parameters are gone once the editor is open, so reloading the page does not open it a
  // second time.
  EXPECT_EQ(driver_->execute("return location.pathname + location.search"), "/calendar");
  EXPECT_EQ(driver_->execute("return document.querySelector('[data-qm-event-editor] input').value"), "Planung");
  EXPECT_NE(gui_test::text_of(*driver_, "[data-qm-event-guests]").find("Clara Vogt"), std::string::npos)
      << gui_test::text_of(*driver_, "[data-qm-event-guests]");
  // 12 March 2025 lies in ISO week 11, so the date from the address was applied to the view behind
  // the editor too.
  EXPECT_NE(gui_test::text_of(*driver_, "[data-qm-cal-title]").find("KW 11"), std::string::npos);

  // Saved, the meeting asks the server to invite the guest.
  ASSERT_TRUE(gui_test::click(*driver_, "[data-qm-event-save]"));
  // The editor closes when the save is through, which is why the changes are read right afterwards
  // without polling.
  ASSERT_TRUE(driver_->wait_for("return !document.querySelector('[data-qm-event-editor]')", 15000))
      << gui_test::text_of(*driver_, "[data-qm-event-editor]").substr(0, 400);
  ASSERT_EQ(changes().size(), 1u) << changes().dump();
  EXPECT_EQ(changes()[0]["op"], "create");
  EXPECT_EQ(changes()[0]["sendSchedulingMessages"], true);
  // The id comes from the recorded change, and the event is then read from the server's store, so
  // this checks what was stored and not just what the page shows.
  const json created =
      gui_test::mail_store(*server_, "state")["calendar"]["events"][changes()[0]["id"].get<std::string>()];
  EXPECT_EQ(created["title"], "Planung");
  bool invited = false;
  // The keys of the participants are not known here, so all entries are searched for the guest's
  // address with an open answer and a reply expected.
  for (const auto& [key, person] : created["participants"].items())
    invited = invited || (person["calendarAddress"] == "mailto:clara@example.org" &&
                          person["participationStatus"] == "needs-action" && person["expectReply"] == true);
  EXPECT_TRUE(invited) << created["participants"].dump();
}

TEST_F(CalendarTest, AReminderTenMinutesOverdueShowsAtOnceInThePageAndOnTheDesktop) {
  const json alert = {{"a1",
                       {{"@type", "Alert"},
                        {"trigger", {{"@type", "OffsetTrigger"}, {"offset", "-PT15M"}, {"relativeTo", "start"}}},
                        {"action", "display"}}}};
  // The alert fires 15 minutes before the start. "Kaffeepause" starts in about 5 minutes, so its
  // reminder is 10 minutes late but the event is still ahead. "Zu spät" began a minute ago, so its
  // reminder must not appear.
  seed(
      json::array({event("kaffee", "Kaffeepause", utc_in_minutes(5), "PT30M", {{"timeZone", "UTC"}, {"alerts", alert}}),
                   event("alt", "Zu spät", utc_in_minutes(-1), "PT30M", {{"timeZone", "UTC"}, {"alerts", alert}})}));
  // Set before the page is loaded again, so that it is in place when the page looks for due
  // reminders.
  driver_->execute("localStorage.setItem('vek_notify', '1')");
  driver_->navigate("quelmar://localhost/mail");
  ASSERT_TRUE(gui_test::wait_for_element(*driver_, "[data-qm-reminder]", 20000));
  EXPECT_NE(gui_test::text_of(*driver_, "[data-qm-reminder]").find("Kaffeepause"), std::string::npos);
  // Exactly one card: the event that has already begun gets none.
  EXPECT_EQ(driver_->execute("return document.querySelectorAll('[data-qm-reminder]').length"), 1);
  // The card hides none of the rail's controls (the account and settings buttons sit at its foot).
  const json covered = driver_->execute(
      "const card = document.querySelector('[data-qm-reminders]').getBoundingClientRect(); "
      "return [...document.querySelectorAll('[data-qm-rail] button, [data-qm-rail] a')].filter((b) => { "
      "const r = b.getBoundingClientRect(); "
      "return r.width > 0 && r.left < card.right && r.right > card.left && r.top < card.bottom && r.bottom > card.top; "
      "}).map((b) => b.getAttribute('aria-label') || b.textContent)");
  // The list names each visible control whose rectangle overlaps the card's, so a failure tells
  // which one is covered. Rectangles that only touch at an edge do not count as overlapping.
  EXPECT_EQ(covered, json::array()) << covered.dump();

  const json calls = bus_test::wait_for_notifications();
  ASSERT_FALSE(calls.empty());
  // A test for the prefix only, since what follows the comma is not fixed by the test.
  EXPECT_EQ(calls[0]["summary"].get<std::string>().rfind("Erinnerung: Kaffeepause, ", 0), 0u) << calls.dump();
}

}  // namespace

// On a phone the calendar around today and the contacts are fetched a moment
// after the mail view first loaded, so switching to them shows data at once; a
// desktop window leaves that to the views themselves.
TEST_F(CalendarTest, OnAPhoneTheCalendarAndTheContactsAreFetchedSoonAfterTheMailViewLoaded) {
  // Looks only at calls logged from index `from` on and reports the two fetches separately, so a
  // failure shows which one is missing.
  const auto fetched = [&](std::size_t from) {
    bool calendar = false;
    bool contacts = false;
    for (const json& call : gui_test::jmap_calls_since(*server_, from)) {
      calendar = calendar || call[0] == "Calendar/get";
      contacts = contacts || call[0] == "ContactCard/query";
    }
    return std::pair{calendar, contacts};
  };

  std::size_t from = server_->log().size();
  driver_->navigate("quelmar://localhost/mail");
  ASSERT_TRUE(gui_test::wait_for_element(*driver_, "[data-qm-app-shell]", 20000));
  // A desktop window must not fetch ahead, so the test waits a fixed time in which the early fetch
  // would have shown up.
  std::this_thread::sleep_for(std::chrono::milliseconds(3500));
  EXPECT_EQ(fetched(from), std::pair(false, false));

  driver_->set_window_size(480, 900);
  // The mark is taken anew after the resize, so that only calls of the page loaded at phone width
  // count.
  from = server_->log().size();
  driver_->navigate("quelmar://localhost/mail");
  const bool both =
      gui_test::poll_until([&] { return fetched(from) == std::pair(true, true); }, std::chrono::seconds(20));
  // The result is kept first and the wide size restored before it is judged, so later tests find
  // the window as they expect it.
  driver_->set_window_size(1400, 900);
  EXPECT_TRUE(both) << "calendar, contacts: " << fetched(from).first << ", " << fetched(from).second;
}

TEST_F(CalendarTest, OnAPhoneTheMonthAndTheWeekStripFollowSwipesAndTheAgendaKeepsTheCursorAtItsFirstDay) {
  json events = json::array();
  for (int i = 0; i < 5; ++i)
    events.push_back(event("p" + std::to_string(i), "Termin " + std::to_string(i + 1),
                           "2025-03-12T" + std::string(i + 8 < 10 ? "0" : "") + std::to_string(i + 8) + ":00:00",
                           "PT30M"));
  seed(events);
  // Restores the wide window when the test is left by any path, including the early return of a
  // failed ASSERT.
  struct WideAgain {
    gui_test::WebDriver& driver;
    ~WideAgain() { driver.set_window_size(1400, 900); }
  } wide_again{*driver_};
  driver_->set_window_size(420, 800);
  driver_->execute("localStorage.setItem('vek_cal_view_phone', 'month')");
  driver_->navigate("quelmar://localhost/calendar?datum=2025-03-12");
  // The element with `data-qm-cal-lines` carries the measured number of lines per cell, which the
  // checks below depend on.
  ASSERT_TRUE(
      driver_->wait_for("return !!document.querySelector('[data-qm-cal-view=\"month\"] [data-qm-cal-lines]') && "
                        "!document.querySelector('[data-qm-cal-loading]')",
                        20000))
      << gui_test::text_of(*driver_, "#root").substr(0, 300);
  // Another year: the short month and the year; the views behind a menu, a floating button for new events.
  EXPECT_EQ(gui_test::text_of(*driver_, "[data-qm-cal-title]"), "März 2025");
  EXPECT_EQ(gui_test::text_of(*driver_, "[data-qm-cal-view-menu]"), "Monat");
  EXPECT_FALSE(gui_test::present(*driver_, "[data-qm-cal-choose]"));
  EXPECT_TRUE(gui_test::present(*driver_, "[data-qm-cal-new-float]"));
  // The cell shows as many pills as its lines fit (or three dots) and the rest as "+n".
  const std::string cell = "[data-qm-cal-cell='2025-03-12']";
  ASSERT_TRUE(gui_test::wait_for_element(*driver_, cell + " [data-qm-cal-more]"));
  const int lines = std::stoi(
      driver_->execute("return document.querySelector('[data-qm-cal-lines]').dataset.qmCalLines").get<std::string>());
  const int shown = lines >= 2 ? std::min(lines, 5) : 3;
  EXPECT_EQ(driver_->execute("return document.querySelectorAll(arguments[0]).length",
                             json::array({cell + (lines >= 2 ? " [data-qm-cal-pill]" : " [data-qm-cal-dots] > span")})),
            shown)
      << lines;
  EXPECT_EQ(gui_test::text_of(*driver_, cell + " [data-qm-cal-more]"), "+" + std::to_string(5 - shown));
  // The list under the month shows the chosen day in full, however few of its events fit into the
  // cell.
  EXPECT_EQ(driver_->execute("return document.querySelectorAll('[data-qm-cal-chosen] [data-qm-cal-event]').length"), 5);

  // A touch moving from (x, y) by (dx, dy) in steps, on the element under `selector`.
  const auto swipe = [&](const std::string& selector, int dx, int dy) {
    // Plays a finger through plain events that carry hand-made touch lists. The path starts at the
    // element's middle and takes four equal steps: a dy of -80 gives moves at -20, -40, -60 and
    // -80. At touchend `touches` is empty and only `changedTouches` holds the last point.
    driver_->execute(R"JS(
      const el = document.querySelector(arguments[0]);
      const r = el.getBoundingClientRect();
      const x = r.left + r.width / 2, y = r.top + r.height / 2;
      const touch = (type, tx, ty) => {
        const e = new Event(type, {bubbles: true, cancelable: true});
        const list = [{identifier: 1, clientX: tx, clientY: ty, pageX: tx, pageY: ty, screenX: tx, screenY: ty, target: el}];
        Object.defineProperty(e, 'touches', {value: type === 'touchend' ? [] : list});
        Object.defineProperty(e, 'changedTouches', {value: list});
        Object.defineProperty(e, 'targetTouches', {value: type === 'touchend' ? [] : list});
        el.dispatchEvent(e);
      };
      touch('touchstart', x, y);
      for (let i = 1; i <= 4; i++) touch('touchmove', x + arguments[1] * i / 4, y + arguments[2] * i / 4);
      touch('touchend', x + arguments[1], y + arguments[2]);
    )JS",
                     json::array({selector, dx, dy}));
  };
  // 40 px up is too short; 80 px up moves to the 1st of April, 80 px down back to the 1st of March.
  swipe("[data-qm-cal-month]", 0, -40);
  EXPECT_EQ(gui_test::text_of(*driver_, "[data-qm-cal-title]"), "März 2025");
  swipe("[data-qm-cal-month]", 0, -80);
  ASSERT_TRUE(driver_->wait_for("return document.querySelector('[data-qm-cal-title]').textContent === 'Apr. 2025'"))
      << gui_test::text_of(*driver_, "[data-qm-cal-title]");
  EXPECT_TRUE(gui_test::wait_for_element(*driver_, "[data-qm-cal-chosen] [data-qm-cal-listday='2025-04-01']"));
  swipe("[data-qm-cal-month]", 0, 80);
  ASSERT_TRUE(driver_->wait_for("return document.querySelector('[data-qm-cal-title]').textContent === 'März 2025'"));
  // Paging sets the cursor to the first of the month and does not return to the 12th. The agenda
  // below relies on this 1 March.
  EXPECT_TRUE(gui_test::wait_for_element(*driver_, "[data-qm-cal-chosen] [data-qm-cal-listday='2025-03-01']"));

  // The side sheet switches a calendar off and on.
  ASSERT_TRUE(gui_test::click(*driver_, "[data-qm-cal-sheet-open]"));
  ASSERT_TRUE(gui_test::wait_for_element(*driver_, "[data-qm-cal-sheet] [data-qm-cal-switch='cal1']"));
  ASSERT_TRUE(gui_test::click(*driver_, "[data-qm-cal-sheet] [data-qm-cal-switch='cal1']"));
  // Matches any form in which the cell can show events: pills, dots or the "+n". It ends without a
  // semicolon so that a comparison can be appended.
  const std::string march_cell_events =
      "return document.querySelector(\"[data-qm-cal-cell='2025-03-12'] [data-qm-cal-more], "
      "[data-qm-cal-cell='2025-03-12'] [data-qm-cal-pill], [data-qm-cal-cell='2025-03-12'] [data-qm-cal-dots]\")";
  EXPECT_TRUE(driver_->wait_for(march_cell_events + " === null"));
  // Switched on again because the agenda steps below need the events.
  ASSERT_TRUE(gui_test::click(*driver_, "[data-qm-cal-sheet] [data-qm-cal-switch='cal1']"));
  EXPECT_TRUE(driver_->wait_for(march_cell_events + " !== null"));
  ASSERT_TRUE(gui_test::click(*driver_, "[data-qm-cal-sheet] button[aria-label='Schließen']"));
  // The sheet has to be gone before the view menu behind it is used.
  ASSERT_TRUE(driver_->wait_for("return !document.querySelector('[data-qm-cal-sheet]')"));

  // The agenda, chosen in the menu and stored, opens scrolled to the cursor's day.
  ASSERT_TRUE(gui_test::open_menu(*driver_, "[data-qm-cal-view-menu]"));
  ASSERT_TRUE(gui_test::wait_for_element(*driver_, "[data-qm-cal-choose='agenda']"));
  ASSERT_TRUE(gui_test::click(*driver_, "[data-qm-cal-choose='agenda']"));
  ASSERT_TRUE(
      gui_test::wait_for_element(*driver_, "[data-qm-cal-view='agenda'] [data-qm-cal-listday='2025-03-01']", 20000));
  // The choice goes to the phone's own key, so the view stored for the wide layout is untouched.
  EXPECT_EQ(driver_->execute("return localStorage.getItem('vek_cal_view_phone')"), "agenda");
  // Finds the first day whose lower edge lies below the scroll position, that is, the topmost day
  // at least partly in sight.
  const std::string first_visible =
      "const list = document.querySelector('[data-qm-cal-list]');"
      " const first = [...list.querySelectorAll('[data-qm-cal-listday]')].find((s) => s.offsetTop + s.offsetHeight > "
      "list.scrollTop);"
      " return first.dataset.qmCalListday";
  EXPECT_TRUE(driver_->wait_for(first_visible + " === '2025-03-01'")) << driver_->execute(first_visible).dump();
  EXPECT_TRUE(gui_test::present(*driver_, "[data-qm-cal-strip-day='2025-03-01'][aria-current]"));

  // Scrolled to the 12th, that day becomes the cursor: the strip shows its week.
  driver_->execute(
      "const list = document.querySelector('[data-qm-cal-list]');"
      " list.scrollTop = list.querySelector(\"[data-qm-cal-listday='2025-03-12']\").offsetTop;"
      " list.dispatchEvent(new Event('scroll'));");
  // The scroll event is dispatched by hand above, so the page's handler runs after the position
  // was set by script.
  EXPECT_TRUE(gui_test::wait_for_element(*driver_, "[data-qm-cal-strip-day='2025-03-12'][aria-current]"));

  // A sideways swipe on the strip: 30 px does nothing, 60 px to the left moves a week on.
  swipe("[data-qm-cal-strip]", -30, 0);
  EXPECT_TRUE(gui_test::present(*driver_, "[data-qm-cal-strip-day='2025-03-12'][aria-current]"));
  swipe("[data-qm-cal-strip]", -60, 0);
  // One week on from the 12th is the 19th: the cursor keeps its weekday.
  EXPECT_TRUE(gui_test::wait_for_element(*driver_, "[data-qm-cal-strip-day='2025-03-19'][aria-current]"));
  // A swipe to the right goes back a week, and a drift of 4 px downwards does not stop it from
  // counting as sideways.
  swipe("[data-qm-cal-strip]", 60, 4);
  EXPECT_TRUE(gui_test::wait_for_element(*driver_, "[data-qm-cal-strip-day='2025-03-12'][aria-current]"));
}

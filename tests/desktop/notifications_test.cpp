#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <mutex>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "bus_peer.hpp"
#include "desktop/notifications.hpp"
#include "platform/app.hpp"
#include "tests/support/recording_shell.hpp"

namespace {

using bus_test::wait_until;
using nlohmann::json;
using test_support::RecordingShell;

constexpr const char* service = "org.freedesktop.Notifications";

// What the notice threads reported: (id, action) in arrival order.
struct Answers {
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> list;
  auto snapshot() {
    std::lock_guard lock(mutex);
    return list;
  }
};

class NotificationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<bus_test::Peer>(
        std::vector<std::string>{bus_test::system_python, QUELMAR_SOURCE_DIR "/tests/desktop/notification_server.py"},
        service);
    ASSERT_TRUE(server_->ready()) << "notification server did not start";
    on_action_ =
        std::make_shared<const desktop::NotificationAction>([this](const std::string& id, const std::string& action) {
          std::lock_guard lock(answers_.mutex);
          answers_.list.emplace_back(id, action);
        });
  }

  static json calls() { return bus_test::notification_calls(); }

  // Waits for the n-th Notify call and gives its notification id.
  std::uint32_t shown(std::size_t n) {
    const json recorded = bus_test::wait_for_notifications(n, std::chrono::seconds(10));
    EXPECT_GE(recorded.size(), n);
    return recorded.size() >= n ? recorded[n - 1]["id"].get<std::uint32_t>() : 0;
  }

  void control(const char* method, GVariant* arguments) {
    GVariant* reply = g_dbus_connection_call_sync(bus_test::session_bus(), service, "/test", "com.quelmar.Test", method,
                                                  arguments, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    ASSERT_NE(reply, nullptr);
    g_variant_unref(reply);
  }
  void invoke(std::uint32_t id, const char* key) { control("Invoke", g_variant_new("(us)", id, key)); }
  void close(std::uint32_t id, std::uint32_t reason) { control("Close", g_variant_new("(uu)", id, reason)); }

  // Runs one notice on a thread of the test; the future ends with it.
  std::future<void> start(api::Notice notice) {
    return std::async(std::launch::async, [notice = std::move(notice), on_action = on_action_] {
      desktop::run_notice(notice, *on_action);
    });
  }

  std::unique_ptr<bus_test::Peer> server_;
  std::shared_ptr<const desktop::NotificationAction> on_action_;
  Answers answers_;
};

TEST_F(NotificationTest, SendsTheNoticeAsTheDesktopExpectsIt) {
  struct Case {
    api::Notice notice;
    json actions;
  };
  const Case cases[] = {
      {{"n1", "Neue Mail", "", false, "Antworten", "Archivieren"}, json::array({"default", "open"})},
      {{"n2", "Von Anna", "Treffen morgen?", true, "Antworten", "Archivieren"},
       json::array({"default", "open", "reply", "Antworten", "archive", "Archivieren"})},
      {{"n3", "Ü \"\\ <b>", "Zeile 1\nZeile 2", true, "", ""},
       json::array({"default", "open", "reply", "", "archive", ""})},
  };
  std::size_t n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.notice.id);
    auto done = start(c.notice);
    const std::uint32_t id = shown(++n);
    const json call = calls()[n - 1];
    EXPECT_EQ(call["app_name"], "Quelmar Mail");
    EXPECT_EQ(call["replaces_id"], 0);
    EXPECT_EQ(call["app_icon"], "");
    EXPECT_EQ(call["summary"], c.notice.title);
    EXPECT_EQ(call["body"], c.notice.body);
    EXPECT_EQ(call["actions"], c.actions);
    EXPECT_EQ(call["hints"], json::object());
    EXPECT_EQ(call["expire_timeout"], -1);
    close(id, 2);
    ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  }
  EXPECT_TRUE(answers_.snapshot().empty());
}

TEST_F(NotificationTest, AnswersBecomeActionsAndClosingIsNone) {
  struct Case {
    const char* key;  // nullptr: closed
    std::uint32_t close_reason;
    std::optional<std::string> action;
  };
  const Case cases[] = {
      {"default", 0, "open"},       {"reply", 0, "reply"},         {"archive", 0, "archive"},
      {"Archive", 0, std::nullopt}, {"loeschen", 0, std::nullopt}, {nullptr, 1, std::nullopt},
      {nullptr, 2, std::nullopt},   {nullptr, 3, std::nullopt},    {nullptr, 4, std::nullopt},
  };
  std::size_t n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key != nullptr ? c.key : "closed");
    answers_.list.clear();
    const std::string notice_id = "id-" + std::to_string(n);
    auto done = start({notice_id, "T", "B", true, "R", "A"});
    const std::uint32_t id = shown(++n);
    if (c.key != nullptr) {
      invoke(id, c.key);
    } else {
      close(id, c.close_reason);
    }
    ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    const auto got = answers_.snapshot();
    if (c.action) {
      ASSERT_EQ(got.size(), 1u);
      EXPECT_EQ(got[0], std::make_pair(notice_id, *c.action));
    } else {
      EXPECT_TRUE(got.empty());
    }
  }
}

TEST_F(NotificationTest, EachNoticeWaitsForItsOwnAnswerOnly) {
  auto first = start({"erste", "1", "", false, "", ""});
  const std::uint32_t first_id = shown(1);
  auto second = start({"zweite", "2", "", true, "R", "A"});
  const std::uint32_t second_id = shown(2);

  // A signal from another client of the bus is not the service's answer.
  GError* error = nullptr;
  ASSERT_TRUE(g_dbus_connection_emit_signal(bus_test::session_bus(), nullptr, "/org/freedesktop/Notifications", service,
                                            "ActionInvoked", g_variant_new("(us)", second_id, "reply"), &error));
  invoke(second_id + 100, "default");  // another notification's answer
  invoke(second_id, "archive");
  ASSERT_EQ(second.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(answers_.snapshot(), (std::vector<std::pair<std::string, std::string>>{{"zweite", "archive"}}));
  EXPECT_EQ(first.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);

  invoke(first_id, "default");
  ASSERT_EQ(first.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(answers_.snapshot(),
            (std::vector<std::pair<std::string, std::string>>{{"zweite", "archive"}, {"erste", "open"}}));
}

TEST_F(NotificationTest, DetachedNoticeReturnsAtOnceAndAnswersLater) {
  desktop::show_notice({"los", "T", "", false, "", ""}, on_action_);
  const std::uint32_t id = shown(1);
  invoke(id, "default");
  EXPECT_TRUE(wait_until([&] { return !answers_.snapshot().empty(); }));
  EXPECT_EQ(answers_.snapshot(), (std::vector<std::pair<std::string, std::string>>{{"los", "open"}}));
}

TEST_F(NotificationTest, WithoutAServiceNothingHappens) {
  server_->stop();
  auto done = start({"n", "T", "", false, "", ""});
  ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  desktop::show_notice({"n", "T", "", false, "", ""}, on_action_);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(answers_.snapshot().empty());
}

TEST_F(NotificationTest, ActionsReachThePageAsEvents) {
  char pattern[] = "/tmp/quelmar-notify-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  auto store = offline::open_store(std::string(pattern) + "/offline.db", std::nullopt);
  ASSERT_TRUE(store.ok());
  auto state =
      std::make_shared<api::State>(policy::Policy{},
                                   std::make_shared<gate::Gate>(std::nullopt, server::default_server(), nullptr,
                                                                gate::CookieJar{}, gate::RestingSessions{}, false),
                                   store.value(), false);
  auto counting = std::make_shared<RecordingShell>();
  api::install_shell(*state, counting);

  auto action = std::make_shared<const desktop::NotificationAction>(
      desktop::notification_action(platform::App::instance(), state));
  std::size_t n = 0;
  for (const char* key : {"archive", "reply", "default"}) {
    auto done = std::async(std::launch::async, [action, key] {
      desktop::run_notice({std::string("m-") + key, "T", "", true, "R", "A"}, *action);
    });
    invoke(shown(++n), key);
    ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  }
  std::vector<std::string> events;
  for (const auto& event : api::take_events(*state)) events.push_back(event.dump());
  EXPECT_EQ(events, (std::vector<std::string>{R"({"action":"archive","id":"m-archive","kind":"notification"})",
                                              R"({"action":"reply","id":"m-reply","kind":"notification"})",
                                              R"({"action":"open","id":"m-default","kind":"notification"})"}));
  EXPECT_EQ(counting->signals.load(), 3);
  state.reset();
  std::filesystem::remove_all(pattern);
}

}  // namespace

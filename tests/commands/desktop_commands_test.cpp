/*
 * Checks the desktop commands by what they answer and by what they leave behind in the shell, the
 * state and the settings store. The command tests post a body and compare the reply, often as
 * exact text, which is why the expected objects list their keys in ascending order. Tables that
 * look at the shell's record clear it before each case, so that a count or an empty list speaks
 * for that case alone.
 */
#include "util/version.hpp"
#include "command_fixture.hpp"

#include <sqlite3.h>

#include "commands/link.hpp"
#include "offline/connection.hpp"
#include "offline/sqlite.hpp"
#include "util/json.hpp"
#include "vault/vault.hpp"

namespace commands_test {
namespace {

using nlohmann::json;

constexpr std::string_view ok = R"({"ok":true})";

// A body that is not JSON fails the test but yields null instead of reading an empty optional, so
// the caller runs on and its own comparisons report too.
json parsed(const Reply& reply) {
  auto value = util::read_json(reply.body);
  EXPECT_TRUE(value.has_value()) << reply.body;
  return value.value_or(json());
}

// Writes a row straight into the outbox table. Summary and body go through vault::seal first,
// while account, time and error are stored as given; without an error the column holds null.
void add_outbox_row(api::State& state, std::string_view account, std::string_view summary, std::int64_t created,
                    std::optional<std::string_view> error) {
  const std::vector<std::uint8_t> plain(summary.begin(), summary.end());
  const auto sealed = vault::seal(plain);
  const std::vector<std::uint8_t> body{'{', '}'};
  const auto sealed_body = vault::seal(body);
  offline::locked_connection(*state.store).with([&](offline::Connection& connection) {
    // ASSERT_TRUE leaves only this lambda, so after a failed insert the calling test still goes
    // on.
    ASSERT_TRUE(offline::execute(
        connection, "insert into outbox(path, body, summary, created, error, account) values(?1,?2,?3,?4,?5,?6)",
        {std::string_view("/api/jmap"), std::span<const std::uint8_t>(sealed_body),
         std::span<const std::uint8_t>(sealed), created, error ? offline::Value(*error) : offline::Value(nullptr),
         account}));
  });
}

// The request body plays no part here. Each row of the current account is shown with its summary
// unpacked into subject, addresses and the sending flag.
TEST_F(CommandTest, StatusListsTheCurrentAccountsOutbox) {
  EXPECT_EQ(post("status", "kein json").body, R"({"online":true,"outbox":[],"platform":"linux","version":")" +
                                                  std::string(util::program_version) + R"("})");

  state_->store->current_account.write([](std::string& account) { account = "0123456789abcdef"; });
  add_outbox_row(*state_, "0123456789abcdef",
                 R"({"subject":"Hallo","to":["a@example.org","b@example.org"],"sending":true})", 1700000000,
                 std::nullopt);
  // This row takes id 2 but belongs to another account, so the reply below goes from id 1 to id 3.
  add_outbox_row(*state_, "fedcba9876543210", R"({"subject":"Fremd","to":[],"sending":true})", 1700000001,
                 std::nullopt);
  // A summary that is not JSON does not hide its row: id, time and error stay, with an empty
  // subject, no addresses and sending false.
  add_outbox_row(*state_, "0123456789abcdef", "kein json", 1700000002, "Status 500");
  // Wrongly typed members fall back one by one: 7 gives an empty subject, the 3 drops out of the
  // address list, and the text "ja" does not count as true.
  add_outbox_row(*state_, "0123456789abcdef", R"({"subject":7,"to":["x@example.org",3],"sending":"ja"})", 1700000003,
                 std::nullopt);
  state_->online = false;

  EXPECT_EQ(
      post("status").body,
      R"({"online":false,"outbox":[)"
      R"({"created":1700000000,"error":null,"id":1,"sending":true,"subject":"Hallo","to":["a@example.org","b@example.org"]},)"
      R"({"created":1700000002,"error":"Status 500","id":3,"sending":false,"subject":"","to":[]},)"
      R"({"created":1700000003,"error":null,"id":4,"sending":false,"subject":"","to":["x@example.org"]}],)"
      R"("platform":"linux","version":")" +
          std::string(util::program_version) + R"("})");
}

// A reply takes the events out of the queue, so an event is handed over once and the next request
// answers an empty list until something new is pushed.
TEST_F(CommandTest, EventsDrainTheQueueOldestFirst) {
  EXPECT_EQ(post("events").body, "[]");
  api::push_event(*state_, {{"kind", "compose"}, {"to", json::array()}});
  api::push_event(*state_, {{"kind", "notification"}, {"id", "n1"}, {"action", "open"}});
  EXPECT_EQ(post("events", "[1]").body,
            R"([{"kind":"compose","to":[]},{"action":"open","id":"n1","kind":"notification"}])");
  EXPECT_EQ(post("events").body, "[]");
  api::push_event(*state_, {{"kind", "changed"}});
  EXPECT_EQ(post("events").body, R"([{"kind":"changed"}])");
}

// A notice comes either as an object or as an array in the order id, title, body, actions, reply
// label, archive label. Id and title must be present but may be empty; the rest default to empty
// or false. An array therefore needs two to six elements: ["n4","T"] passes, one or seven are
// refused. Unknown members are skipped, yet a repeated name is refused even when it is unknown.
// Types are not converted, so 1 or "true" is no boolean, and anything but whitespace after the
// value is refused.
TEST_F(CommandTest, NotifyReadsTheNoticeStrictly) {
  struct Case {
    std::string_view body;
    std::optional<api::Notice> shown;  // none: 400
  };
  const Case cases[] = {
      {R"({"id":"n1","title":"Neue Mail"})", api::Notice{"n1", "Neue Mail", "", false, "", ""}},
      {R"( {"title":"T","id":"n2","body":"B","actions":true,"reply_label":"Antworten","archive_label":"Archivieren","extra":[1,{"x":null}]} )",
       api::Notice{"n2", "T", "B", true, "Antworten", "Archivieren"}},
      {R"(["n3","T","B",true,"Antworten","Archivieren"])",
       api::Notice{"n3", "T", "B", true, "Antworten", "Archivieren"}},
      {R"(["n4","T"])", api::Notice{"n4", "T", "", false, "", ""}},
      {R"(["n5","T","B"])", api::Notice{"n5", "T", "B", false, "", ""}},
      {R"({"id":"","title":""})", api::Notice{"", "", "", false, "", ""}},
      {R"({"id":"n1"})", std::nullopt},
      {R"({"title":"T"})", std::nullopt},
      {R"(["n1"])", std::nullopt},
      {R"([])", std::nullopt},
      {R"(["n1","T","B",true,"R","A","zuviel"])", std::nullopt},
      {R"({"id":"n1","title":"T","id":"n2"})", std::nullopt},
      {R"({"id":"n1","title":"T","extra":1,"extra":2})", std::nullopt},
      {R"({"id":1,"title":"T"})", std::nullopt},
      {R"({"id":"n1","title":"T","actions":"true"})", std::nullopt},
      {R"({"id":"n1","title":"T","actions":1})", std::nullopt},
      {R"({"id":"n1","title":"T","body":null})", std::nullopt},
      {R"(["n1","T","B","true"])", std::nullopt},
      {R"({"id":"n1","title":"T"} x)", std::nullopt},
      {R"({"id":"n1","title":"T"}{})", std::nullopt},
      {R"("n1")", std::nullopt},
      {"null", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    shell_->notices.clear();
    const Reply reply = post("notify", c.body);
    if (!c.shown) {
      EXPECT_EQ(reply.status, 400);
      EXPECT_EQ(reply.body, R"({"error":"bad_request"})");
      EXPECT_TRUE(shell_->notices.empty());
      continue;
    }
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, ok);
    // Ends the test here when nothing was recorded, since the next line reads the first element.
    ASSERT_EQ(shell_->notices.size(), 1u);
    const api::Notice& n = shell_->notices[0];
    EXPECT_EQ(n.id, c.shown->id);
    EXPECT_EQ(n.title, c.shown->title);
    EXPECT_EQ(n.body, c.shown->body);
    EXPECT_EQ(n.actions, c.shown->actions);
    EXPECT_EQ(n.reply_label, c.shown->reply_label);
    EXPECT_EQ(n.archive_label, c.shown->archive_label);
  }
}

// The limit is 128 bytes of body, counted with whitespace. The code is compared by exact case, and
// the array form that notify accepts is refused here.
TEST_F(CommandTest, NoteKnowsOneCodeAndRefusesLongBodies) {
  const std::string known = R"({"code":"html-check-worker-unavailable"})";
  std::string padded = known;
  // Spaces before the closing brace keep the text valid JSON: 40 bytes plus 88 spaces make 128, so
  // the accepted and the refused long body differ only in length.
  padded.insert(padded.size() - 1, std::string(128 - known.size(), ' '));
  ASSERT_EQ(padded.size(), 128u);
  const std::pair<std::string, int> cases[] = {
      {known, 200},
      {padded, 200},
      {padded.substr(0, 127) + " }", 400},  // 129 bytes
      {R"({"code":"HTML-check-worker-unavailable"})", 400},
      {R"({"code":"sonstwas"})", 400},
      {R"({"code":1})", 400},
      {R"({})", 400},
      {R"(["html-check-worker-unavailable"])", 400},
  };
  for (const auto& [body, status] : cases) {
    SCOPED_TRACE(body);
    const Reply reply = post("note", body);
    EXPECT_EQ(reply.status, status);
    // Length, type and code errors share one answer, so the caller can't tell them apart.
    EXPECT_EQ(reply.body, status == 200 ? ok : R"({"error":"unknown"})");
  }
}

// An integer keeps only its low 32 bits: 4294967297 is 2^32 + 1 and gives 1, and 2^64 - 1 gives
// 4294967295. One more no longer fits 64 bits, is read as a floating-point number and so gives 0,
// as 7.0 does. Bad input still reaches the shell, as a badge of 0.
TEST_F(CommandTest, BadgeTakesNonNegativeIntegersElseZero) {
  const std::pair<std::string_view, std::uint32_t> cases[] = {
      {R"({"count":5})", 5},
      {R"({"count":0})", 0},
      {R"({"count":-3})", 0},
      {R"({"count":2.5})", 0},
      {R"({"count":7.0})", 0},
      {R"({"count":"5"})", 0},
      {R"({"count":4294967297})", 1},
      {R"({"count":18446744073709551615})", 4294967295u},
      {R"({"count":18446744073709551616})", 0},
      {R"({})", 0},
      {"kaputt", 0},
  };
  for (const auto& [body, count] : cases) {
    SCOPED_TRACE(body);
    shell_->badges.clear();
    const Reply reply = post("badge", body);
    EXPECT_EQ(reply.body, ok);
    EXPECT_EQ(shell_->badges, std::vector<std::uint32_t>{count});
  }
}

// The reply carries all five values whatever was sent. A member that is missing or of the wrong
// type changes nothing, and one that equals the present value is not passed to the shell.
TEST_F(CommandTest, SettingsChangeWhatIsGivenThenReadBack) {
  EXPECT_EQ(post("settings", "{}").body,
            R"({"autostart":false,"background":false,"channel":"stabil","defaultMail":false,"updatesOff":false})");
  EXPECT_EQ(shell_->autostart_changes, 0);
  // An absent member is not written as false either: the store still has no entry, and the false
  // in the reply is the default.
  EXPECT_FALSE(offline::get_setting(*state_->store, "background").has_value());

  EXPECT_EQ(post("settings", R"({"defaultMail":false,"autostart":"ja","background":1})").body,
            R"({"autostart":false,"background":false,"channel":"stabil","defaultMail":false,"updatesOff":false})");
  EXPECT_EQ(shell_->default_mail_changes, 0);
  EXPECT_EQ(shell_->autostart_changes, 0);

  EXPECT_EQ(post("settings", R"({"autostart":true,"background":true,"defaultMail":true,"channel":"vorab"})").body,
            R"({"autostart":true,"background":true,"channel":"vorab","defaultMail":true,"updatesOff":false})");
  // The background choice lives twice, as a flag in the running state and as "1" or "0" in the
  // store, and both must follow a change.
  EXPECT_TRUE(state_->background.load());
  EXPECT_EQ(offline::get_setting(*state_->store, "background"), "1");
  EXPECT_EQ(offline::get_setting(*state_->store, "channel"), "vorab");

  // Channel names are compared by exact case, and a text other than the known ones is stored as
  // "stabil": "Vorab" moves the channel back.
  EXPECT_EQ(post("settings", R"({"background":false,"channel":"Vorab","autostart":false})").body,
            R"({"autostart":false,"background":false,"channel":"stabil","defaultMail":true,"updatesOff":false})");
  EXPECT_EQ(offline::get_setting(*state_->store, "background"), "0");
  EXPECT_EQ(offline::get_setting(*state_->store, "channel"), "stabil");
  // One change in the whole test: the early false matched the present value, and the last body did
  // not name defaultMail.
  EXPECT_EQ(shell_->default_mail_changes, 1);
}

// A policy channel wins over the one just posted and is matched without regard to case: "EARLY"
// shows "vorab" although "stabil" was sent. An unknown name such as "beta" counts as no policy, so
// the stored channel shows.
TEST_F(CommandTest, SettingsReportThePolicysChannelAndUpdates) {
  const std::tuple<std::optional<std::string>, std::string_view, std::string_view> cases[] = {
      {"Stable", "vorab", "stabil"},
      {"EARLY", "stabil", "vorab"},
      {"beta", "vorab", "vorab"},
      {std::nullopt, "vorab", "vorab"},
  };
  for (const auto& [policy_channel, stored, shown] : cases) {
    SCOPED_TRACE(policy_channel.value_or("-"));
    policy::Policy policy;
    policy.update_channel = policy_channel;
    policy.disable_updates = true;
    // The database is kept from case to case, so each case posts its own channel instead of
    // relying on an empty store.
    make_state(policy);
    const Reply reply = post("settings", R"({"channel":")" + std::string(stored) + R"("})");
    EXPECT_EQ(parsed(reply)["channel"], shown);
    EXPECT_EQ(parsed(reply)["updatesOff"], true);
  }
}

// The shell gets the parsed address, not the text sent: the scheme comes out in lower case and a
// bare host gains a slash, while query and fragment stay. A missing host, a space in the host or a
// line break refuses the whole link.
TEST_F(CommandTest, OpenLinkSendsOnlyWebLinks) {
  // The javascript case needs the j delimiter because its text contains a parenthesis followed by
  // a quote, which would end a plain raw string.
  const std::pair<std::string_view, std::optional<std::string_view>> cases[] = {
      {R"({"url":"https://example.org"})", "https://example.org/"},
      {R"({"url":"http://example.org/a?b=c#d"})", "http://example.org/a?b=c#d"},
      {R"({"url":"HTTPS://example.org/x"})", "https://example.org/x"},
      {R"({"url":"mailto:a@example.org"})", std::nullopt},
      {R"j({"url":"javascript:alert(1)"})j", std::nullopt},
      {R"({"url":"file:///etc/passwd"})", std::nullopt},
      {R"({"url":"example.org"})", std::nullopt},
      {R"({"url":"https://"})", std::nullopt},
      {R"({"url":"https://exa mple.org/"})", std::nullopt},
      {R"({"url":"https://example.org/\n"})", std::nullopt},
      {R"({"url":""})", std::nullopt},
      {R"({"url":5})", std::nullopt},
      {R"({})", std::nullopt},
      // Paths are opened on the server; the gateway knows none yet.
      {R"({"url":"/hilfe"})", std::nullopt},
  };
  for (const auto& [body, opened] : cases) {
    SCOPED_TRACE(body);
    shell_->opened.clear();
    const Reply reply = post("open-link", body);
    if (!opened) {
      EXPECT_EQ(reply.status, 400);
      EXPECT_EQ(reply.body, R"({"error":"bad_request"})");
      EXPECT_TRUE(shell_->opened.empty());
      continue;
    }
    EXPECT_EQ(reply.body, ok);
    EXPECT_EQ(shell_->opened, std::vector<std::string>{std::string(*opened)});
  }
}

// The server address ends in a slash and the path begins with one, yet the result has just one
// between them. A full address ignores the server, and a path without a server gives no link.
TEST(WebLink, PathsResolveOnTheServer) {
  const std::optional<std::string> server = "https://mail.example.org:8443/";
  EXPECT_EQ(commands::web_link("/hilfe/faq?x=1", server), "https://mail.example.org:8443/hilfe/faq?x=1");
  EXPECT_EQ(commands::web_link("/", server), "https://mail.example.org:8443/");
  EXPECT_EQ(commands::web_link("/hilfe", std::nullopt), std::nullopt);
  EXPECT_EQ(commands::web_link("https://other.example/", server), "https://other.example/");
}

TEST_F(CommandTest, RevokedSeenClearsTheFlagAndTheHost) {
  state_->device_revoked = true;
  state_->revoked_host.with([](std::optional<std::string>& host) { host = "mail.example.org"; });
  // No session cookies are held, so no further sign-in follows.
  EXPECT_EQ(post("revoked-seen").body, R"({"next":false,"ok":true})");
  EXPECT_FALSE(state_->device_revoked.load());
  EXPECT_FALSE(state_->revoked_host.with([](std::optional<std::string>& host) { return host.has_value(); }));
  // With flag and host already cleared the command answers the same, so a repeated call does no
  // harm.
  EXPECT_EQ(post("revoked-seen").body, R"({"next":false,"ok":true})");
}

TEST_F(CommandTest, NotificationPermissionCommands) {
  EXPECT_EQ(post("notifications/ask").body, R"({"granted":true})");
  EXPECT_EQ(post("notifications/state").body, R"({"state":"granted"})");
  EXPECT_EQ(post("notifications/settings").body, ok);
  EXPECT_EQ(shell_->settings_opened, 1);
  // A query that ends abnormally answers the safe value.
  shell_->fail_queries = true;
  // A failed query must not look like a permission: ask answers false, and state has a value of
  // its own for not knowing.
  EXPECT_EQ(post("notifications/ask").body, R"({"granted":false})");
  EXPECT_EQ(post("notifications/state").body, R"({"state":"unknown"})");
}

TEST_F(CommandTest, PlaceholderShellBeforeTheDesktopIsInstalled) {
  make_state(policy::Policy{});
  // Swaps the shell inside the state, so shell_ no longer hears of the commands below.
  state_->shell.write([](std::shared_ptr<api::Shell>& s) { s = std::make_shared<api::NoShell>(); });
  EXPECT_EQ(post("notify", R"({"id":"n","title":"t"})").body, ok);
  // Both switches were asked for as true and come back false: the reply reads them from the shell
  // instead of echoing the request.
  EXPECT_EQ(post("settings", R"({"autostart":true,"defaultMail":true})").body,
            R"({"autostart":false,"background":false,"channel":"stabil","defaultMail":false,"updatesOff":false})");
  EXPECT_EQ(post("notifications/state").body, R"({"state":"granted"})");
}

}  // namespace
}  // namespace commands_test

/*
 * Pins down the exact answers the app gives its own page without a server: JSON replies built from
 * text, bytes or a json value, the placeholder shell and the window title. Bodies are compared as
 * whole strings, so spacing and key order count as much as content. The tests share only the
 * expected header list and a helper that turns a body into text, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "api/reply.hpp"
#include "api/shell.hpp"

namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;
// The comparison is between ordered lists, so content-type has to come before cache-control.
const Headers json_headers = {{"content-type", "application/json"}, {"cache-control", "no-store"}};

std::string text_of(const api::LocalReply& reply) { return std::string(reply.body.begin(), reply.body.end()); }

TEST(JsonReplies, CarryTheTwoFixedHeadersForEveryStatus) {
  for (const std::uint16_t status : {200, 400, 401, 403, 404, 409, 503}) {
    const api::LocalReply reply = api::json_response(status, R"({"error":"forbidden"})");
    EXPECT_EQ(reply.status, status);
    EXPECT_EQ(reply.headers, json_headers);
    EXPECT_EQ(text_of(reply), R"({"error":"forbidden"})");
  }
  const std::string body = R"({"ok":true})";
  const api::LocalReply bytes = api::json_response_bytes(409, std::vector<std::uint8_t>(body.begin(), body.end()));
  EXPECT_EQ(bytes.status, 409);
  EXPECT_EQ(bytes.headers, json_headers);
  EXPECT_EQ(text_of(bytes), body);
  const api::LocalReply ok = api::json_ok(std::vector<std::uint8_t>(body.begin(), body.end()));
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.headers, json_headers);
}

TEST(JsonReplies, ValueRepliesAreCompactWithKeysInByteOrder) {
  // The keys stand here in another order than in the expected text. 'Z' is 0x5A and 'a' is 0x61,
  // so "Zahl" comes out first, then "accountId", then "methodResponses".
  nlohmann::json value = {
      {"methodResponses",
       nlohmann::json::array({nlohmann::json::array({"Email/get", {{"list", nlohmann::json::array()}}, "c1"})})},
      {"accountId", "ext:1"},
      {"Zahl", 1.5}};
  const api::LocalReply reply = api::json_value_response(value);
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.headers, json_headers);
  EXPECT_EQ(text_of(reply), R"({"Zahl":1.5,"accountId":"ext:1","methodResponses":[["Email/get",{"list":[]},"c1"]]})");
}

TEST(NoShell, AnswersAsThePlaceholder) {
  api::NoShell shell;
  shell.notify(api::Notice{"n1", "Titel", "", false, "", ""});
  shell.emit_app_events();
  EXPECT_TRUE(shell.ask_notification_permission());
  EXPECT_EQ(shell.notification_permission(), "granted");
  EXPECT_FALSE(shell.autostart_enabled());
  EXPECT_FALSE(shell.is_default_mail_app());

  auto check = shell.check_update("beta");
  // A wait of zero seconds gives ready only if the result is already there; a deferred future or
  // work still running would give another status.
  ASSERT_EQ(check.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_EQ(check.get(), nlohmann::json({{"available", false}}));
  auto install = shell.install_update();
  ASSERT_EQ(install.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_EQ(install.get(), nlohmann::json({{"ok", false}}));
}

TEST(WindowTitle, NamesTheServerLabelAfterAMiddleDot) {
  EXPECT_EQ(api::window_title(std::nullopt), "Quelmar Mail");
  // The bytes c2 b7 are the middle dot in UTF-8, and the port stays in the label.
  EXPECT_EQ(api::window_title("mail.example.org:8443"), "Quelmar Mail \xc2\xb7 mail.example.org:8443");
}

}  // namespace

#include "command_fixture.hpp"
#include "providers/oauth/oauth.hpp"

#include <algorithm>

namespace commands_test {
namespace {

constexpr std::string_view not_found = R"({"error":"not_found"})";

TEST_F(CommandTest, MatchesMethodAndPathExactly) {
  struct Case {
    std::string_view method;
    std::string_view path;
  };
  const Case refused[] = {
      {"GET", "/app/status"},
      {"post", "/app/status"},
      {"PUT", "/app/status"},
      {"HEAD", "/app/events"},
      {"POST", "/app/Status"},
      {"POST", "/app/status/"},
      {"POST", "/app/"},
      {"POST", "/app/statusleiste"},
      {"POST", "/app/status?x=1"},
      {"POST", "/app/STATUS"},
      {"POST", "/app//status"},
      {"POST", "/api/status"},
      {"POST", "app/status"},
      {"POST", "/app/notifications"},
      {"POST", "/app/notifications/"},
      {"POST", "/app/statu"},
      {"POST", ""},
      // lengths 12, 23, 25 and 26 never name a command
      {"POST", "/app/abcdefg"},
      {"POST", "/app/notifications/asks"},
      {"POST", "/app/notifications/state1"},
      {"POST", "/app/notifications/statexx"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(std::string(c.method) + " " + std::string(c.path));
    const Reply reply = call(c.method, c.path, "{}");
    EXPECT_EQ(reply.status, 404);
    EXPECT_EQ(reply.body, not_found);
  }
  // A path with an embedded zero byte is not the command either.
  const std::string with_zero("/app/status\0", 12);
  EXPECT_EQ(call("POST", with_zero).status, 404);
}

TEST_F(CommandTest, TheSecuredMailCommandsCompleteTheTable) {
  const std::string_view secured[] = {"smime/open", "smime/send", "certs/check"};
  for (std::string_view name : secured) {
    SCOPED_TRACE(name);
    EXPECT_NE(std::find(commands::command_names().begin(), commands::command_names().end(), name),
              commands::command_names().end());
  }
  // Without an own certificate or key nothing is sent.
  const Reply reply = post("smime/send", "{}");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, R"({"ok":false,"error":"no_certificate"})");
  EXPECT_EQ(commands::command_names().size(), 41u);
}

TEST_F(CommandTest, EveryAnsweredCommandTakesAnyBody) {
  // Empty, not JSON, an array, a text, null, deep nesting and stray bytes:
  // no command fails on them, and only notify, note and open-link refuse.
  const std::string_view bodies[] = {"", "nicht json", "[1,2]", "\"text\"", "null", "{\"a\":1}{", "\xff\xfe"};
  // The Microsoft import answers at once with a provider that has no client
  // id, instead of waiting for a browser sign-in.
  providers::oauth::replace_oauth_providers({{"microsoft", "", "", "", "localhost", std::nullopt, std::nullopt}});
  for (std::string_view name : commands::command_names()) {
    for (std::string_view body : bodies) {
      SCOPED_TRACE(std::string(name) + " <- " + std::string(body));
      const Reply reply = post(name, body);
      if (name == "notify" || name == "open-link") {
        EXPECT_EQ(reply.status, 400);
        EXPECT_EQ(reply.body, R"({"error":"bad_request"})");
      } else if (name == "note") {
        EXPECT_EQ(reply.status, 400);
        EXPECT_EQ(reply.body, R"({"error":"unknown"})");
      } else {
        EXPECT_EQ(reply.status, 200);
      }
    }
  }
  providers::oauth::replace_oauth_providers({});
  EXPECT_TRUE(shell_->notices.empty());
  EXPECT_TRUE(shell_->opened.empty());
}

TEST(LenientBody, ReadsNullForAnythingButOneJsonValue) {
  auto read = [](std::string_view text) {
    return commands::lenient_body(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  };
  EXPECT_TRUE(read("").is_null());
  EXPECT_TRUE(read("{").is_null());
  EXPECT_TRUE(read("{} {}").is_null());
  EXPECT_EQ(read(" {\"a\":1,\"a\":2} "), nlohmann::json({{"a", 2}}));
  EXPECT_EQ(read("[true]"), nlohmann::json::array({true}));
}

}  // namespace
}  // namespace commands_test

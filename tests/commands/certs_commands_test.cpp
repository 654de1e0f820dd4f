// The certificate commands without a server: nothing is sent to the
// built-in default server, and the answers that need no file.
#include "tests/commands/command_fixture.hpp"

namespace commands_test {
namespace {

TEST_F(CommandTest, CertificateCommandsWithoutAServer) {
  EXPECT_EQ(post("certs/fetch").body, R"({"error":"server","ok":false})");
  EXPECT_EQ(post("certs/list").body, R"({"certificates":[]})");
  EXPECT_EQ(post("certs/system", R"({"fingerprint":"00"})").body, R"({"ok":false})");
  EXPECT_EQ(post("certs/remove", R"({"fingerprint":"00"})").body, R"({"ok":true})");
}

}  // namespace
}  // namespace commands_test

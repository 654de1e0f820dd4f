#include "desktop/launch.hpp"

#include <gtest/gtest.h>

namespace {

using nlohmann::json;

TEST(LaunchArgs, OnlyMailtoAddressesBecomeComposeRequests) {
  const auto requests = desktop::parse_launch_args(
      {"/usr/bin/quelmar-mail", "--minimized", "MAILTO:anna@example.org", "--automation", "mailto:"});
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0]["to"], json::array({"anna@example.org"}));
  EXPECT_EQ(requests[1], desktop::empty_compose());
  // The program path is never taken as an argument.
  EXPECT_TRUE(desktop::parse_launch_args({"mailto:x@y.z"}).empty());
}

TEST(LaunchArgs, MailtoFieldsArePercentDecoded) {
  const json request = desktop::compose_from_mailto(
      "mailto:a@b.de,%20c@d.de?subject=Gr%C3%BC%C3%9Fe%20aus%20Berlin&CC=e@f.de&bcc=g@h.de,&body=Zeile%0D%0Azwei&x=1&"
      "broken=%G1");
  EXPECT_EQ(request["kind"], "compose");
  EXPECT_EQ(request["to"], json::array({"a@b.de", "c@d.de"}));
  EXPECT_EQ(request["cc"], json::array({"e@f.de"}));
  EXPECT_EQ(request["bcc"], json::array({"g@h.de"}));
  EXPECT_EQ(request["subject"], "Grüße aus Berlin");
  EXPECT_EQ(request["body"], "Zeile\r\nzwei");
  EXPECT_EQ(request["attachments"], json::array());
  EXPECT_EQ(desktop::compose_from_mailto("mailto:?subject=%")["subject"], "%");
}

}  // namespace

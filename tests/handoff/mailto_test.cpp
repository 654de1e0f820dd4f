#include "handoff/mailto.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using nlohmann::json;

struct MailtoCase {
  const char* url;
  json to, cc, bcc;
  std::string subject, body;
};

TEST(Mailto, LinksBecomeComposeRequests) {
  const json none = json::array();
  const MailtoCase cases[] = {
      // Path pieces split at "," and ";", trimmed; a piece without "@" is dropped.
      {"mailto:a@b.de, c@d.de;wort", {"a@b.de", "c@d.de"}, none, none, "", ""},
      // "+" is a plus in the path and a blank in the query.
      {"mailto:anna+post@b.de?subject=zwei+Worte", {"anna+post@b.de"}, none, none, "zwei Worte", ""},
      // The path ends at "&".
      {"mailto:a@b.de&c@d.de", {"a@b.de"}, none, none, "", ""},
      // Names in any case; the later subject wins; "to" pairs come after the path.
      {"mailto:a@b.de?To=c@d.de&SUBJECT=eins&subject=zwei&to=e@f.de;g@h.de&CC=i@j.de&bcc=k@l.de,k@l.de",
       {"a@b.de", "c@d.de", "e@f.de", "g@h.de"},
       {"i@j.de"},
       {"k@l.de", "k@l.de"},
       "zwei",
       ""},
      // Percent escapes, bytes that are no UTF-8, a "%" without digits.
      {"mailto:%61@b.de?subject=Gr%C3%BC%C3%9Fe%20%FF&body=Zeile%0D%0Azwei%",
       {"a@b.de"},
       none,
       none,
       "Grüße \xEF\xBF\xBD",
       "Zeile\r\nzwei%"},
      // The fragment is ignored, unknown names too; the scheme may be in capitals.
      {"MAILTO:a@b.de?x=1&body=hallo#subject=nein", {"a@b.de"}, none, none, "", "hallo"},
      // A bare scheme is an empty compose request.
      {"mailto:", none, none, none, "", ""},
      // Ideographic space counts as white space.
      {"mailto:?to=\xE3\x80\x80"
       "a@b.de\xE3\x80\x80",
       {"a@b.de"},
       none,
       none,
       "",
       ""},
      // An authority form: the address lies in the host, the path is empty.
      {"mailto://a@b.de/x@y.de", {"/x@y.de"}, none, none, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const auto request = handoff::compose_from_mailto(c.url);
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ((*request)["kind"], "compose");
    EXPECT_EQ((*request)["to"], c.to);
    EXPECT_EQ((*request)["cc"], c.cc);
    EXPECT_EQ((*request)["bcc"], c.bcc);
    EXPECT_EQ((*request)["subject"], c.subject);
    EXPECT_EQ((*request)["body"], c.body);
    EXPECT_EQ((*request)["attachments"], json::array());
  }
}

TEST(Mailto, TextsThatAreNoMailtoUrlGiveNothing) {
  for (const char* url :
       {"mailtox:a@b.de", "mailto", "http://a@b.de", "mailto://a b/", "mailto://host:99999", "mailto://@:25"}) {
    SCOPED_TRACE(url);
    EXPECT_FALSE(handoff::compose_from_mailto(url).has_value());
  }
}

TEST(Mailto, SubjectAndBodyAreCutByCharacters) {
  const std::string long_subject(501, 'x');
  std::string umlauts;
  for (int i = 0; i < 500; ++i) umlauts += "%C3%A4";
  const auto cut = handoff::compose_from_mailto("mailto:?subject=" + long_subject);
  EXPECT_EQ((*cut)["subject"], std::string(500, 'x'));
  const auto whole = handoff::compose_from_mailto("mailto:?subject=" + umlauts + "%C3%A4");
  std::string expected;
  for (int i = 0; i < 500; ++i) expected += "ä";
  EXPECT_EQ((*whole)["subject"], expected);
  const auto body = handoff::compose_from_mailto("mailto:?body=" + std::string(100'001, 'b'));
  EXPECT_EQ((*body)["body"], std::string(100'000, 'b'));
}

}  // namespace

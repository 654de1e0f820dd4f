// Splitting a built message around the entity that gets protected, and
// joining the protected entity back under the headers.
#include "mime/secured.hpp"

#include <gtest/gtest.h>

namespace {

// Header lines are sorted by name: those starting with Content- go to the entity, MIME-Version is
// dropped and the others stay outside, with folded lines following their header. The header block
// ends at the first CR LF CR LF, whose first CR LF still counts as header, so "\r\n\r\nbody" gives
// "\r\n" outside and "\r\nbody" as the entity.
TEST(SecuredTest, SplitOuterHeaders) {
  struct Case {
    const char* name;
    std::string message;
    std::string outer;
    std::string entity;
  };
  const Case cases[] = {
      {"folded disposition follows its header",
       "From: a@b\r\nMIME-Version: 1.0\r\nContent-Type: text/plain\r\nContent-Disposition: inline;\r\n filename=x\r\n"
       "Subject: s\r\n\tfolded\r\n\r\nbody\r\n",
       "From: a@b\r\nSubject: s\r\n\tfolded\r\n",
       "Content-Type: text/plain\r\nContent-Disposition: inline;\r\n filename=x\r\n\r\nbody\r\n"},
      {"any letter case", "content-type: text/plain\r\nmime-VERSION: 1.0\r\n cont\r\nTo: x\r\n\r\n", "To: x\r\n",
       "content-type: text/plain\r\n\r\n"},
      {"prefix too short to be a content header", "Content: x\r\nContent-\r\n\r\nb", "Content: x\r\n",
       "Content-\r\n\r\nb"},
      {"no empty line: all header", "To: x\r\nContent-Type: a\r\n", "To: x\r\n", "Content-Type: a\r\n"},
      {"shorter than four bytes", "To:", "To:", ""},
      {"empty", "", "", ""},
      {"bare LF lines are lines too", "To: x\nContent-Type: a\n\r\n\r\nb", "To: x\n\r\n", "Content-Type: a\n\r\nb"},
      {"an empty first line", "\r\n\r\nbody", "\r\n", "\r\nbody"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const mime::OuterSplit split = mime::split_outer_headers(c.message);
    EXPECT_EQ(split.outer_headers, c.outer);
    EXPECT_EQ(split.entity, c.entity);
  }
}

// The extra headers are passed without a final CR LF, which the join supplies. MIME-Version is
// written here because the split takes it out of the outer headers.
TEST(SecuredTest, JoinSecuredMessage) {
  EXPECT_EQ(mime::join_secured_message("To: x\r\n", "E", std::nullopt), "To: x\r\nMIME-Version: 1.0\r\nE");
  EXPECT_EQ(mime::join_secured_message("To: x\r\n", "E", "X-A: 1\r\nX-B: 2"),
            "To: x\r\nX-A: 1\r\nX-B: 2\r\nMIME-Version: 1.0\r\nE");
}

TEST(SecuredTest, MultipartEntityFramesItsParts) {
  const std::string a =
      mime::multipart_entity("multipart/signed; micalg=x", "p-", "Vorwort\r\n", {"A: 1\r\n\r\na", "B"});
  const std::string b =
      mime::multipart_entity("multipart/signed; micalg=x", "p-", "Vorwort\r\n", {"A: 1\r\n\r\na", "B"});
  const std::string head = "Content-Type: multipart/signed; micalg=x; boundary=\"p-";
  ASSERT_EQ(a.rfind(head, 0), 0U) << a;
  // `head` ends in the two characters p-, so stepping back two starts at the boundary's prefix,
  // and 34 is that prefix plus 32 digits. The full comparison below fails for a longer boundary,
  // because the closing quote must follow directly.
  const std::string boundary = a.substr(head.size() - 2, 34);
  EXPECT_EQ(boundary.find_first_not_of("0123456789abcdef", 2), std::string::npos) << boundary;
  EXPECT_EQ(a, head.substr(0, head.size() - 2) + boundary + "\"\r\n\r\nVorwort\r\n--" + boundary +
                   "\r\nA: 1\r\n\r\na\r\n--" + boundary + "\r\nB\r\n--" + boundary + "--\r\n");
  EXPECT_NE(a, b) << "each entity has a boundary of its own";
}

}  // namespace

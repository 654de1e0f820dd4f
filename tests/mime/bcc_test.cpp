// The Bcc field leaves outgoing mail: folded, in any letter case, with CR LF
// or bare LF line ends; the body is never touched.
#include <gtest/gtest.h>

#include "mime/bcc.hpp"

namespace {

// A removed field takes its folded lines and its line end with it, and all other bytes must come
// out unchanged.
TEST(StripBcc, Table) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  // The first empty line ends the header, whichever style of line end it uses, and a later one in
  // the other style changes nothing. In "Bcc: g@x\n\nbcc: a" the field goes with its own LF, and
  // the second LF stays as the empty line. Without an empty line the whole input is header, so a
  // Bcc at the very end goes too.
  const Case cases[] = {
      {"one line", "From: a@x\r\nBcc: g@x\r\nTo: b@x\r\n\r\nText\r\n", "From: a@x\r\nTo: b@x\r\n\r\nText\r\n"},
      {"folded over two lines", "Bcc: g@x,\r\n\th@x\r\nTo: b@x\r\n\r\nText\r\n", "To: b@x\r\n\r\nText\r\n"},
      {"any letter case", "bCC:g@x\r\nTo: b@x\r\n\r\n", "To: b@x\r\n\r\n"},
      {"folds of other fields stay", "To: b@x,\r\n c@x\r\nBcc: g@x\r\n  h@x\r\nSubject: s\r\n\r\n",
       "To: b@x,\r\n c@x\r\nSubject: s\r\n\r\n"},
      {"bcc lines of the body stay", "To: b@x\r\n\r\nbcc: bleibt\r\n", "To: b@x\r\n\r\nbcc: bleibt\r\n"},
      {"bare LF: the body starts at LF LF", "From: a@x\nBcc: g@x\nTo: b@x\n\nbcc: bleibt\n Fortsetzung\n",
       "From: a@x\nTo: b@x\n\nbcc: bleibt\n Fortsetzung\n"},
      {"LF LF before CR LF CR LF", "Bcc: g@x\n\nbcc: a\r\n\r\nbcc: b\r\n", "\nbcc: a\r\n\r\nbcc: b\r\n"},
      {"CR LF CR LF before LF LF", "Bcc: g@x\r\n\r\nbcc: a\n\nx", "\r\nbcc: a\n\nx"},
      {"no empty line: all header", "To: b@x\r\nBcc: g@x", "To: b@x\r\n"},
      {"short lines are copied", "Bc\r\nBcc\r\n\r\n", "Bc\r\nBcc\r\n\r\n"},
      {"a name that only begins with bcc", "Bcc-Info: x\r\n\r\n", "Bcc-Info: x\r\n\r\n"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(mime::strip_bcc_header(c.in), c.out) << c.name;
}

}  // namespace

// The DER writer: lengths, integers, SET OF order and UTCTime's range.
#include "secure/crypto/der_writer.hpp"

#include <gtest/gtest.h>

#include "secure/crypto/unix_time.hpp"

namespace {

using secure::crypto::Bytes;
namespace der = secure::crypto::der;

TEST(DerWriterTest, Encodings) {
  EXPECT_EQ(der::encode(0x04, Bytes(3, 7)), (Bytes{0x04, 0x03, 7, 7, 7}));
  // 300 is 0x012c and exceeds 127, so the length needs 0x82 and two octets: 4 octets of header and
  // 300 of content make 304.
  const Bytes long_content(300, 1);
  const Bytes long_encoding = der::encode(0x04, long_content);
  EXPECT_EQ(Bytes(long_encoding.begin(), long_encoding.begin() + 4), (Bytes{0x04, 0x82, 0x01, 0x2c}));
  EXPECT_EQ(long_encoding.size(), 304u);
  EXPECT_EQ(der::encode_small_integer(0), (Bytes{0x02, 0x01, 0x00}));
  EXPECT_EQ(der::encode_small_integer(1), (Bytes{0x02, 0x01, 0x01}));
  // 128 is 0x80, whose top bit would mark a negative number, so a zero octet goes first.
  EXPECT_EQ(der::encode_small_integer(128), (Bytes{0x02, 0x02, 0x00, 0x80}));
  EXPECT_EQ(der::encode_null(), (Bytes{0x05, 0x00}));
  EXPECT_EQ(der::encode_oid("1.2.840.113549.1.7.1"),
            (Bytes{0x06, 0x09, 0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x07, 0x01}));
  // SET OF: members ordered by their encodings.
  EXPECT_EQ(der::encode_set_of({Bytes{0x04, 0x01, 0x02}, Bytes{0x02, 0x01, 0x05}, Bytes{0x04, 0x00}}),
            (Bytes{0x31, 0x08, 0x02, 0x01, 0x05, 0x04, 0x00, 0x04, 0x01, 0x02}));
}

TEST(DerWriterTest, UtcTimeRange) {
  struct Case {
    std::int64_t unix;
    const char* text;  // empty: not writable
  };
  // Two-digit years stand for 1950 to 2049, so both limits are tested together with the second
  // just beyond. 951782400 is 29 February 2000, a leap day in a century year.
  const Case cases[] = {
      {0, "700101000000Z"}, {-631152000, "500101000000Z"}, {-631152001, ""}, {2524607999, "491231235959Z"},
      {2524608000, ""},     {951782400, "000229000000Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.unix);
    const std::optional<Bytes> encoded = der::encode_utc_time(c.unix);
    if (std::string_view(c.text).empty()) {
      EXPECT_FALSE(encoded);
      continue;
    }
    ASSERT_TRUE(encoded);
    // The 13 characters need one length octet, so the text starts after two.
    const std::string text(encoded->begin() + 2, encoded->end());
    EXPECT_EQ((*encoded)[0], 0x17);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(secure::crypto::unix_from_utc_time(text), c.unix);
  }
}

}  // namespace

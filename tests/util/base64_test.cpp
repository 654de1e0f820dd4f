#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/base64.hpp"
#include "util/hex.hpp"

namespace {

util::Bytes bytes_of(std::string_view text) { return util::Bytes(text.begin(), text.end()); }

struct Vector {
  std::string plain;
  std::string standard;
  std::string url;
};

// RFC 4648 section 10, plus the two characters where the alphabets differ.
const std::vector<Vector> vectors = {
    {"", "", ""},
    {"f", "Zg==", "Zg"},
    {"fo", "Zm8=", "Zm8"},
    {"foo", "Zm9v", "Zm9v"},
    {"foob", "Zm9vYg==", "Zm9vYg"},
    {"fooba", "Zm9vYmE=", "Zm9vYmE"},
    {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
    {"\xfb\xff", "+/8=", "-_8"},
};

TEST(Base64, EncodesAndDecodesTheStandardVectors) {
  for (const Vector& v : vectors) {
    SCOPED_TRACE(v.standard);
    EXPECT_EQ(util::encode_base64(bytes_of(v.plain)), v.standard);
    EXPECT_EQ(util::encode_base64url(bytes_of(v.plain)), v.url);
    EXPECT_EQ(util::decode_base64(v.standard), bytes_of(v.plain));
    EXPECT_EQ(util::decode_base64url(v.url), bytes_of(v.plain));
  }
}

TEST(Base64, RefusesNonCanonicalStandardText) {
  for (const std::string text : {"Zg", "Zg=", "Zg===", "Zh==", "Zm9=", "Zm9v\n", "Zm 9v", "=Zm9", "Zg==Zg==",
                                 "-_8=", "Zm9vYg=\x80", "===="}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(util::decode_base64(text).has_value());
  }
}

TEST(Base64, RefusesNonCanonicalUrlSafeText) {
  for (const std::string text : {"Zg==", "Zh", "Z", "+/8", "Zm9v=", "Zm 9"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(util::decode_base64url(text).has_value());
  }
}

TEST(Base64, RoundTripsEveryByteAtEveryLength) {
  for (std::size_t length = 0; length < 70; ++length) {
    util::Bytes data(length);
    for (std::size_t i = 0; i < length; ++i) data[i] = static_cast<std::uint8_t>(i * 37 + length);
    EXPECT_EQ(util::decode_base64(util::encode_base64(data)), data);
    EXPECT_EQ(util::decode_base64url(util::encode_base64url(data)), data);
  }
}

TEST(Hex, WritesLowerCaseAndReadsBothCases) {
  const util::Bytes data = {0x00, 0x0f, 0xa5, 0xff};
  EXPECT_EQ(util::encode_hex(data), "000fa5ff");
  EXPECT_EQ(util::encode_hex({}), "");
  EXPECT_EQ(util::decode_hex("000FA5ff"), data);
  for (const std::string text : {"0", "0g", "zz", " 00"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(util::decode_hex(text).has_value());
  }
}

}  // namespace

/*
 * Checks the base64, base64url and hex helpers against fixed texts, malformed input and generated
 * bytes. Encoders are compared with known results; decoders must give back the bytes or an empty
 * optional. The line-breaking encoder is measured against the plain one, so its test relies on the
 * vector test holding.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/base64.hpp"
#include "util/hex.hpp"

namespace {

util::Bytes bytes_of(std::string_view text) { return util::Bytes(text.begin(), text.end()); }

// Plain bytes with their two encodings: the standard one padded with "=" to a multiple of four,
// the URL-safe one unpadded. The bytes fb ff split into the six-bit values 62, 63 and 60; the
// first two are "+/" in one alphabet and "-_" in the other, while 60 is "8" in both.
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
  // In "Zh==" the "h" is 33, binary 100001, and only its top two bits belong to the byte; the four
  // left over must be zero, as they are in "Zg==". "Zm9=" breaks the same rule with two spare
  // bits.
  for (const std::string text :
       {"Zg", "Zg=", "Zg===", "Zh==", "Zm9=", "Zm9v\n", "Zm 9v", "=Zm9", "Zg==Zg==", "-_8=", "Zm9vYg=\x80", "===="}) {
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

TEST(Base64, LinesBreakTheEncodingAfterEveryWidthCharacters) {
  // Sizes around one and two full lines of 76 (57 bytes) and 64 (48 bytes).
  for (const std::size_t width : {std::size_t{76}, std::size_t{64}, std::size_t{4}}) {
    for (const std::size_t length : {0, 1, 2, 3, 47, 48, 49, 50, 56, 57, 58, 59, 96, 113, 114, 115, 116}) {
      SCOPED_TRACE(std::to_string(width) + " " + std::to_string(length));
      util::Bytes data(length);
      for (std::size_t i = 0; i < length; ++i) data[i] = static_cast<std::uint8_t>(i * 89 + 7);
      const std::string whole = util::encode_base64(data);
      std::string expected = "Kopf\r\n";
      // substr stops at the end of the text, so a short last line gets its break too, and empty
      // data adds no line. At width 76, 57 bytes fill one line and 58 give 80 characters, split 76
      // and 4.
      for (std::size_t at = 0; at < whole.size(); at += width) expected += whole.substr(at, width) + "\r\n";
      std::string out = "Kopf\r\n";
      util::append_base64_lines(out, data, width, "\r\n");
      EXPECT_EQ(out, expected);
    }
  }
  std::string lf;
  util::append_base64_lines(lf, bytes_of("foobar"), 4, "\n");
  EXPECT_EQ(lf, "Zm9v\nYmFy\n");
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

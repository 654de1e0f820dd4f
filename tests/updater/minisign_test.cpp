/*
 * Feeds fixed texts to the readers of minisign keys and signatures, without the minisign tool or
 * any files. Both tests of malformed files first show that a well-formed text reads, so the
 * refusals after it come from the change made and not from a bad starting text. No signature is
 * verified here: only the form of the texts is judged.
 */
#include "updater/minisign.hpp"

#include <gtest/gtest.h>

namespace {

// The key the build configures by default (CMake QUELMAR_UPDATER_PUBKEY).
constexpr const char* built_in_key =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgN0M3Mzk0MTI0OTczNDQwMwpSV1FEUkhOSkVwUnpmSEozSnNDdW1zeXJG"
    "R1dHWHA4b0tTMHNaTUxJd1NmTWR2YVg5NW5ieUlPZAo=";

TEST(ConfiguredKey, BuiltInKeyReads) {
  const auto key = updater::read_configured_key(built_in_key);
  ASSERT_TRUE(key) << key.failure();
  // Pins the form of the id text: sixteen upper-case hex digits in this byte order.
  EXPECT_EQ(updater::key_id_text(key.value().key_id), "7C73941249734403");
}

TEST(PublicKeyFile, RefusesMalformed) {
  const std::string key_line = "RWQDRHNJEpRzfHJ3JsCumsyrFGWGXp8oKS0sZMLIwSfMdvaX95nbyIOd";
  // Line ends may be LF or CRLF, and the last one may be missing; the second line of the pair
  // covers both.
  EXPECT_TRUE(updater::read_public_key_file("untrusted comment: k\n" + key_line + "\n"));
  EXPECT_TRUE(updater::read_public_key_file("untrusted comment: k\r\n" + key_line));
  // The key line has 56 characters. Cut to 52 it is still whole base64 groups but gives 39 bytes
  // instead of 42, so the length check has to refuse it; with "=" added it is no longer valid
  // base64.
  const std::vector<std::string> bad = {
      "",
      key_line,
      "comment: k\n" + key_line + "\n",
      "untrusted comment: k\n" + key_line + "\n\n",
      "untrusted comment: k\n" + key_line + "=\n",
      "untrusted comment: k\n" + key_line.substr(0, 52) + "\n",
      "untrusted comment: k\nRUQ" + key_line.substr(3) + "\n",  // algorithm "ED" is no key
      "untrusted comment: k\n " + key_line + "\n",
  };
  for (const std::string& text : bad) EXPECT_FALSE(updater::read_public_key_file(text)) << text;
  EXPECT_FALSE(updater::read_configured_key("kein base64!"));
}

TEST(SignatureFile, RefusesMalformed) {
  const std::string sig_line =
      "RUQAAQIDBAUGBwABAgMEBQYHCAkKCwwNDg8QERITFBUWFxgZGhscHR4fICEiIyQlJicoKSorLC0uLzAxMjM0NTY3ODk6Ozw9Pj8=";
  const std::string global = "ZGVmZ2hpamtsbW5vcHFyc3R1dnd4eXp7fH1+f4CBgoOEhYaHiImKi4yNjo+QkZKTlJWWl5iZmpucnZ6foKGiow==";
  const std::string good = "untrusted comment: s\n" + sig_line + "\ntrusted comment: t\n" + global + "\n";
  const auto read = updater::read_signature_file(good);
  ASSERT_TRUE(read) << read.failure();
  EXPECT_EQ(read.value().trusted_comment, "t");
  // The kind comes from the start of the signature line: "RUQ", the algorithm "ED", means
  // prehashed.
  EXPECT_EQ(read.value().kind, updater::SignatureKind::prehashed);
  // Dropping four base64 characters removes three whole bytes, so the shortened global signature
  // still decodes and has to be refused for its length. The 20000-character comment is well formed
  // otherwise and is refused for its size.
  const std::vector<std::string> bad = {
      "",
      "untrusted comment: s\n" + sig_line + "\ntrusted comment: t\n",
      "untrusted comment: s\n" + sig_line + "\ncomment: t\n" + global + "\n",
      "untrusted comment: s\n" + sig_line + "\ntrusted comment: t\n" + global + "\nmehr\n",
      "untrusted comment: s\nRVg" + sig_line.substr(3) + "\ntrusted comment: t\n" + global + "\n",
      "untrusted comment: s\n" + sig_line.substr(4) + "\ntrusted comment: t\n" + global + "\n",
      "untrusted comment: s\n" + sig_line + "\ntrusted comment: t\n" + global.substr(4) + "\n",
      "untrusted comment: s\n" + sig_line + "\ntrusted comment: " + std::string(20000, 'x') + "\n" + global + "\n",
  };
  // Only the first 80 characters are printed, which keeps the oversized case from flooding the
  // output.
  for (const std::string& text : bad) EXPECT_FALSE(updater::read_signature_file(text)) << text.substr(0, 80);
}

}  // namespace

// Keys and signatures made by minisign at test time, read and checked by the
// program's verifier.
#include "updater/minisign.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tests/updater/minisign_tool.hpp"

namespace {

using updater_test::KeyPair;
using updater_test::TempFolder;

std::vector<std::uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

class MinisignPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    keys_ = updater_test::make_key_pair(folder_.path(), "release");
    other_ = updater_test::make_key_pair(folder_.path(), "other");
    package_ = folder_.path() / "paket.bin";
    updater_test::write_text(package_, content_);
  }
  TempFolder folder_;
  KeyPair keys_;
  KeyPair other_;
  std::filesystem::path package_;
  // The text is 3024 bytes long: 19 of script, 3000 of "x", a zero byte and "ende". The zero byte
  // shows that the content is handled by length and not as a C string; it is appended as a char
  // because a literal would end there.
  std::string content_ = std::string("#!/bin/sh\necho neu\n") + std::string(3000, 'x') + '\0' + "ende";
};

// One row of the table: the flags choose the signature kind and what is spoiled, and `failure` is
// the start of the expected message.
struct VerifyCase {
  const char* name;
  bool legacy;
  bool other_key;
  bool flip_byte;
  bool edit_comment;
  const char* failure;  // nullptr: verifies
};

TEST_F(MinisignPeer, VerifyTable) {
  const std::vector<VerifyCase> cases = {
      {"prehashed", false, false, false, false, nullptr},
      {"legacy", true, false, false, false, nullptr},
      {"prehashed, flipped byte", false, false, true, false, "Signatur ungültig"},
      {"legacy, flipped byte", true, false, true, false, "Signatur ungültig"},
      {"another key", false, true, false, false, "Signatur von einem anderen Schlüssel"},
      {"edited trusted comment", false, false, false, true, "Vertrauenswürdiger Kommentar der Signatur ungültig"},
      {"legacy, edited trusted comment", true, false, false, true,
       "Vertrauenswürdiger Kommentar der Signatur ungültig"},
  };
  const auto key = updater::read_configured_key(keys_.configured_key);
  ASSERT_TRUE(key) << key.failure();
  for (const VerifyCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = updater_test::sign_file(c.other_key ? other_ : keys_, package_, c.legacy);
    if (c.edit_comment) {
      const std::size_t at = text.find("trusted comment: Quelmar Mail Test");
      ASSERT_NE(at, std::string::npos);
      // Both texts are 34 characters long and only the last letter differs, so the file still
      // reads and the edit can only show up in the verification.
      text.replace(at, 34, "trusted comment: Quelmar Mail Tesx");
    }
    const auto signature = updater::read_signature_file(text);
    // Reading has to succeed in the spoiled cases too; the refusal belongs to the verifier, not to
    // the parser.
    ASSERT_TRUE(signature) << signature.failure();
    EXPECT_EQ(signature.value().kind, c.legacy ? updater::SignatureKind::plain : updater::SignatureKind::prehashed);
    std::vector<std::uint8_t> bytes = bytes_of(content_);
    // Byte 100 lies in the run of "x" (bytes 19 to 3018), so a single bit turns one "x" into "y"
    // and the length stays the same.
    if (c.flip_byte) bytes[100] ^= 0x01;
    // Piece by piece and in one go give the same verdict.
    updater::Verifier verifier(key.value(), signature.value());
    // Splits the 3024 bytes into 7 and 3017, an uneven cut that a verifier buffering its input has
    // to carry over.
    verifier.add(std::span(bytes).first(7));
    verifier.add(std::span(bytes).subspan(7));
    const auto pieces = verifier.finish();
    const auto whole = updater::verify_bytes(key.value(), signature.value(), bytes);
    EXPECT_EQ(pieces.ok(), c.failure == nullptr);
    EXPECT_EQ(whole.ok(), c.failure == nullptr);
    // Only the one-go result is compared by its message; for the piecewise one the verdict alone
    // counts. The second condition keeps failure() from being asked of a result that wrongly
    // succeeded.
    if (c.failure != nullptr && !whole) {
      EXPECT_TRUE(whole.failure().starts_with(c.failure)) << whole.failure();
    }
  }
}

TEST_F(MinisignPeer, KeyFileAndConfiguredKeyAgree) {
  const auto file = updater::read_public_key_file(keys_.public_text);
  const auto configured = updater::read_configured_key(keys_.configured_key);
  ASSERT_TRUE(file);
  ASSERT_TRUE(configured);
  EXPECT_EQ(file.value().key_id, configured.value().key_id);
  EXPECT_EQ(file.value().key, configured.value().key);
  // minisign names the key id in the comment line, as a hex number without
  // leading zeros.
  std::string id = updater::key_id_text(file.value().key_id);
  // "00AB" becomes "AB". For an id of zeros alone find_first_not_of gives npos, and the minimum
  // with size - 1 leaves one "0" standing.
  id.erase(0, std::min(id.find_first_not_of('0'), id.size() - 1));
  // The closing newline makes the number match up to its end, so a longer id that merely starts
  // with these digits does not pass.
  EXPECT_NE(keys_.public_text.find("public key " + id + "\n"), std::string::npos) << keys_.public_text;
}

}  // namespace

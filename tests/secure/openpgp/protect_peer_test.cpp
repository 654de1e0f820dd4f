// Outgoing PGP/MIME checked by gpg: detached signatures it verifies over the
// first part, messages it decrypts back to the entity, the packets it lists,
// and the choice of the encryption subkey.
#include <gtest/gtest.h>

#include "tests/support/command.hpp"
#include "tests/support/store_fixture.hpp"

#include <rnp/rnp.h>
#include <rnp/rnp_err.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "secure/openpgp/protect.hpp"
#include "secure/openpgp/rnp.hpp"
#include "util/base64.hpp"

namespace {

namespace fs = std::filesystem;
using secure::openpgp::rnp;
using test_support::run_command;

// Filled by SetUpTestSuite before the fixture's tests run; the helpers below resolve names against
// it.
fs::path key_dir;

// Opened in binary mode so that CRLF line ends survive on every platform; the tests compare these
// bytes exactly.
std::string read(const std::string& name) {
  std::ifstream in(key_dir / name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}
// The stream is a temporary and closes at the end of the statement, so a gpg command started next
// sees the whole file.
void write(const std::string& name, std::string_view text) { std::ofstream(key_dir / name, std::ios::binary) << text; }
std::string path(const std::string& name) { return (key_dir / name).string(); }
// Only builds the command line; run_command executes it. Loopback mode takes the passphrase from
// the command line, so gpg opens no prompt during a test.
std::string gpg(const std::string& arguments) {
  return "env GNUPGHOME=" + path("gnupg") + " gpg --batch --pinentry-mode loopback --passphrase geheim " + arguments;
}
// Anna's secret key with its password; read from disk at each call, so it can be used only after
// the suite setup.
secure::openpgp::StoredKey anna() { return {read("anna.sec.asc"), "geheim", true}; }
std::string trimmed(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// Uses CRLF throughout, as mail does. The signature covers these exact bytes, so changing a line
// end would break verification.
const std::string entity = "Content-Type: text/plain; charset=utf-8\r\n\r\nGuten Tag,\r\nbis bald.\r\n";

// The text between the armour's BEGIN line and the END line's LF.
std::string armour_in(const std::string& text, const std::string& type) {
  const std::size_t begin = text.find("-----BEGIN " + type + "-----\n");
  const std::string end_line = "-----END " + type + "-----\n";
  const std::size_t end = text.find(end_line);
  // A missing BEGIN or END line gives an empty string, which the later gpg call then rejects.
  if (begin == std::string::npos || end == std::string::npos) return {};
  return text.substr(begin, end + end_line.size() - begin);
}

// Requires each line to end in a bare LF and hold at most 64 characters. With at = 0, a line feed
// at index 64 passes and one at 65 fails. Text without a final LF fails, while an empty string
// passes, so callers check the armour's frame separately.
bool armour_lines_fit(const std::string& armour) {
  for (std::size_t at = 0; at < armour.size();) {
    const std::size_t end = armour.find('\n', at);
    // The end > 0 test protects the look at the preceding character when the text begins with a
    // line feed.
    if (end == std::string::npos || end - at > 64 || (end > 0 && armour[end - 1] == '\r')) return false;
    at = end + 1;
  }
  return true;
}

class PgpProtectTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    key_dir = test_support::make_temp_dir("quelmar-pgp-protect");
    const auto made = run_command(
        std::string(QUELMAR_SOURCE_DIR) + "/tests/secure/openpgp/make_protect_keys.sh " + key_dir.string() + " 2>&1",
        180);
    ASSERT_EQ(made.status, 0) << made.out;
  }
  static void TearDownTestSuite() {
    // The gpg agent works inside this home directory, so it is stopped before the directory is
    // removed.
    run_command("env GNUPGHOME=" + path("gnupg") + " gpgconf --kill all");
    std::error_code ignored;
    fs::remove_all(key_dir, ignored);
  }
};

TEST(PgpArmourTest, Crc24AndLayout) {
  const std::string check = "123456789";
  // With no input the checksum is the CRC-24 starting value itself.
  EXPECT_EQ(secure::openpgp::crc24({}), 0xB704CEu);
  // The usual check input of nine ASCII digits catches a wrong polynomial or bit order, which the
  // empty case can't.
  EXPECT_EQ(secure::openpgp::crc24(std::span(reinterpret_cast<const std::uint8_t*>(check.data()), check.size())),
            0x21CF02u);
  // 49 bytes: one full line of 64 characters and one of 4; the checksum of
  // the 49 bytes after "=".
  const std::vector<std::uint8_t> packets(49, 0xff);
  const std::uint32_t crc = secure::openpgp::crc24(packets);
  // The 24 bits go out highest byte first. Three bytes make exactly four base64 characters, so the
  // checksum line needs no padding.
  const std::uint8_t crc_bytes[] = {std::uint8_t(crc >> 16), std::uint8_t(crc >> 8), std::uint8_t(crc)};
  // The first 48 bytes are all one bits and give 64 slashes. The last byte, 0xff, splits into
  // 111111 and 110000, which gives "/w" and two padding signs.
  EXPECT_EQ(secure::openpgp::armor("PGP MESSAGE", packets), "-----BEGIN PGP MESSAGE-----\n\n" + std::string(64, '/') +
                                                                "\n/w==\n=" + util::encode_base64(crc_bytes) +
                                                                "\n-----END PGP MESSAGE-----\n");
}

TEST(PgpArmourTest, ChecksumAgreesWithLibrnp) {
  // librnp's own armour of the same bytes carries the same "=" line; sizes
  // around the eight-byte steps and a large one (librnp armours no empty
  // input; the empty checksum is above).
  for (const std::size_t size : {1, 2, 3, 7, 8, 9, 15, 16, 17, 63, 64, 65, 1000, 1048579}) {
    SCOPED_TRACE(size);
    std::vector<std::uint8_t> packets(size);
    // A repeatable spread of byte values, so a failing size fails again with the same data.
    for (std::size_t i = 0; i < size; ++i) packets[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 13);
    rnp_input_t input = nullptr;
    rnp_output_t output = nullptr;
    // The false argument asks librnp not to copy, so packets must stay alive and unchanged until
    // the input is destroyed.
    ASSERT_EQ(rnp().input_from_memory(&input, packets.data(), packets.size(), false), RNP_SUCCESS);
    ASSERT_EQ(rnp().output_to_memory(&output, 0), RNP_SUCCESS);
    ASSERT_EQ(rnp().enarmor(input, output, "message"), RNP_SUCCESS);
    std::uint8_t* buffer = nullptr;
    size_t length = 0;
    ASSERT_EQ(rnp().output_memory_get_buf(output, &buffer, &length, false), RNP_SUCCESS);
    // The buffer was also requested without a copy and belongs to the output object; the string
    // must be built before output_destroy.
    const std::string theirs(reinterpret_cast<const char*>(buffer), length);
    rnp().output_destroy(output);
    rnp().input_destroy(input);
    const std::string ours = secure::openpgp::armor("PGP MESSAGE", packets);
    const auto checksum = [](const std::string& armour) {
      // Searching for an equals sign at the start of a line skips base64 padding, which stands at
      // a line's end. The five characters are "=" and the four of the checksum.
      const std::size_t at = armour.rfind("\n=");
      return at == std::string::npos ? std::string() : armour.substr(at + 1, 5);
    };
    // Without this size check, two armours lacking a checksum would compare equal as empty
    // strings.
    EXPECT_EQ(checksum(ours).size(), 5u) << ours;
    EXPECT_EQ(checksum(ours), checksum(theirs)) << theirs;
  }
}

TEST_F(PgpProtectTest, SignatureVerifiesOverTheFirstPart) {
  auto result = secure::openpgp::pgp_mime_sign(entity, anna());
  ASSERT_TRUE(result.ok()) << result.failure();
  const std::string& text = result.value();
  const std::string head =
      "Content-Type: multipart/signed; micalg=pgp-sha256; protocol=\"application/pgp-signature\"; boundary=\"qmp-";
  ASSERT_TRUE(text.starts_with(head)) << text;
  // The boundary is random, so it is cut from the result. head already contains its first four
  // characters, "qmp-"; 32 more follow, 36 in all.
  const std::string boundary = text.substr(head.size() - 4, 36);
  const std::string part_head =
      "\"\r\n\r\n--" + boundary + "\r\n" + entity + "\r\n--" + boundary +
      "\r\nContent-Type: application/pgp-signature; name=\"signature.asc\"\r\n"
      "Content-Disposition: attachment; filename=\"signature.asc\"\r\n\r\n-----BEGIN PGP SIGNATURE-----\n\n";
  // Skipping head and the remaining 32 characters lands on the closing quote, where part_head
  // begins.
  EXPECT_EQ(text.substr(head.size() + 32, part_head.size()), part_head);
  EXPECT_TRUE(text.ends_with("-----END PGP SIGNATURE-----\n\r\n--" + boundary + "--\r\n"));
  const std::string armour = armour_in(text, "PGP SIGNATURE");
  EXPECT_TRUE(armour_lines_fit(armour));

  write("signature.asc", armour);
  // Only the entity is written: the CRLF before the next delimiter belongs to the delimiter and
  // isn't signed.
  write("part", entity);
  const auto verified = run_command(gpg("--verify " + path("signature.asc") + " " + path("part") + " 2>&1"));
  EXPECT_EQ(verified.status, 0) << verified.out;
  const auto packets = run_command(gpg("--list-packets " + path("signature.asc") + " 2>&1"));
  // Class 0x00 is a signature over binary data, so line ends are hashed as they are. Digest 8
  // below is SHA-256, which has to agree with the micalg parameter in the header.
  EXPECT_NE(packets.out.find("sigclass 0x00"), std::string::npos) << packets.out;
  EXPECT_NE(packets.out.find("digest algo 8"), std::string::npos) << packets.out;
  // gpg lists the 64-bit key id, which is the last 16 of the fingerprint's 40 hex digits; hence
  // the cut at 24.
  EXPECT_NE(packets.out.find(trimmed(read("anna.fpr")).substr(24)), std::string::npos) << packets.out;

  // Signing the same entity again must pick a new boundary; a constant one would be found here.
  auto second = secure::openpgp::pgp_mime_sign(entity, anna());
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second.value().find(boundary), std::string::npos);
}

TEST_F(PgpProtectTest, SigningFailures) {
  // Wrong password, no password, a public key only, and text that is no key. Each must fail with a
  // message instead of throwing or returning unsigned mail.
  for (const secure::openpgp::StoredKey& key : {secure::openpgp::StoredKey{read("anna.sec.asc"), "falsch", true},
                                                secure::openpgp::StoredKey{read("anna.sec.asc"), "", true},
                                                secure::openpgp::StoredKey{read("bert.pub.asc"), "", false},
                                                secure::openpgp::StoredKey{"kein Schluessel", "", true}}) {
    auto result = secure::openpgp::pgp_mime_sign(entity, key);
    ASSERT_FALSE(result.ok());
    EXPECT_FALSE(result.failure().empty());
  }
}

TEST_F(PgpProtectTest, EncryptedMessageDecryptsToTheEntity) {
  // Four recipients, so four session key packets are expected below. Cora's and Finn's keys have
  // several subkeys and test the choice among them.
  auto result = secure::openpgp::pgp_mime_encrypt(
      entity, {read("bert.pub.asc"), read("cora.pub.asc"), read("anna.pub.asc"), read("finn.pub.asc")});
  ASSERT_TRUE(result.ok()) << result.failure();
  const std::string& text = result.value();
  const std::string head = "Content-Type: multipart/encrypted; protocol=\"application/pgp-encrypted\"; boundary=\"qmp-";
  ASSERT_TRUE(text.starts_with(head)) << text;
  const std::string boundary = text.substr(head.size() - 4, 36);
  const std::string parts =
      "\"\r\n\r\n--" + boundary + "\r\nContent-Type: application/pgp-encrypted\r\n\r\nVersion: 1\r\n\r\n--" + boundary +
      "\r\nContent-Type: application/octet-stream; name=\"encrypted.asc\"\r\n\r\n-----BEGIN PGP MESSAGE-----\n\n";
  EXPECT_EQ(text.substr(head.size() + 32, parts.size()), parts);
  EXPECT_TRUE(text.ends_with("-----END PGP MESSAGE-----\n\r\n--" + boundary + "--\r\n"));
  const std::string armour = armour_in(text, "PGP MESSAGE");
  EXPECT_TRUE(armour_lines_fit(armour));
  write("encrypted.asc", armour);

  // The session key option makes gpg print the cipher number in front of the key, which the check
  // below uses.
  const auto decrypted = run_command(
      gpg("--show-session-key --decrypt --output " + path("decrypted") + " " + path("encrypted.asc") + " 2>&1"));
  ASSERT_EQ(decrypted.status, 0) << decrypted.out;
  // Byte for byte the same, CRLF included.
  EXPECT_EQ(read("decrypted"), entity);
  EXPECT_NE(decrypted.out.find("session key: '9:"), std::string::npos) << decrypted.out;  // AES-256

  // With --list-only gpg doesn't decrypt, so this listing serves for the outer packets, the ones
  // addressed to each recipient.
  const auto listed = run_command(gpg("--list-only --list-packets " + path("encrypted.asc") + " 2>&1"));
  const std::string& packets = listed.out;
  std::size_t session_keys = 0;
  // Starting again at at + 1 moves past the current match; searching from at would find it
  // forever.
  for (std::size_t at = packets.find(":pubkey enc packet: version 3"); at != std::string::npos;
       at = packets.find(":pubkey enc packet: version 3", at + 1)) {
    ++session_keys;
  }
  EXPECT_EQ(session_keys, 4u) << packets;
  // Cora's key: the valid encryption subkey, not the revoked, expired or signing one.
  EXPECT_NE(packets.find("keyid " + trimmed(read("cora.keyid"))), std::string::npos) << packets;
  std::istringstream cora_subkeys(read("cora.subkeys"));
  for (std::string keyid; std::getline(cora_subkeys, keyid);) {
    // The file holds the valid subkey too, so that one is skipped; any other id in the listing
    // means a wrong choice.
    if (keyid != trimmed(read("cora.keyid"))) {
      EXPECT_EQ(packets.find("keyid " + keyid), std::string::npos) << keyid << "\n" << packets;
    }
  }
  // Finn's key: the first of two valid encryption subkeys only.
  EXPECT_NE(packets.find("keyid " + trimmed(read("finn.keyid"))), std::string::npos) << packets;
  EXPECT_EQ(packets.find("keyid " + trimmed(read("finn.second.keyid"))), std::string::npos) << packets;
  // Without --list-only gpg decrypts first, so the packets inside the encrypted data are listed as
  // well.
  const auto full = run_command(gpg("--list-packets " + path("encrypted.asc") + " 2>&1"));
  // The modification detection code shows that the encrypted data is integrity protected.
  EXPECT_NE(full.out.find("mdc_method: 2"), std::string::npos) << full.out;
  // Mode b marks binary data, so gpg converts no line ends. Time 0 and an empty name show that
  // neither is passed on to recipients.
  EXPECT_NE(full.out.find(":literal data packet:\n\tmode b (62), created 0, name=\"\","), std::string::npos)
      << full.out;
  EXPECT_EQ(full.out.find("compressed packet"), std::string::npos) << full.out;
}

TEST_F(PgpProtectTest, SignedThenEncrypted) {
  auto signed_entity = secure::openpgp::pgp_mime_sign(entity, anna());
  ASSERT_TRUE(signed_entity.ok());
  // The complete multipart/signed text becomes the content to encrypt, so the signature is hidden
  // from anyone who can't decrypt.
  auto result = secure::openpgp::pgp_mime_encrypt(signed_entity.value(), {read("bert.pub.asc")});
  ASSERT_TRUE(result.ok()) << result.failure();
  write("both.asc", armour_in(result.value(), "PGP MESSAGE"));
  const auto decrypted = run_command(gpg("--decrypt --output " + path("both.out") + " " + path("both.asc") + " 2>&1"));
  ASSERT_EQ(decrypted.status, 0) << decrypted.out;
  // The inner signature covers exact bytes, so the round trip must return the signed text
  // unchanged.
  EXPECT_EQ(read("both.out"), signed_entity.value());
}

TEST_F(PgpProtectTest, KeysThatCannotEncrypt) {
  // No subkey, a signing subkey only, an encryption subkey that expired.
  for (const std::string name : {"dora", "eva", "gina"}) {
    // Bert's key alone would work. Adding one unusable key must fail the whole call, because
    // otherwise a recipient would be dropped unnoticed.
    auto result = secure::openpgp::pgp_mime_encrypt(entity, {read("bert.pub.asc"), read(name + ".pub.asc")});
    ASSERT_FALSE(result.ok()) << name;
    EXPECT_EQ(result.failure(), "Schluessel kann nicht verschluesseln") << name;
  }
  auto unreadable = secure::openpgp::pgp_mime_encrypt(entity, {"kein Schluessel"});
  ASSERT_FALSE(unreadable.ok());
  // For an unreadable key only a non-empty message is required, not a fixed wording.
  EXPECT_FALSE(unreadable.failure().empty());
}

}  // namespace

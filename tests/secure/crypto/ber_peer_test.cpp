// parse_ber against the openssl command's own DER re-encoding of CMS objects.
#include "secure/crypto/ber.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "tests/secure/crypto/der_tree.hpp"
#include "tests/secure/crypto/peer_support.hpp"
#include "util/hex.hpp"

namespace {

using secure::crypto::Bytes;

// Each test gets its own temporary directory, one content file and three identities. fixtures()
// can only run after SetUp, because its commands quote the content and certificate paths.
class BerPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string text;
    // The text comes to 76,890 bytes with CRLF line ends; -binary keeps openssl from translating
    // them.
    for (int i = 0; i < 3000; ++i) text += "Zeile " + std::to_string(i) + " der Nachricht\r\n";
    peer::write_file(content, text);
    alice = peer::make_identity(dir, "alice", "rsa2048-alice", "/CN=Alice Example/O=Quelmar Test");
    bob = peer::make_identity(dir, "bob", "rsa2048-bob", "/CN=Bob Example");
    // Carol is made with the same key label as Bob. Only her certificate is used, as the extra one
    // in a signed object; she never signs.
    carol = peer::make_identity(dir, "carol", "rsa2048-bob", "/CN=Carol Example");
  }

  struct Fixture {
    std::string name;
    Bytes bytes;
  };

  // Signed and encrypted objects in DER and in openssl's streamed BER.
  std::vector<Fixture> fixtures() {
    const std::string sign = "openssl cms -sign -binary -in '" + content + "' -signer '" + alice.cert_pem +
                             "' -inkey '" + alice.key_pem + "' -outform DER";
    const std::string encrypt = "openssl cms -encrypt -binary -in '" + content + "' -outform DER";
    // Two recipients give the recipient set two members, whose order DER fixes by their encoding.
    const std::string both = "-recip '" + alice.cert_pem + "' -recip '" + bob.cert_pem + "'";
    const std::pair<const char*, std::string> commands[] = {
        {"detached", sign},
        {"detached, two signers, extra certificate",
         sign + " -signer '" + bob.cert_pem + "' -inkey '" + bob.key_pem + "' -certfile '" + carol.cert_pem + "'"},
        {"attached, streamed", sign + " -stream"},
        {"attached, PSS", sign + " -nodetach -keyopt rsa_padding_mode:pss"},
        {"enveloped AES-CBC", encrypt + " -aes256 " + both},
        {"enveloped, streamed", encrypt + " -aes128 -stream " + both},
        {"enveloped triple DES, OAEP",
         encrypt + " -des3 -recip '" + alice.cert_pem + "' -keyopt rsa_padding_mode:oaep -keyopt rsa_oaep_md:sha256"},
        {"auth-enveloped AES-GCM, streamed", encrypt + " -aes-256-gcm -stream " + both},
    };
    std::vector<Fixture> out;
    int n = 0;
    for (const auto& [name, command] : commands) {
      // The counter gives each command its own output, fixture-1.der up to fixture-8.der.
      const std::string path = dir.file("fixture-" + std::to_string(++n) + ".der");
      peer::run_or_throw(command + " -out '" + path + "'");
      out.push_back({name, peer::read_file(path)});
    }
    return out;
  }

  peer::TempDir dir;
  // Initialised from dir, so dir must stay declared above it: members are constructed in
  // declaration order.
  std::string content = dir.file("content.txt");
  peer::Identity alice;
  peer::Identity bob;
  peer::Identity carol;
};

TEST_F(BerPeer, MatchesOpensslDerEncoding) {
  for (const auto& fixture : fixtures()) {
    SCOPED_TRACE(fixture.name);
    // Both names are reused for each fixture, and the files are overwritten before they are read
    // again.
    const std::string in = dir.file("in.der");
    const std::string out = dir.file("out.der");
    peer::write_file(in, fixture.bytes);
    peer::run_or_throw("openssl cms -cmsout -inform DER -in '" + in + "' -outform DER -out '" + out + "'");
    auto ours = secure::crypto::parse_ber(fixture.bytes);
    ASSERT_TRUE(ours.ok()) << ours.error().text();
    // Compared as hex so that a mismatch prints as readable text.
    EXPECT_EQ(util::encode_hex(*ours), util::encode_hex(peer::read_file(out)));
  }
}

TEST_F(BerPeer, OtherEncodingsOfTheSameObjectGiveTheSameDer) {
  // The fixed seed makes a failing round repeatable.
  std::mt19937 random(2024);
  for (const auto& fixture : fixtures()) {
    SCOPED_TRACE(fixture.name);
    auto expected = secure::crypto::parse_ber(fixture.bytes);
    ASSERT_TRUE(expected.ok()) << expected.error().text();
    // The tree starts from the normalised DER, so every mangled variant derives from the exact
    // bytes it must return to.
    const der_tree::Node tree = der_tree::parse(*expected);
    for (int round = 0; round < 20; ++round) {
      const Bytes mangled = der_tree::encode(der_tree::mangle(tree, random));
      auto result = secure::crypto::parse_ber(mangled);
      ASSERT_TRUE(result.ok()) << result.error().text();
      // The fatal form stops at the first difference, and the printed round together with the seed
      // identifies the variant.
      ASSERT_EQ(*result, *expected) << "round " << round;
    }
  }
}

}  // namespace

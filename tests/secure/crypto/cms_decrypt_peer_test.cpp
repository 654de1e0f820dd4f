// Encrypted messages made by the openssl command, opened by our decryption.
#include "secure/crypto/cms_decrypt.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "secure/crypto/ber.hpp"
#include "secure/crypto/der.hpp"
#include "tests/secure/crypto/der_tree.hpp"
#include "tests/secure/crypto/peer_support.hpp"

namespace {

using der_tree::Node;
using secure::crypto::Bytes;
using secure::crypto::CryptoErrorKind;

// Paths into an EnvelopedData or AuthEnvelopedData ContentInfo as parse_ber writes it.
Node& enveloped(Node& root) { return root.at({1, 0}); }
// The set of recipients is the second field, after the version. It is sorted, so "first" names a
// certain recipient only in messages with a single one.
Node& first_recipient(Node& root) { return enveloped(root).at({1, 0}); }
// The third field, after version and recipients. Its children are the content type, the algorithm
// and, if present, the ciphertext.
Node& content_info(Node& root) { return enveloped(root).children.at(2); }

// Each test encrypts one shared content file with openssl and opens the result with
// decrypt_enveloped. encrypt() makes a message, edited() changes one spot in its decoded tree,
// open() decrypts as a given identity, and expect_failure() compares kind and detail.
class DecryptionPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    // Long enough to be streamed in several pieces, with every byte value.
    for (int i = 0; i < 70000; ++i) content.push_back(static_cast<std::uint8_t>((i * 7) ^ (i >> 8)));
    peer::write_file(content_path, content);
    alice = peer::make_identity(dir, "alice", "rsa2048-alice",
                                "/CN=Alice Example/O=Quelmar Test/emailAddress=alice@example.org");
  }

  // `recipients` are openssl arguments such as "-recip a.pem -keyopt ...".
  Bytes encrypt(const std::string& options, const std::string& recipients) {
    // The counter gives every message its own file, so several can be made within one test.
    const std::string out = dir.file("message-" + std::to_string(++count) + ".der");
    // The recipients come last and keep their own order, because openssl applies a -keyopt to the
    // -recip before it.
    peer::run_or_throw("openssl cms -encrypt -binary -in '" + content_path + "' -outform DER -out '" + out + "' " +
                       options + " " + recipients);
    return peer::read_file(out);
  }
  // The usual message: one recipient, Alice, so first_recipient() is her entry.
  Bytes encrypt(const std::string& options = "-aes256") { return encrypt(options, "-recip '" + alice.cert_pem + "'"); }

  // Normalises the message before the edit, so the paths above hold for streamed input too.
  // Encoding the tree again recomputes the lengths, which leaves the object well formed apart from
  // the intended change.
  static Bytes edited(const Bytes& message, const std::function<void(Node&)>& edit) {
    auto der = secure::crypto::parse_ber(message);
    // Throws because gtest's ASSERT macros work only in functions that return void.
    if (!der) throw std::runtime_error(der.error().text());
    Node root = der_tree::parse(*der);
    edit(root);
    return der_tree::encode(root);
  }

  secure::crypto::Result<Bytes> open(const Bytes& message, const peer::Identity& who) {
    const secure::crypto::OwnIdentity identity{who.cert_der, who.key_pkcs8_der};
    // Passes the one identity as a list of length 1; it has to live only until the call returns.
    return secure::crypto::decrypt_enveloped(message, {&identity, 1});
  }
  secure::crypto::Result<Bytes> open(const Bytes& message) { return open(message, alice); }

  // A failed ASSERT leaves only this helper, so the calling test goes on with its next case.
  // Without a detail argument the error's detail must be empty.
  static void expect_failure(const secure::crypto::Result<Bytes>& result, CryptoErrorKind kind,
                             const std::string& detail = {}) {
    ASSERT_FALSE(result.ok()) << "opened although it should fail";
    EXPECT_EQ(result.error().kind, kind);
    EXPECT_EQ(result.error().detail, detail);
  }

  peer::TempDir dir;
  // Needs dir to be constructed first, so it has to stay declared below it.
  std::string content_path = dir.file("content.bin");
  Bytes content;
  peer::Identity alice;
  int count = 0;
};

// Covers CBC and GCM, streamed and not, with the default key transport and with OAEP under its
// default and two chosen digests.
TEST_F(DecryptionPeer, OpensEveryCipherAndKeyTransport) {
  const std::string me = "-recip '" + alice.cert_pem + "'";
  const std::pair<const char*, std::string> cases[] = {
      {"-aes128", me},
      {"-aes192", me},
      {"-aes256", me},
      {"-des3", me},
      {"-aes-128-gcm", me},
      {"-aes-256-gcm", me},
      {"-aes256 -stream", me},
      {"-aes-128-gcm -stream", me},
      {"-aes128", me + " -keyopt rsa_padding_mode:oaep"},
      {"-aes256", me + " -keyopt rsa_padding_mode:oaep -keyopt rsa_oaep_md:sha256"},
      {"-aes-256-gcm", me + " -keyopt rsa_padding_mode:oaep -keyopt rsa_oaep_md:sha512"},
  };
  for (const auto& [options, recipients] : cases) {
    // Both parts are shown, since some cipher options appear in several rows that differ only in
    // the key transport.
    SCOPED_TRACE(std::string(options) + " " + recipients);
    auto result = open(encrypt(options, recipients));
    ASSERT_TRUE(result.ok()) << result.error().text();
    EXPECT_EQ(*result, content);
  }
}

TEST_F(DecryptionPeer, FindsItsEntryAmongSeveral) {
  const auto bob = peer::make_identity(dir, "bob", "rsa2048-bob", "/CN=Bob Example");
  // Each of the two is first in the sorted recipient set for one of them.
  const Bytes message = encrypt("-aes256", "-recip '" + bob.cert_pem + "' -recip '" + alice.cert_pem + "'");
  // Both open the same message, so one of them has to pass over an entry that is not theirs.
  for (const peer::Identity* who : std::initializer_list<const peer::Identity*>{&alice, &bob}) {
    auto result = open(message, *who);
    ASSERT_TRUE(result.ok()) << result.error().text();
    EXPECT_EQ(*result, content);
  }
}

TEST_F(DecryptionPeer, TriesEveryOwnIdentityOnOneReading) {
  const auto bob = peer::make_identity(dir, "bob", "rsa2048-bob", "/CN=Bob Example");
  const auto carol = peer::make_identity(dir, "carol", "rsa2048-carol", "/CN=Carol Example");
  // Carol comes first although the messages are for Alice or Bob, so an identity without an entry
  // must not end the search.
  const std::vector<secure::crypto::OwnIdentity> own = {
      {carol.cert_der, carol.key_pkcs8_der}, {alice.cert_der, alice.key_pkcs8_der}, {bob.cert_der, bob.key_pkcs8_der}};
  for (const peer::Identity* to : std::initializer_list<const peer::Identity*>{&alice, &bob}) {
    auto result = secure::crypto::decrypt_enveloped(encrypt("-aes256", "-recip '" + to->cert_pem + "'"), own);
    ASSERT_TRUE(result.ok()) << result.error().text();
    EXPECT_EQ(*result, content);
  }
  // Elements 1 and 2 of the list are Alice and Bob; the only identity that would fit, Carol, is
  // left out.
  expect_failure(
      secure::crypto::decrypt_enveloped(encrypt("-aes256", "-recip '" + carol.cert_pem + "'"), {own.data() + 1, 2}),
      CryptoErrorKind::NoMatchingRecipient);
  // An empty list of identities gives the same answer as a list in which none fits.
  expect_failure(secure::crypto::decrypt_enveloped(encrypt(), {}), CryptoErrorKind::NoMatchingRecipient);
}

TEST_F(DecryptionPeer, NoEntryForThisCertificate) {
  const auto bob = peer::make_identity(dir, "bob", "rsa2048-bob", "/CN=Bob Example");
  // With no matching entry the error says so, instead of reporting a failed decryption.
  expect_failure(open(encrypt("-aes256", "-recip '" + bob.cert_pem + "'")), CryptoErrorKind::NoMatchingRecipient);
  // Addressed by subject key identifier only: not matched, although it is our key.
  expect_failure(open(encrypt("-aes256 -keyid")), CryptoErrorKind::NoMatchingRecipient);
  // The same subject and key under another serial number is another certificate.
  const auto renewed = peer::make_identity(dir, "alice-renewed", "rsa2048-alice",
                                           "/CN=Alice Example/O=Quelmar Test/emailAddress=alice@example.org");
  expect_failure(open(encrypt("-aes256", "-recip '" + renewed.cert_pem + "'")), CryptoErrorKind::NoMatchingRecipient);
}

// The rows pin down which kind each fault gets: unknown algorithms or shapes are Unsupported,
// missing parts are InvalidData with a reason, and wrong keys, padding or tags are
// DecryptionFailed with an empty detail.
TEST_F(DecryptionPeer, RefusesAndFailsInOrder) {
  const std::string me = "-recip '" + alice.cert_pem + "'";
  // A well-formed CMS object of another type, so the refusal has to come from the content type and
  // not from the decoding.
  const std::string signed_path = dir.file("signed.der");
  peer::run_or_throw("openssl cms -sign -binary -in '" + content_path + "' -signer '" + alice.cert_pem + "' -inkey '" +
                     alice.key_pem + "' -outform DER -out '" + signed_path + "'");
  Bytes cut_short = encrypt();
  // The outer header still announces more than 70,000 octets, so reading stops at the very first
  // length.
  cut_short.resize(200);
  auto relabel_content = [](const char* dotted) {
    // Path 1, 0 is the object identifier of the content algorithm. Only the label changes;
    // encrypted key, IV and ciphertext stay as they were.
    return [dotted](Node& root) { content_info(root).at({1, 0}).content = secure::crypto::der::oid_from_text(dotted); };
  };
  struct Case {
    const char* name;
    Bytes message;
    CryptoErrorKind kind;
    std::string detail;
  };
  // The changed-key row uses OAEP because its own check detects an altered encrypted key. In the
  // relabelled AES-128 row the recovered key has 16 octets where AES-256 needs 32.
  const Case cases[] = {
      {"signed data", peer::read_file(signed_path), CryptoErrorKind::Unsupported, "Inhaltstyp 1.2.840.113549.1.7.2"},
      {"OAEP with SHA-224", encrypt("-aes256", me + " -keyopt rsa_padding_mode:oaep -keyopt rsa_oaep_md:sha224"),
       CryptoErrorKind::Unsupported, "OAEP mit 2.16.840.1.101.3.4.2.4"},
      {"unknown key transport",
       edited(encrypt(),
              [](Node& root) {
                // In a recipient entry child 2 is the key transport algorithm and child 3 the
                // encrypted key; this replaces the algorithm's identifier.
                first_recipient(root).at({2, 0}).content = secure::crypto::der::oid_from_text("1.2.840.10045.2.1");
              }),
       CryptoErrorKind::Unsupported, "Schluesseltransport 1.2.840.10045.2.1"},
      {"changed encrypted key",
       edited(encrypt("-aes256", me + " -keyopt rsa_padding_mode:oaep"),
              [](Node& root) { first_recipient(root).children.at(3).content[17] ^= 0x01; }),
       CryptoErrorKind::DecryptionFailed, ""},
      {"AES-128 key used for AES-256", edited(encrypt("-aes128"), relabel_content("2.16.840.1.101.3.4.1.42")),
       CryptoErrorKind::DecryptionFailed, ""},
      {"RC2 content", edited(encrypt("-aes128"), relabel_content("1.2.840.113549.3.2")), CryptoErrorKind::Unsupported,
       "Inhaltsverfahren 1.2.840.113549.3.2"},
      {"CBC without IV", edited(encrypt(), [](Node& root) { content_info(root).children.at(1).children.pop_back(); }),
       CryptoErrorKind::InvalidData, "ohne IV"},
      {"CBC without content", edited(encrypt(), [](Node& root) { content_info(root).children.pop_back(); }),
       CryptoErrorKind::InvalidData, "ohne Inhalt"},
      // The content fills whole blocks, so it ends in eight padding bytes of 8. A change in the block before
      // turns the last of them into 9 in every run; a change in the last block itself left valid padding
      // about once in 256 runs.
      {"broken padding",
       edited(encrypt("-des3"),
              [](Node& root) {
                auto& ciphertext = content_info(root).children.at(2).content;
                // Blocks have eight bytes, so this is the last byte of the block before the final
                // one. 70,000 bytes of content plus 8 of padding make 70,008, and the index is
                // 69,999. In CBC a flipped bit here flips the same bit in the last plaintext byte,
                // turning 8 into 9.
                ciphertext.at(ciphertext.size() - 9) ^= 0x01;
              }),
       CryptoErrorKind::DecryptionFailed, ""},
      {"AES-192-GCM", encrypt("-aes-192-gcm"), CryptoErrorKind::Unsupported,
       "Inhaltsverfahren 2.16.840.1.101.3.4.1.26"},
      {"GCM tag of 12 bytes",
       edited(encrypt("-aes-128-gcm"), [](Node& root) { enveloped(root).children.at(3).content.resize(12); }),
       CryptoErrorKind::Unsupported, "GCM nur mit 12 Byte Nonce und 16 Byte Tag"},
      {"GCM without parameters",
       edited(encrypt("-aes-256-gcm"), [](Node& root) { content_info(root).children.at(1).children.pop_back(); }),
       CryptoErrorKind::InvalidData, "ohne GCM-Parameter"},
      {"GCM ciphertext changed",
       edited(encrypt("-aes-256-gcm"), [](Node& root) { content_info(root).children.at(2).content[100] ^= 0x01; }),
       CryptoErrorKind::DecryptionFailed, ""},
      {"GCM tag changed",
       edited(encrypt("-aes-256-gcm"), [](Node& root) { enveloped(root).children.at(3).content[0] ^= 0x01; }),
       CryptoErrorKind::DecryptionFailed, ""},
      // Authenticated attributes that the sender did not authenticate: the tag no longer fits.
      {"GCM with added authenticated attributes",
       edited(encrypt("-aes-128-gcm"),
              [](Node& root) {
                // Holds version, recipients, content info and tag. The attributes belong between
                // the last two, so they go in at index 3 and the tag moves to 4.
                auto& fields = enveloped(root).children;
                Node attribute =
                    der_tree::constructed(0x30, {der_tree::oid("1.2.840.113549.1.9.3"),
                                                 der_tree::constructed(0x31, {der_tree::oid("1.2.840.113549.1.7.1")})});
                // 0xA1 is the constructed context tag [1], which stands in place of the SET tag.
                fields.insert(fields.begin() + 3, der_tree::constructed(0xA1, {attribute}));
              }),
       CryptoErrorKind::DecryptionFailed, ""},
      {"cut short", cut_short, CryptoErrorKind::InvalidData, "BER: Laenge passt nicht"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_failure(open(c.message), c.kind, c.detail);
  }
}

// GnuPG's gpgsm writes indefinite lengths and sends the ciphertext in pieces.
TEST_F(DecryptionPeer, OpensMessagesFromGpgsm) {
  // The tool is optional on a test machine, so its absence skips the test instead of failing it.
  if (peer::run_command("command -v gpgsm").status != 0) GTEST_SKIP() << "gpgsm is not installed";
  const std::string home = dir.file("gnupg");
  peer::fs::create_directory(home);
  // GnuPG expects a home directory that only its owner can use.
  peer::fs::permissions(home, peer::fs::perms::owner_all, peer::fs::perm_options::replace);
  // Revocation and policy checks are off, since the self-made certificate has nothing to look up.
  const std::string gpgsm = "gpgsm --homedir '" + home + "' --batch --disable-crl-checks --disable-policy-checks";
  // GnuPG starts background processes for this home. The destructor stops them on every way out,
  // including a failed ASSERT, and before the fixture removes the directory. It uses run_command
  // and ignores the status, because an exception leaving a destructor would end the program.
  struct StopDaemons {
    std::string home;
    ~StopDaemons() { peer::run_command("gpgconf --homedir '" + home + "' --kill all"); }
  } stop{home};
  peer::run_or_throw(gpgsm + " --import '" + alice.cert_pem + "'");
  const auto listing = peer::run_command("gpgsm --homedir '" + home + "' --with-colons --list-keys");
  // The leading newline ties the match to the start of a line.
  const auto at = listing.output.find("\nfpr:");
  // Checked before at is used, because the position arithmetic below would be meaningless without
  // a match.
  ASSERT_NE(at, std::string::npos) << listing.output;
  // Skips the five characters of the match and then the colons of the empty fields, which leads to
  // the fingerprint of 40 hex digits.
  const auto start = listing.output.find_first_not_of(':', at + 5);
  const std::string fingerprint = listing.output.substr(start, 40);
  // Trust the self-signed certificate as its own root.
  peer::write_file(home + "/trustlist.txt", fingerprint + " S relax\n");
  for (const char* cipher : {"AES", "AES256", "3DES"}) {
    SCOPED_TRACE(cipher);
    const std::string out = dir.file(std::string("gpgsm-") + cipher + ".der");
    // The fingerprint names exactly one certificate, so the choice does not depend on how gpgsm
    // matches names.
    peer::run_or_throw(gpgsm + " --cipher-algo " + cipher + " --recipient " + fingerprint + " --output '" + out +
                       "' --encrypt '" + content_path + "'");
    auto result = open(peer::read_file(out));
    ASSERT_TRUE(result.ok()) << result.error().text();
    EXPECT_EQ(*result, content);
  }
}

TEST_F(DecryptionPeer, OwnKeyMustBePkcs8Rsa) {
  const Bytes message = encrypt();
  // An EC key in proper PKCS#8 wrapping, so only the kind of key is wrong.
  const std::string ec_key = peer::cached_key("ec-p256", "-algorithm EC -pkeyopt ec_paramgen_curve:P-256");
  const std::string ec_der = dir.file("ec.key.der");
  const std::string rsa_traditional = dir.file("rsa-traditional.der");
  peer::run_or_throw("openssl pkcs8 -topk8 -nocrypt -in '" + ec_key + "' -outform DER -out '" + ec_der + "'");
  // The reverse case: Alice's own RSA key, but without the PKCS#8 wrapping.
  peer::run_or_throw("openssl rsa -in '" + alice.key_pem + "' -traditional -outform DER -out '" + rsa_traditional +
                     "'");
  Bytes trailing = alice.key_pkcs8_der;
  // One octet behind a valid key is enough for a refusal, so the key must fill its input exactly.
  trailing.push_back(0);
  for (const Bytes& key : {peer::read_file(ec_der), peer::read_file(rsa_traditional), Bytes{0x30, 0x00}, trailing}) {
    // The certificate is Alice's and matches the message each time, so only the key can cause the
    // error.
    const secure::crypto::OwnIdentity identity{alice.cert_der, key};
    expect_failure(secure::crypto::decrypt_enveloped(message, {&identity, 1}), CryptoErrorKind::InvalidData,
                   "privater Schluessel nicht lesbar");
  }
}

TEST_F(DecryptionPeer, OwnCertificateMustBeReadable) {
  Bytes broken = alice.cert_der;
  // The outer length now announces one octet more than there is.
  broken.resize(broken.size() - 1);
  const secure::crypto::OwnIdentity identity{broken, alice.key_pkcs8_der};
  // The message is meant for Alice, yet an unreadable own certificate is reported as invalid data
  // and not as a missing recipient.
  auto result = secure::crypto::decrypt_enveloped(encrypt(), {&identity, 1});
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind, CryptoErrorKind::InvalidData);
  // rfind with position 0 tests only the beginning, so the rest of the decoder's message may vary.
  EXPECT_EQ(result.error().detail.rfind("DER: Certificate", 0), 0u) << result.error().detail;
}

}  // namespace

// Detached signatures made by the openssl command, checked by our verifier.
#include "secure/crypto/cms_verify.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "secure/crypto/ber.hpp"
#include "secure/crypto/der.hpp"
#include "tests/secure/crypto/der_tree.hpp"
#include "tests/secure/crypto/peer_support.hpp"
#include "util/time.hpp"

namespace {

using der_tree::Node;
using secure::crypto::Bytes;
using secure::crypto::CryptoErrorKind;

// The text mixes CRLF line ends, UTF-8 letters and a line holding a single dot, so any text
// conversion would change its digest; sign passes -binary to keep the octets as they are. The
// literal is split before the letter e because a hex escape takes in all hex digits after it, and
// \x9fe would be read as one escape.
const std::string signed_text =
    "Content-Type: text/plain; charset=utf-8\r\n\r\nGr\xc3\xbc\xc3\x9f"
    "e aus der Werkstatt\r\n.\r\nEnde\r\n";

// Paths into a SignedData ContentInfo as parse_ber writes it.
Node& signed_data(Node& root) { return root.at({1, 0}); }
// The signer infos are the last child of SignedData whether or not the optional certificates come
// before them, hence back() instead of a fixed index. An empty signer set makes at(0) throw.
Node& first_signer(Node& root) { return signed_data(root).children.back().children.at(0); }

// The signed attributes [0] and the signature algorithm of a SignerInfo with attributes.
constexpr std::size_t signer_attributes = 3;
// These indexes count version, signer identifier, digest algorithm, attributes, signature
// algorithm, value. A signature made with -noattr lacks the attributes, so its algorithm would sit
// at 3 and its value at 4; edits using these constants need a signature with attributes.
constexpr std::size_t signer_algorithm = 4;
constexpr std::size_t signer_value = 5;

// An attribute is a SEQUENCE of an OID and a SET of values, so callers reach the first value
// through children.at(1).children.at(0). The result refers into the tree, so changing it changes
// what edited encodes.
Node& attribute(Node& signer, const char* dotted) {
  for (Node& a : signer.children.at(signer_attributes).children) {
    if (a.children.at(0).content == secure::crypto::der::oid_from_text(dotted)) return a;
  }
  // Throwing makes a test stop with an error when an expected attribute is absent, instead of
  // editing nothing and then checking an unchanged signature.
  throw std::runtime_error("attribute missing");
}

// Each test signs the same content with openssl, may alter the result through edited, and hands it
// to the verifier. Errors are compared by kind and by exact text, so changing a message in the
// verifier means changing it here too.
class SignaturePeer : public ::testing::Test {
 protected:
  // The same octets go to the file that openssl signs and to the buffer given to the verifier; a
  // difference between the two would fail even intact signatures.
  void SetUp() override {
    content = Bytes(signed_text.begin(), signed_text.end());
    peer::write_file(content_path, content);
    alice = peer::make_identity(dir, "alice", "rsa2048-alice",
                                "/CN=Alice Example/O=Quelmar Test/emailAddress=alice@example.org");
  }

  // Options come last because openssl applies -keyopt to the key named before it, and because a
  // further -signer and -inkey pair then adds a second signer. The counter gives each call its own
  // output file, so several signatures can be made in one test.
  Bytes sign(const std::string& options, const peer::Identity& signer) {
    const std::string out = dir.file("signature-" + std::to_string(++count) + ".der");
    peer::run_or_throw("openssl cms -sign -binary -in '" + content_path + "' -signer '" + signer.cert_pem +
                       "' -inkey '" + signer.key_pem + "' -outform DER -out '" + out + "' " + options);
    return peer::read_file(out);
  }
  Bytes sign(const std::string& options = "") { return sign(options, alice); }

  // The DER form as a tree, changed by `edit`, encoded again.
  static Bytes edited(const Bytes& signature, const std::function<void(Node&)>& edit) {
    // parse_ber first brings streamed or otherwise non-DER input to DER, so the paths used by the
    // edits hold. Encoding computes the lengths afresh, which lets an edit add or drop elements.
    // Nothing is signed again: an edit inside the signed attributes therefore breaks the signature
    // value.
    auto der = secure::crypto::parse_ber(signature);
    if (!der) throw std::runtime_error(der.error().text());
    Node root = der_tree::parse(*der);
    edit(root);
    return der_tree::encode(root);
  }

  static void expect_failure(const secure::crypto::Result<secure::crypto::VerifiedSignature>& result,
                             CryptoErrorKind kind, const std::string& detail) {
    // ASSERT leaves this helper before error() is read on a successful result. It returns from the
    // helper alone, so the calling test goes on with its next check.
    ASSERT_FALSE(result.ok()) << "verified although it should fail with " << detail;
    EXPECT_EQ(result.error().kind, kind);
    EXPECT_EQ(result.error().detail, detail);
  }

  peer::TempDir dir;
  // The initializer calls dir.file, so dir must stay declared above this member; members are
  // initialized in declaration order.
  std::string content_path = dir.file("content.txt");
  Bytes content;
  peer::Identity alice;
  int count = 0;
};

TEST_F(SignaturePeer, VerifiesEveryDigestAndPadding) {
  struct Case {
    const char* options;
    bool with_attributes;
  };
  // The rows cover both RSA paddings, with and without signed attributes, and a signer named by
  // key identifier. The salt length is set in one row and left to openssl's choice in the other
  // PSS rows.
  const Case cases[] = {
      {"-md sha1", true},
      {"-md sha256", true},
      {"-md sha384", true},
      {"-md sha512", true},
      {"-md sha1 -keyopt rsa_padding_mode:pss", true},
      {"-md sha256 -keyopt rsa_padding_mode:pss", true},
      {"-md sha512 -keyopt rsa_padding_mode:pss -keyopt rsa_pss_saltlen:32", true},
      {"-md sha256 -noattr", false},
      {"-md sha384 -noattr -keyopt rsa_padding_mode:pss", false},
      {"-md sha256 -keyid", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    auto result = secure::crypto::verify_detached_signature(sign(c.options), content);
    // The streamed text is evaluated only when the assertion fails, so error() is not called on a
    // good result. ASSERT is needed because the lines below dereference the result.
    ASSERT_TRUE(result.ok()) << result.error().text();
    EXPECT_EQ(result->signer_certificate, alice.cert_der);
    EXPECT_EQ(result->certificates, std::vector<Bytes>{alice.cert_der});
    if (c.with_attributes) {
      ASSERT_TRUE(result->signing_time.has_value());
      // openssl stamps the time of signing, so the test can only ask for a value near the present;
      // 600 seconds leave room for a slow run.
      EXPECT_NEAR(static_cast<double>(*result->signing_time), static_cast<double>(util::unix_now()), 600.0);
    } else {
      EXPECT_FALSE(result->signing_time.has_value());
    }
  }
}

// This is the accepting side of the size limit; OtherKeysAreNotCheckable holds the refusing side
// with an 8192-bit key.
TEST_F(SignaturePeer, FourThousandBitKeyIsTheLargestAccepted) {
  const auto big =
      peer::make_identity(dir, "big", "rsa4096", "/CN=Big Key", "-algorithm RSA -pkeyopt rsa_keygen_bits:4096");
  auto result = secure::crypto::verify_detached_signature(sign("", big), content);
  ASSERT_TRUE(result.ok()) << result.error().text();
  EXPECT_EQ(result->signer_certificate, big.cert_der);
}

TEST_F(SignaturePeer, CarriedCertificatesComeSortedOnce) {
  const auto bob = peer::make_identity(dir, "bob", "rsa2048-bob", "/CN=Bob Example");
  const std::string extra = dir.file("extra.pem");
  peer::write_file(extra, peer::read_file(bob.cert_pem));
  auto result = secure::crypto::verify_detached_signature(sign("-certfile '" + extra + "'"), content);
  ASSERT_TRUE(result.ok()) << result.error().text();
  EXPECT_EQ(result->signer_certificate, alice.cert_der);
  std::vector<Bytes> expected{alice.cert_der, bob.cert_der};
  // Byte vectors compare octet by octet, so this is the order the verifier must return, whichever
  // certificate openssl wrote first.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(result->certificates, expected);

  // The same certificate sent twice and out of order is kept once.
  const Bytes doubled = edited(sign("-certfile '" + extra + "'"), [](Node& root) {
    auto& set = signed_data(root).children.at(3).children;
    // Child 3 of SignedData is the certificate set. With two certificates x and y it becomes x, y,
    // x, so the copies are not neighbours and dropping adjacent duplicates without sorting first
    // would leave one too many.
    set.push_back(set.front());
    std::reverse(set.begin(), set.end());
  });
  auto again = secure::crypto::verify_detached_signature(doubled, content);
  ASSERT_TRUE(again.ok()) << again.error().text();
  EXPECT_EQ(again->certificates, expected);
}

TEST_F(SignaturePeer, BerFormVerifiesLikeDer) {
  const Bytes der = sign("-md sha256");
  auto expected = secure::crypto::verify_detached_signature(der, content);
  ASSERT_TRUE(expected.ok()) << expected.error().text();
  // The fixed seed makes a failing round repeatable with the same standard library. The generator
  // is shared by the rounds, so each continues the sequence and gets a different encoding.
  std::mt19937 random(7);
  for (int round = 0; round < 10; ++round) {
    const Bytes ber = der_tree::encode(der_tree::mangle(der_tree::parse(der), random));
    // Without this check a round in which mangle changed nothing would pass without testing BER at
    // all.
    ASSERT_NE(ber, der);
    // The signature covers the DER encoding of the signed attributes, while mangle pads their
    // lengths and may cut the digest string inside them. Success thus shows that the verifier
    // restores DER before it hashes them.
    auto result = secure::crypto::verify_detached_signature(ber, content);
    ASSERT_TRUE(result.ok()) << result.error().text();
    EXPECT_EQ(result->signer_certificate, expected->signer_certificate);
    EXPECT_EQ(result->certificates, expected->certificates);
    EXPECT_EQ(result->signing_time, expected->signing_time);
  }
}

TEST_F(SignaturePeer, ChangedContentOrSignatureIsCaught) {
  Bytes changed = content;
  changed[changed.size() / 2] ^= 0x01;
  // With signed attributes the content is tied in through the messageDigest attribute, so a
  // changed octet shows as a digest mismatch, not as a bad signature value.
  expect_failure(secure::crypto::verify_detached_signature(sign(), changed), CryptoErrorKind::InvalidSignature,
                 "Inhalt wurde veraendert");
  // Without signed attributes the signature value itself no longer fits.
  expect_failure(secure::crypto::verify_detached_signature(sign("-noattr"), changed), CryptoErrorKind::InvalidSignature,
                 "Signaturwert passt nicht");

  const Bytes flipped =
      edited(sign(), [](Node& root) { first_signer(root).children.at(signer_value).content[10] ^= 0x80; });
  expect_failure(secure::crypto::verify_detached_signature(flipped, content), CryptoErrorKind::InvalidSignature,
                 "Signaturwert passt nicht");

  // Changing the digest attribute spoils both the digest comparison and the signature value. The
  // expected text shows that the digest is compared first.
  const Bytes wrong_digest = edited(sign(), [](Node& root) {
    attribute(first_signer(root), "1.2.840.113549.1.9.4").children.at(1).children.at(0).content[0] ^= 0x01;
  });
  expect_failure(secure::crypto::verify_detached_signature(wrong_digest, content), CryptoErrorKind::InvalidSignature,
                 "Inhalt wurde veraendert");

  const Bytes no_digest = edited(sign(), [](Node& root) {
    auto& attributes = first_signer(root).children.at(signer_attributes).children;
    const Node& digest = attribute(first_signer(root), "1.2.840.113549.1.9.4");
    // The element is found by address because Node has no equality operator. The digest reference
    // points into this same vector and must not be used after the erase.
    attributes.erase(std::find_if(attributes.begin(), attributes.end(), [&](const Node& a) { return &a == &digest; }));
  });
  expect_failure(secure::crypto::verify_detached_signature(no_digest, content), CryptoErrorKind::InvalidSignature,
                 "messageDigest fehlt");

  // A signed attribute changed after signing: the digest still fits, the signature does not.
  const Bytes other_time = edited(sign(), [](Node& root) {
    // Octet 1 is the second digit of the year. Flipping its lowest bit turns 5 (0x35) into 4
    // (0x34), and any digit stays a digit, so the time remains readable and the failure comes from
    // the signature value.
    attribute(first_signer(root), "1.2.840.113549.1.9.5").children.at(1).children.at(0).content[1] ^= 0x01;
  });
  expect_failure(secure::crypto::verify_detached_signature(other_time, content), CryptoErrorKind::InvalidSignature,
                 "Signaturwert passt nicht");
}

TEST_F(SignaturePeer, RefusesWhatItCannotCheck) {
  const std::string recipient = alice.cert_pem;
  const std::string enveloped = dir.file("enveloped.der");
  peer::run_or_throw("openssl cms -encrypt -binary -aes256 -in '" + content_path + "' -outform DER -out '" + enveloped +
                     "' '" + recipient + "'");
  // This signature serves two rows. Whole, it is refused for its digest; its first 100 octets fail
  // earlier, since the outer length still promises more data than is there.
  const Bytes md5 = sign("-md md5");
  struct Case {
    const char* name;
    Bytes signature;
    CryptoErrorKind kind;
    std::string detail;
  };
  // The kind separates a signature that cannot be judged (Unsupported) from one that is wrong
  // (InvalidSignature) or unreadable (InvalidData). A signer whose serial matches no carried
  // certificate gets the same answer as one sent without certificates.
  const Case cases[] = {
      {"not signed data", peer::read_file(enveloped), CryptoErrorKind::Unsupported, "Inhaltstyp 1.2.840.113549.1.7.3"},
      {"content inside", sign("-nodetach"), CryptoErrorKind::Unsupported, "Signatur mit eingebettetem Inhalt"},
      {"content inside, streamed BER", sign("-stream"), CryptoErrorKind::Unsupported,
       "Signatur mit eingebettetem Inhalt"},
      // Without the signer's certificate the signature is not checkable (not broken).
      {"no certificates", sign("-nocerts"), CryptoErrorKind::Unsupported, "Zertifikat des Unterzeichners fehlt"},
      {"no signer", edited(sign(), [](Node& root) { signed_data(root).children.back().children.clear(); }),
       CryptoErrorKind::InvalidSignature, "Signatur ohne Unterzeichner"},
      {"signer by key identifier, certificate left out", sign("-keyid -nocerts"), CryptoErrorKind::Unsupported,
       "Zertifikat des Unterzeichners fehlt"},
      {"signer with another serial",
       edited(sign(), [](Node& root) { first_signer(root).children.at(1).children.at(1).content.back() ^= 0x01; }),
       CryptoErrorKind::Unsupported, "Zertifikat des Unterzeichners fehlt"},
      {"MD5 digest", md5, CryptoErrorKind::Unsupported, "Hashverfahren 1.2.840.113549.2.5"},
      {"ECDSA signature algorithm",
       edited(sign(),
              [](Node& root) {
                // Only the algorithm is replaced; key and value stay RSA. The refusal must
                // therefore come from the identifier and name it.
                first_signer(root).children.at(signer_algorithm) =
                    der_tree::constructed(0x30, {der_tree::oid("1.2.840.10045.4.3.2")});
              }),
       CryptoErrorKind::Unsupported, "Signaturverfahren 1.2.840.10045.4.3.2"},
      {"cut short", Bytes(md5.begin(), md5.begin() + 100), CryptoErrorKind::InvalidData, "BER: Laenge passt nicht"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_failure(secure::crypto::verify_detached_signature(c.signature, content), c.kind, c.detail);
  }
}

TEST_F(SignaturePeer, HashOfTheSignatureAlgorithmIsNotCompared) {
  // sha1WithRSAEncryption beside a SHA-256 digest algorithm is checked as SHA-256.
  const Bytes relabelled = edited(sign("-md sha256"), [](Node& root) {
    // The signature algorithm lies outside the signed attributes, so relabelling it leaves the
    // signature value valid.
    first_signer(root).children.at(signer_algorithm) =
        der_tree::constructed(0x30, {der_tree::oid("1.2.840.113549.1.1.5"), der_tree::primitive(0x05, {})});
  });
  auto result = secure::crypto::verify_detached_signature(relabelled, content);
  EXPECT_TRUE(result.ok()) << result.error().text();
}

TEST_F(SignaturePeer, PssParametersDecideHashAndSalt) {
  // Without parameters: SHA-1 and a 20-byte salt.
  auto drop_parameters = [](Node& root) {
    auto& algorithm = first_signer(root).children.at(signer_algorithm).children;
    // The algorithm must hold exactly its OID and its parameters; otherwise pop_back would remove
    // something else. The lambda returns void, as ASSERT requires.
    ASSERT_EQ(algorithm.size(), 2u);
    algorithm.pop_back();
  };
  auto bare = secure::crypto::verify_detached_signature(
      edited(sign("-md sha1 -keyopt rsa_padding_mode:pss -keyopt rsa_pss_saltlen:20"), drop_parameters), content);
  EXPECT_TRUE(bare.ok()) << bare.error().text();

  // Dropping the parameters makes the PSS hash fall back to SHA-1, which contradicts the SHA-256
  // digest of the signer.
  expect_failure(secure::crypto::verify_detached_signature(
                     edited(sign("-md sha256 -keyopt rsa_padding_mode:pss"), drop_parameters), content),
                 CryptoErrorKind::InvalidSignature, "PSS-Hash weicht vom Hash der Signatur ab");

  const Bytes sha256_parameters = edited(sign("-md sha384 -keyopt rsa_padding_mode:pss"), [](Node& root) {
    // The path goes from the algorithm to its parameters (1), their first field [0], the hash
    // algorithm in it, and that algorithm's OID. SHA-256 there disagrees with the SHA-384 used for
    // signing.
    Node& hash = first_signer(root).children.at(signer_algorithm).at({1, 0, 0, 0});
    hash.content = secure::crypto::der::oid_from_text("2.16.840.1.101.3.4.2.1");
  });
  expect_failure(secure::crypto::verify_detached_signature(sha256_parameters, content),
                 CryptoErrorKind::InvalidSignature, "PSS-Hash weicht vom Hash der Signatur ab");

  // A salt length other than the one used makes the value fail.
  const Bytes other_salt =
      edited(sign("-md sha256 -keyopt rsa_padding_mode:pss -keyopt rsa_pss_saltlen:32"), [](Node& root) {
        // PSS fields with default values are left out in DER, so the salt length is searched by
        // its tag [2] and not by position. It is set to 0x10, 16 octets, where 32 were used.
        for (Node& field : first_signer(root).children.at(signer_algorithm).children.at(1).children) {
          if (field.is(0xA2)) field.children.at(0).content = {0x10};
        }
      });
  expect_failure(secure::crypto::verify_detached_signature(other_salt, content), CryptoErrorKind::InvalidSignature,
                 "Signaturwert passt nicht");

  const Bytes broken = edited(sign("-md sha256 -keyopt rsa_padding_mode:pss"), [](Node& root) {
    // An INTEGER stands where a SEQUENCE is required, so this is malformed data and not a failed
    // signature.
    first_signer(root).children.at(signer_algorithm).children.at(1) = der_tree::primitive(0x02, {0x01});
  });
  auto result = secure::crypto::verify_detached_signature(broken, content);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind, CryptoErrorKind::InvalidData);
}

TEST_F(SignaturePeer, OnlyTheFirstSignerCounts) {
  const auto bob = peer::make_identity(dir, "bob", "rsa2048-bob", "/CN=Bob Example");
  const Bytes both = sign("-signer '" + bob.cert_pem + "' -inkey '" + bob.key_pem + "'");
  // Signer infos form a SET, whose order need not follow the command line. The last check
  // therefore compares with the signer found here and not with alice.
  auto ok = secure::crypto::verify_detached_signature(both, content);
  ASSERT_TRUE(ok.ok()) << ok.error().text();

  auto spoil = [](std::size_t index) {
    // The index is captured by value because the returned lambda runs after spoil has ended.
    return [index](Node& root) {
      signed_data(root).children.back().children.at(index).children.at(signer_value).content[5] ^= 0x01;
    };
  };
  expect_failure(secure::crypto::verify_detached_signature(edited(both, spoil(0)), content),
                 CryptoErrorKind::InvalidSignature, "Signaturwert passt nicht");
  auto second_spoiled = secure::crypto::verify_detached_signature(edited(both, spoil(1)), content);
  ASSERT_TRUE(second_spoiled.ok()) << second_spoiled.error().text();
  EXPECT_EQ(second_spoiled->signer_certificate, ok->signer_certificate);
}

// ECDSA signers on P-256 and P-384 verify, named by issuer and serial or by
// subject key identifier, with the certificate sent or held by the caller;
// changed bytes still fail as such.
TEST_F(SignaturePeer, EcdsaOnP256AndP384) {
  Bytes changed = content;
  changed.back() ^= 0x01;
  for (const auto& [curve, key] : {std::pair{"P-256", "ec-p256"}, std::pair{"P-384", "ec-p384"}}) {
    const auto ec = peer::make_identity(dir, key, key, std::string("/CN=EC ") + curve,
                                        std::string("-algorithm EC -pkeyopt ec_paramgen_curve:") + curve);
    // SHA-384 on P-256 and SHA-512 on both curves give more bits than the curve order, so ECDSA
    // uses the leftmost ones: 256 of 512 on P-256.
    for (const char* options : {"", "-md sha384", "-keyid", "-noattr", "-md sha512 -keyid"}) {
      SCOPED_TRACE(std::string(curve) + " " + options);
      auto result = secure::crypto::verify_detached_signature(sign(options, ec), content);
      ASSERT_TRUE(result.ok()) << result.error().text();
      EXPECT_EQ(result->signer_certificate, ec.cert_der);
      // The expected text depends on the attributes: with them the digest comparison fails first,
      // with -noattr the signature value covers the content directly.
      expect_failure(secure::crypto::verify_detached_signature(sign(options, ec), changed),
                     CryptoErrorKind::InvalidSignature,
                     std::string(options).find("-noattr") != std::string::npos ? "Signaturwert passt nicht"
                                                                               : "Inhalt wurde veraendert");
    }
    // Sent without certificates: checkable only with the certificate at hand.
    const Bytes bare = sign("-nocerts -keyid", ec);
    expect_failure(secure::crypto::verify_detached_signature(bare, content), CryptoErrorKind::Unsupported,
                   "Zertifikat des Unterzeichners fehlt");
    // The certificate of alice comes first, so the verifier has to select by key identifier and
    // cannot simply take the first one held.
    const std::vector<Bytes> known{alice.cert_der, ec.cert_der};
    auto held = secure::crypto::verify_detached_signature(bare, content, known);
    ASSERT_TRUE(held.ok()) << held.error().text();
    EXPECT_EQ(held->signer_certificate, ec.cert_der);
    // The result lists what the signature carried; certificates supplied by the caller are not
    // added.
    EXPECT_TRUE(held->certificates.empty());
  }
}

// Both signatures are intact, so the answer must be Unsupported, not InvalidSignature. The curve
// and the key size are refused with the same text.
TEST_F(SignaturePeer, OtherKeysAreNotCheckable) {
  const auto p521 =
      peer::make_identity(dir, "p521", "ec-p521", "/CN=EC P-521", "-algorithm EC -pkeyopt ec_paramgen_curve:P-521");
  expect_failure(secure::crypto::verify_detached_signature(sign("", p521), content), CryptoErrorKind::Unsupported,
                 "Zertifikat ohne RSA- oder P-256/P-384-Schluessel");
  const auto huge =
      peer::make_identity(dir, "huge", "rsa8192", "/CN=Huge Key", "-algorithm RSA -pkeyopt rsa_keygen_bits:8192");
  expect_failure(secure::crypto::verify_detached_signature(sign("", huge), content), CryptoErrorKind::Unsupported,
                 "Zertifikat ohne RSA- oder P-256/P-384-Schluessel");
}

}  // namespace

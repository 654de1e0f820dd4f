// The content ciphers on their own, with ciphertexts made here by the
// OpenSSL primitives, so that padding and tags can be chosen exactly.
#include <gtest/gtest.h>

#include <algorithm>
#include <string_view>

#include <openssl/evp.h>

#include <memory>

#include "secure/crypto/cms_decrypt.hpp"
#include "secure/crypto/cms_structures.hpp"
#include "secure/crypto/der.hpp"
#include "tests/secure/crypto/der_tree.hpp"

namespace {

using secure::crypto::Bytes;
using secure::crypto::CryptoErrorKind;
using secure::crypto::EncryptedContentInfo;

// Owns one OpenSSL context and frees it on every way out. The deleter is a plain function pointer,
// so it has to be passed in along with the context.
struct CipherCtx {
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx{EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free};
};

// Raw CBC encryption without padding: the caller supplies whole blocks.
Bytes cbc_encrypt_raw(const EVP_CIPHER* cipher, const Bytes& key, const Bytes& iv, const Bytes& blocks) {
  CipherCtx c;
  // OpenSSL may write up to a block more than it was given in one call; 32 octets of slack cover
  // both ciphers used here.
  Bytes out(blocks.size() + 32);
  int n = 0;
  int m = 0;
  EVP_EncryptInit_ex(c.ctx.get(), cipher, nullptr, key.data(), iv.data());
  // Set after the cipher is chosen. With padding left on, OpenSSL would append a block of its own,
  // and the last block picked by the test would no longer be the last.
  EVP_CIPHER_CTX_set_padding(c.ctx.get(), 0);
  EVP_EncryptUpdate(c.ctx.get(), out.data(), &n, blocks.data(), static_cast<int>(blocks.size()));
  // Continues behind the n octets already written; the sum of both counts is the real size.
  EVP_EncryptFinal_ex(c.ctx.get(), out.data() + n, &m);
  out.resize(static_cast<std::size_t>(n + m));
  return out;
}

// GCM yields the tag apart from the ciphertext, and decrypt_gcm_content takes it as a separate
// argument as well.
struct Sealed {
  Bytes ciphertext;
  Bytes tag;
};

Sealed gcm_encrypt(const EVP_CIPHER* cipher, const Bytes& key, const Bytes& nonce, const Bytes& aad,
                   const Bytes& plain) {
  CipherCtx c;
  Sealed sealed{Bytes(plain.size() + 16), Bytes(16)};
  int n = 0;
  int m = 0;
  // The order of these three calls matters: the cipher is chosen first, then the nonce length is
  // set, and only then are key and nonce loaded, so the nonce is read with the right length.
  EVP_EncryptInit_ex(c.ctx.get(), cipher, nullptr, nullptr, nullptr);
  EVP_CIPHER_CTX_ctrl(c.ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr);
  EVP_EncryptInit_ex(c.ctx.get(), nullptr, nullptr, key.data(), nonce.data());
  // A null output marks the data as authenticated only. The count it leaves in n is overwritten by
  // the next call, so it does not add to the ciphertext size.
  if (!aad.empty()) EVP_EncryptUpdate(c.ctx.get(), nullptr, &n, aad.data(), static_cast<int>(aad.size()));
  EVP_EncryptUpdate(c.ctx.get(), sealed.ciphertext.data(), &n, plain.data(), static_cast<int>(plain.size()));
  EVP_EncryptFinal_ex(c.ctx.get(), sealed.ciphertext.data() + n, &m);
  sealed.ciphertext.resize(static_cast<std::size_t>(n + m));
  // The tag exists only after the final call, so it cannot be fetched earlier.
  EVP_CIPHER_CTX_ctrl(c.ctx.get(), EVP_CTRL_GCM_GET_TAG, 16, sealed.tag.data());
  return sealed;
}

// Holds the encodings that an EncryptedContentInfo's views point into.
struct ContentInfoFixture {
  Bytes algorithm_oid;
  Bytes parameters;
  Bytes ciphertext;

  // The result refers to this object's buffers, so the fixture must outlive it. Calling info() on
  // a temporary within the argument list works, because the temporary lives until the whole call
  // has ended.
  EncryptedContentInfo info() const {
    EncryptedContentInfo info;
    info.algorithm.oid = algorithm_oid;
    // Empty parameters leave the field unset, which is how the test for missing GCM parameters
    // gets its input.
    if (!parameters.empty()) {
      secure::crypto::der::Reader reader(parameters, "test");
      info.algorithm.parameters = *reader.read_any();
    }
    info.encrypted_content = secure::crypto::ByteView(ciphertext);
    return info;
  }
};

// For CBC the algorithm parameters are just the IV in an OCTET STRING.
ContentInfoFixture cbc_fixture(const char* dotted, const Bytes& iv, Bytes ciphertext) {
  return {secure::crypto::der::oid_from_text(dotted), der_tree::encode(der_tree::primitive(0x04, iv)),
          std::move(ciphertext)};
}

ContentInfoFixture gcm_fixture(const char* dotted, const Bytes& nonce, Bytes ciphertext) {
  // A SEQUENCE of the nonce and the tag length 16. With a 12-byte nonce it encodes as 30 11, then
  // 04 0c and the nonce, then 02 01 10.
  const Bytes parameters = der_tree::encode(
      der_tree::constructed(0x30, {der_tree::primitive(0x04, nonce), der_tree::primitive(0x02, {16})}));
  return {secure::crypto::der::oid_from_text(dotted), parameters, std::move(ciphertext)};
}

TEST(CbcContent, TripleDesPaddingIsChecked) {
  const Bytes key(24, 0x11);
  const Bytes iv(8, 0x22);
  struct Case {
    const char* name;
    Bytes last_block;
    bool opens;
    std::size_t plain_length;
  };
  // The last byte says how many bytes to remove, and all of those must carry the same value. Of 16
  // bytes a final 1 leaves 15, and a block of eights leaves the first 8. In 3, 2, 3 the count is
  // in range, but the middle byte disagrees.
  const Case cases[] = {
      {"one padding byte", {'a', 'b', 'c', 'd', 'e', 'f', 'g', 1}, true, 15},
      {"a whole block of padding", {8, 8, 8, 8, 8, 8, 8, 8}, true, 8},
      {"padding byte 9 exceeds the block", {9, 9, 9, 9, 9, 9, 9, 9}, false, 0},
      {"padding byte 0", {'a', 'b', 'c', 'd', 'e', 'f', 'g', 0}, false, 0},
      {"unequal padding bytes", {'a', 'b', 'c', 'd', 'e', 3, 2, 3}, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Built by copy rather than insert: GCC 12 at -O2 warns falsely on the
    // inlined insert of a short range.
    Bytes plain(8 + c.last_block.size());
    // A fixed first block precedes the block under test, so even a full block of padding leaves
    // some content.
    const std::string_view first_block = "01234567";
    std::copy(first_block.begin(), first_block.end(), plain.begin());
    std::copy(c.last_block.begin(), c.last_block.end(), plain.begin() + 8);
    const auto fixture = cbc_fixture("1.2.840.113549.3.7", iv, cbc_encrypt_raw(EVP_des_ede3_cbc(), key, iv, plain));
    auto result = secure::crypto::decrypt_cbc_content(fixture.info(), key);
    ASSERT_EQ(result.ok(), c.opens);
    if (c.opens) {
      EXPECT_EQ(*result, Bytes(plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(c.plain_length)));
    } else {
      // All padding faults must give the same kind of error.
      EXPECT_EQ(result.error().kind, CryptoErrorKind::DecryptionFailed);
    }
  }
}

TEST(CbcContent, WrongSizesFailToDecrypt) {
  const Bytes key(16, 0x33);
  const Bytes iv(16, 0x44);
  // Two blocks in which every byte is 16. The second is a valid full block of padding, so the
  // failures below come from the sizes and not from the padding.
  const Bytes blocks = cbc_encrypt_raw(EVP_aes_128_cbc(), key, iv, Bytes(32, 16));
  // Each row changes one size and keeps the rest valid. The partial block has 31 bytes; the empty
  // ciphertext has no last block from which a padding length could be read.
  const struct {
    const char* name;
    ContentInfoFixture fixture;
    Bytes key;
  } cases[] = {
      {"16-byte key for AES-256", cbc_fixture("2.16.840.1.101.3.4.1.42", iv, blocks), key},
      {"8-byte IV for AES", cbc_fixture("2.16.840.1.101.3.4.1.2", Bytes(8, 0), blocks), key},
      {"partial block", cbc_fixture("2.16.840.1.101.3.4.1.2", iv, Bytes(blocks.begin(), blocks.end() - 1)), key},
      {"no ciphertext at all", cbc_fixture("2.16.840.1.101.3.4.1.2", iv, {}), key},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = secure::crypto::decrypt_cbc_content(c.fixture.info(), c.key);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind, CryptoErrorKind::DecryptionFailed);
  }
  // The same blocks with the right sizes: 32 bytes, all padding.
  auto good = secure::crypto::decrypt_cbc_content(cbc_fixture("2.16.840.1.101.3.4.1.2", iv, blocks).info(), key);
  ASSERT_TRUE(good.ok());
  // The first block remains as content after the second is removed as padding.
  EXPECT_EQ(*good, Bytes(16, 16));
}

TEST(GcmContent, AuthenticatedAttributesAreCoveredByTheTag) {
  const Bytes key(32, 0x55);
  const Bytes nonce(12, 0x66);
  const Bytes plain = {'g', 'e', 'h', 'e', 'i', 'm'};
  // A content-type attribute, authenticated as a SET OF.
  const Bytes attributes = der_tree::encode(der_tree::constructed(
      0x30,
      {der_tree::oid("1.2.840.113549.1.9.3"), der_tree::constructed(0x31, {der_tree::oid("1.2.840.113549.1.7.1")})}));
  // The sender authenticates the encoding under the SET tag, so the test builds the additional
  // data through encode_as_set before sealing.
  const Bytes aad = secure::crypto::cms::encode_as_set(attributes);
  const Sealed sealed = gcm_encrypt(EVP_aes_256_gcm(), key, nonce, aad, plain);
  const auto fixture = gcm_fixture("2.16.840.1.101.3.4.1.46", nonce, sealed.ciphertext);

  auto opened = secure::crypto::decrypt_gcm_content(fixture.info(), sealed.tag, key, aad);
  ASSERT_TRUE(opened.ok()) << opened.error().text();
  EXPECT_EQ(*opened, plain);

  Bytes changed = aad;
  // A single flipped bit in the last byte; ciphertext, tag and key are unchanged, so only the
  // additional data can cause the refusal.
  changed.back() ^= 0x01;
  auto refused = secure::crypto::decrypt_gcm_content(fixture.info(), sealed.tag, key, changed);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind, CryptoErrorKind::DecryptionFailed);
  // Leaving the attributes out must fail as well: a caller cannot drop them and still get the
  // content.
  auto without = secure::crypto::decrypt_gcm_content(fixture.info(), sealed.tag, key, {});
  ASSERT_FALSE(without.ok());
  EXPECT_EQ(without.error().kind, CryptoErrorKind::DecryptionFailed);
}

TEST(GcmContent, RefusesOtherShapes) {
  const Bytes key(16, 0x77);
  const Bytes nonce(12, 0x01);
  const Sealed sealed = gcm_encrypt(EVP_aes_128_gcm(), key, nonce, {}, Bytes(40, 0x5a));
  // Shows that the unchanged input opens, so each refusal below is due to what its row alters.
  auto good = secure::crypto::decrypt_gcm_content(
      gcm_fixture("2.16.840.1.101.3.4.1.6", nonce, sealed.ciphertext).info(), sealed.tag, key, {});
  ASSERT_TRUE(good.ok());

  ContentInfoFixture no_parameters = gcm_fixture("2.16.840.1.101.3.4.1.6", nonce, sealed.ciphertext);
  // Clearing the bytes makes info() leave the parameters unset, although the algorithm still names
  // GCM.
  no_parameters.parameters.clear();
  // Borrows the CBC helper with a GCM algorithm, which puts a bare OCTET STRING where a SEQUENCE
  // is expected.
  ContentInfoFixture octet_parameters = cbc_fixture("2.16.840.1.101.3.4.1.6", nonce, sealed.ciphertext);
  // The kinds are kept apart: missing parameters are invalid data, other nonce or tag sizes and
  // AES-192 are unsupported, and a key of the wrong size is a failed decryption without detail.
  // The AES-192 row passes a key of the fitting 24 bytes, so it is the algorithm that is refused
  // and not the key length.
  const struct {
    const char* name;
    ContentInfoFixture fixture;
    Bytes tag;
    Bytes key;
    CryptoErrorKind kind;
    const char* detail;
  } cases[] = {
      {"no parameters", no_parameters, sealed.tag, key, CryptoErrorKind::InvalidData, "ohne GCM-Parameter"},
      {"8-byte nonce", gcm_fixture("2.16.840.1.101.3.4.1.6", Bytes(8, 1), sealed.ciphertext), sealed.tag, key,
       CryptoErrorKind::Unsupported, "GCM nur mit 12 Byte Nonce und 16 Byte Tag"},
      {"12-byte tag", gcm_fixture("2.16.840.1.101.3.4.1.6", nonce, sealed.ciphertext), Bytes(12, 0), key,
       CryptoErrorKind::Unsupported, "GCM nur mit 12 Byte Nonce und 16 Byte Tag"},
      {"AES-192-GCM", gcm_fixture("2.16.840.1.101.3.4.1.26", nonce, sealed.ciphertext), sealed.tag, Bytes(24, 0),
       CryptoErrorKind::Unsupported, "Inhaltsverfahren 2.16.840.1.101.3.4.1.26"},
      {"16-byte key for AES-256-GCM", gcm_fixture("2.16.840.1.101.3.4.1.46", nonce, sealed.ciphertext), sealed.tag, key,
       CryptoErrorKind::DecryptionFailed, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = secure::crypto::decrypt_gcm_content(c.fixture.info(), c.tag, c.key, {});
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind, c.kind);
    EXPECT_EQ(result.error().detail, c.detail);
  }
  // Parameters that are not GCMParameters are a decoding fault.
  auto fault = secure::crypto::decrypt_gcm_content(octet_parameters.info(), sealed.tag, key, {});
  ASSERT_FALSE(fault.ok());
  // Only the kind is compared here, not the decoder's wording.
  EXPECT_EQ(fault.error().kind, CryptoErrorKind::InvalidData);
}

}  // namespace

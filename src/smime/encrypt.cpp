// CMS EnvelopedData of outgoing entities.
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <array>

#include "crypto/cms_structures.hpp"
#include "crypto/der.hpp"
#include "crypto/der_writer.hpp"
#include "crypto/openssl_handles.hpp"
#include "mime/secured.hpp"
#include "smime/protect.hpp"
#include "util/base64.hpp"
#include "util/random.hpp"

namespace smime {

namespace der = crypto::der;
namespace oid = crypto::cms::oid;
using crypto::ByteView;
using crypto::Bytes;
using crypto::CryptoError;

namespace {

constexpr const char* id_data = "1.2.840.113549.1.7.1";
// 32 bytes are the 256 bits that AES-256 takes. aes_256_cbc gets the key as a bare pointer, so
// this size has to match the cipher.
constexpr std::size_t key_size = 32;

// Zeroes the bytes when it goes out of scope.
template <std::size_t N>
struct WipedArray {
  // OPENSSL_cleanse is used because a compiler may drop an ordinary clearing of memory that is
  // about to go away.
  std::array<std::uint8_t, N> bytes{};
  ~WipedArray() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

// Only the buffer held at the end is wiped. Growing the vector once it contains key bytes could
// leave a copy in the released memory.
struct WipedBytes {
  Bytes bytes;
  ~WipedBytes() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

// RSAES-PKCS1-v1_5: the block 00 02 <non-zero random> 00 <key>, padded here
// so that the block, which holds the key, is wiped after use.
crypto::Result<Bytes> wrap_key(EVP_PKEY* rsa, ByteView content_key) {
  const int modulus_size = EVP_PKEY_get_size(rsa);
  // The 11 bytes are three fixed ones and at least eight of padding, so a 32-byte key needs a
  // modulus of 43 bytes or more.
  if (modulus_size < static_cast<int>(content_key.size()) + 11) {
    return CryptoError::encryption_failed("RSA-Schluessel zu kurz");
  }
  WipedBytes block{Bytes(static_cast<std::size_t>(modulus_size))};
  Bytes& em = block.bytes;
  // Byte 0 keeps the zero it was created with, which makes the block, read as a number, smaller
  // than the modulus.
  em[1] = 0x02;
  // Index of the zero that separates padding and key. With a 256-byte modulus and a 32-byte key it
  // is 223: random bytes fill 2 to 222 and the key fills 224 to 255.
  const std::size_t padding_end = em.size() - content_key.size() - 1;
  util::fill_random(std::span(em).subspan(2, padding_end - 2));
  // A zero inside the padding would be read as the separator and shift the start of the key, so
  // such bytes are drawn again.
  for (std::size_t i = 2; i < padding_end; ++i) {
    while (em[i] == 0) util::fill_random(std::span(em).subspan(i, 1));
  }
  std::copy(content_key.begin(), content_key.end(), em.begin() + static_cast<std::ptrdiff_t>(padding_end + 1));

  const crypto::PkeyCtxPtr context(EVP_PKEY_CTX_new(rsa, nullptr));
  std::size_t size = em.size();
  Bytes wrapped(em.size());
  // The block is already padded and as long as the modulus, which is what RSA_NO_PADDING requires.
  if (!context || EVP_PKEY_encrypt_init(context.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_NO_PADDING) != 1 ||
      EVP_PKEY_encrypt(context.get(), wrapped.data(), &size, em.data(), em.size()) != 1) {
    return CryptoError::encryption_failed("RSA-Verschluesselung nicht moeglich");
  }
  wrapped.resize(size);
  return wrapped;
}

// Builds one recipient's entry: the certificate's issuer and serial number say whose it is, and
// the content key is wrapped with its public key. The leading 0 is the version that belongs to
// this way of naming a recipient.
crypto::Result<Bytes> recipient_info(ByteView cert, ByteView content_key) {
  auto parsed = crypto::cms::read_certificate(cert);
  if (!parsed) return parsed.error();
  if (!der::oid_is(parsed->public_key_algorithm.oid, oid::rsa_encryption)) {
    return CryptoError::unsupported("Empfaengerzertifikat ohne RSA-Schluessel");
  }
  auto rid = issuer_and_serial_of(cert);
  if (!rid) return rid.error();
  // d2i_PUBKEY moves the pointer it is given, so it gets a separate one.
  const unsigned char* at = parsed->subject_public_key_info.data();
  const crypto::PkeyPtr key(d2i_PUBKEY(nullptr, &at, static_cast<long>(parsed->subject_public_key_info.size())));
  if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) {
    return CryptoError::encryption_failed("RSA-Schluessel ungueltig");
  }
  auto wrapped = wrap_key(key.get(), content_key);
  if (!wrapped) return wrapped.error();
  return der::encode_sequence({der::encode_small_integer(0), *rid, der::encode_algorithm_with_null(oid::rsa_encryption),
                               der::encode_octet_string(*wrapped)});
}

crypto::Result<Bytes> aes_256_cbc(std::string_view plain, ByteView key, ByteView iv) {
  const crypto::CipherCtxPtr context(EVP_CIPHER_CTX_new());
  // The padding adds 1 to 16 bytes, a full block when the length is already a multiple of 16: 32
  // bytes become 48, and so do 33.
  Bytes out(plain.size() + 16);
  int written = 0;
  int last = 0;
  if (!context || EVP_EncryptInit_ex(context.get(), EVP_aes_256_cbc(), nullptr, key.data(), iv.data()) != 1 ||
      EVP_EncryptUpdate(context.get(), out.data(), &written, reinterpret_cast<const unsigned char*>(plain.data()),
                        static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(context.get(), out.data() + written, &last) != 1) {
    return CryptoError::encryption_failed("AES-Verschluesselung nicht moeglich");
  }
  out.resize(static_cast<std::size_t>(written + last));
  return out;
}

}  // namespace

// One random key encrypts the entity once and is wrapped separately for each recipient, so the
// ciphertext is shared by all of them.
crypto::Result<std::string> encrypt_entity(std::string_view entity, std::span<const Bytes> recipients) {
  if (recipients.empty()) return CryptoError::encryption_failed("keine Empfaenger");
  WipedArray<key_size> content_key;
  util::fill_random(content_key.bytes);
  std::vector<Bytes> infos;
  for (const Bytes& cert : recipients) {
    auto info = recipient_info(cert, content_key.bytes);
    // One unusable certificate stops the whole encryption, so no message leaves out a recipient
    // silently.
    if (!info) return info.error();
    infos.push_back(std::move(*info));
  }
  // Drawn anew for each message. It is not secret and is written into the algorithm parameters for
  // the recipient.
  std::array<std::uint8_t, 16> iv{};
  util::fill_random(iv);
  auto ciphertext = aes_256_cbc(entity, content_key.bytes, iv);
  if (!ciphertext) return ciphertext.error();

  const Bytes encrypted_content_info = der::encode_sequence(
      {der::encode_oid(id_data), der::encode_sequence({der::encode_oid(oid::aes256_cbc), der::encode_octet_string(iv)}),
       der::encode(der::tag_context(0), *ciphertext)});
  ciphertext->clear();
  const Bytes enveloped_data = der::encode_sequence(
      {der::encode_small_integer(0), der::encode_set_of(std::move(infos)), encrypted_content_info});
  const Bytes content_info = der::encode_sequence(
      {der::encode_oid(oid::enveloped_data), der::encode_members(der::tag_context_constructed(0), {enveloped_data})});

  std::string out;
  // 57 bytes give 76 base64 characters plus CRLF, hence 78 per line; 256 is room for the headers.
  // This only spares reallocations.
  out.reserve(content_info.size() / 57 * 78 + 256);
  out += "Content-Type: application/pkcs7-mime; smime-type=enveloped-data; name=\"smime.p7m\"\r\n"
         "Content-Transfer-Encoding: base64\r\n"
         "Content-Disposition: attachment; filename=\"smime.p7m\"\r\n\r\n";
  util::append_base64_lines(out, content_info, 76, "\r\n");
  return out;
}

// Signs before encrypting, so the signature is hidden inside the envelope. A null signer or null
// recipients skips that step, while an empty recipient list is an error. The outer headers are set
// aside first and stay readable.
util::Result<std::string> smime_sign_encrypt(std::string_view message, const OwnCert* signer,
                                             const std::vector<Bytes>* recipients,
                                             std::optional<std::int64_t> signing_time,
                                             std::optional<std::string_view> extra_headers) {
  mime::OuterSplit split = mime::split_outer_headers(message);
  if (signer) {
    auto signed_entity = sign_entity(split.entity, *signer, signing_time);
    if (!signed_entity) return util::Failure{signed_entity.error().text()};
    split.entity = std::move(*signed_entity);
  }
  if (recipients) {
    auto encrypted = encrypt_entity(split.entity, *recipients);
    if (!encrypted) return util::Failure{encrypted.error().text()};
    split.entity = std::move(*encrypted);
  }
  return mime::join_secured_message(split.outer_headers, split.entity, extra_headers);
}

}  // namespace smime

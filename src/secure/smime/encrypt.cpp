// CMS EnvelopedData of outgoing entities.
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <array>

#include "secure/crypto/cms_structures.hpp"
#include "secure/crypto/der.hpp"
#include "secure/crypto/der_writer.hpp"
#include "secure/crypto/openssl_handles.hpp"
#include "mime/secured.hpp"
#include "secure/smime/protect.hpp"
#include "util/base64.hpp"
#include "util/random.hpp"

namespace secure::smime {

namespace der = secure::crypto::der;
namespace oid = secure::crypto::cms::oid;
using secure::crypto::Bytes;
using secure::crypto::ByteView;
using secure::crypto::CryptoError;

namespace {

// The content key's length in bytes, as AES-256 needs it.
constexpr std::size_t key_size = 32;

// Zeroes the bytes when it goes out of scope.
template <std::size_t N>
struct WipedArray {
  std::array<std::uint8_t, N> bytes{};
  // A plain fill of memory about to die may be optimised away; OPENSSL_cleanse is not.
  ~WipedArray() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

// Wipes only the buffer held at the end. Growing the vector would leave an unwiped copy behind, so
// give it its full size at the start.
struct WipedBytes {
  Bytes bytes;
  ~WipedBytes() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

// RSAES-PKCS1-v1_5: the block 00 02 <non-zero random> 00 <key>, padded here
// so that the block, which holds the key, is wiped after use.
secure::crypto::Result<Bytes> wrap_key(EVP_PKEY* rsa, ByteView content_key) {
  const int modulus_size = EVP_PKEY_get_size(rsa);
  // The 11 bytes are 00 02, at least eight random bytes and the 00 before the key; a 32-byte key
  // thus needs a modulus of 43 bytes or more. Comparing as signed numbers also catches a size of
  // zero or below before it is cast.
  if (modulus_size < static_cast<int>(content_key.size()) + 11) {
    return CryptoError::encryption_failed("RSA-Schluessel zu kurz");
  }
  // The vector starts zeroed, which already supplies the leading 00 and the 00 separator before
  // the key.
  WipedBytes block{Bytes(static_cast<std::size_t>(modulus_size))};
  Bytes& em = block.bytes;
  em[1] = 0x02;
  // Index of the separator. For a 256-byte modulus and a 32-byte key it is 223: random bytes fill
  // 2 to 222 and the key takes 224 to 255.
  const std::size_t padding_end = em.size() - content_key.size() - 1;
  util::fill_random(std::span(em).subspan(2, padding_end - 2));
  // The receiver takes the first zero after the 02 as the separator, so a random zero would shift
  // the start of the key. Only the zero bytes are drawn again.
  for (std::size_t i = 2; i < padding_end; ++i) {
    while (em[i] == 0) util::fill_random(std::span(em).subspan(i, 1));
  }
  std::copy(content_key.begin(), content_key.end(), em.begin() + static_cast<std::ptrdiff_t>(padding_end + 1));

  const secure::crypto::PkeyCtxPtr context(EVP_PKEY_CTX_new(rsa, nullptr));
  std::size_t size = em.size();
  Bytes wrapped(em.size());
  // The block is already padded, so OpenSSL must add nothing. Without padding it wants input of
  // exactly the modulus size, which `em` has; the leading 00 keeps its value below the modulus.
  if (!context || EVP_PKEY_encrypt_init(context.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_NO_PADDING) != 1 ||
      EVP_PKEY_encrypt(context.get(), wrapped.data(), &size, em.data(), em.size()) != 1) {
    return CryptoError::encryption_failed("RSA-Verschluesselung nicht moeglich");
  }
  wrapped.resize(size);
  return wrapped;
}

secure::crypto::Result<Bytes> recipient_info(ByteView cert, ByteView content_key) {
  auto parsed = secure::crypto::cms::read_certificate(cert);
  if (!parsed) return parsed.error();
  // Checked on the certificate's algorithm identifier first, so another key type gets its own
  // error. The decoded key is checked again below before it is used.
  if (!der::oid_is(parsed->public_key_algorithm.oid, oid::rsa_encryption)) {
    return CryptoError::unsupported("Empfaengerzertifikat ohne RSA-Schluessel");
  }
  auto rid = issuer_and_serial_of(cert);
  if (!rid) return rid.error();
  // d2i_PUBKEY advances the pointer it is given, hence a separate one.
  const unsigned char* at = parsed->subject_public_key_info.data();
  const secure::crypto::PkeyPtr key(
      d2i_PUBKEY(nullptr, &at, static_cast<long>(parsed->subject_public_key_info.size())));
  if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) {
    return CryptoError::encryption_failed("RSA-Schluessel ungueltig");
  }
  auto wrapped = wrap_key(key.get(), content_key);
  if (!wrapped) return wrapped.error();
  // Version 0 goes with naming the recipient by issuer and serial number, as done here.
  return der::encode_sequence({der::encode_small_integer(0), *rid, der::encode_algorithm_with_null(oid::rsa_encryption),
                               der::encode_octet_string(*wrapped)});
}

// The DER ContentInfo of the EnvelopedData, built in one buffer: the
// headers of every level are worked out from the sizes beforehand and the
// ciphertext is written in place behind them, so the entity's size is never
// copied from level to level.
secure::crypto::Result<Bytes> enveloped_content_info(std::string_view entity, std::vector<Bytes> infos,
                                                     ByteView content_key) {
  // A new random IV for each message. It is not secret and travels in the clear as the parameter
  // of the cipher's algorithm identifier.
  std::array<std::uint8_t, 16> iv{};
  util::fill_random(iv);
  // Rounds up to the next multiple of 16, and a full block is added when the size already is one:
  // 0 gives 16, 32 gives 48 and 33 gives 48.
  const std::size_t cipher_size = entity.size() / 16 * 16 + 16;  // PKCS#7 padding, always added
  const Bytes data_type = der::encode_oid(oid::data);
  const Bytes algorithm = der::encode_sequence({der::encode_oid(oid::aes256_cbc), der::encode_octet_string(iv)});
  // The ciphertext sits directly under the primitive context tag 0, with no octet string header of
  // its own.
  const Bytes cipher_header = der::encode_header(der::tag_context(0), cipher_size);
  // Sizes are summed from the innermost level outwards, because a DER header carries the length of
  // its content and itself grows with it. A piece added at one level must enter that level's sum
  // and the list of pieces below.
  const std::size_t encrypted_info_size = data_type.size() + algorithm.size() + cipher_header.size() + cipher_size;
  const Bytes encrypted_info_header = der::encode_header(der::tag_sequence, encrypted_info_size);
  const Bytes version = der::encode_small_integer(0);
  const Bytes info_set = der::encode_set_of(std::move(infos));
  const std::size_t enveloped_size =
      version.size() + info_set.size() + encrypted_info_header.size() + encrypted_info_size;
  const Bytes enveloped_header = der::encode_header(der::tag_sequence, enveloped_size);
  const Bytes content_header =
      der::encode_header(der::tag_context_constructed(0), enveloped_header.size() + enveloped_size);
  const Bytes content_type = der::encode_oid(oid::enveloped_data);
  const std::size_t info_size = content_type.size() + content_header.size() + enveloped_header.size() + enveloped_size;
  const Bytes info_header = der::encode_header(der::tag_sequence, info_size);

  Bytes out;
  // The exact final size, so neither the inserts nor the later resize reallocate.
  out.reserve(info_header.size() + info_size);
  // The order is the nesting order of the structure, outermost header first. The cipher header
  // comes last because the ciphertext must follow it directly.
  for (const Bytes* piece : {&info_header, &content_type, &content_header, &enveloped_header, &version, &info_set,
                             &encrypted_info_header, &data_type, &algorithm, &cipher_header}) {
    out.insert(out.end(), piece->begin(), piece->end());
  }
  const std::size_t at = out.size();
  out.resize(at + cipher_size);

  const secure::crypto::CipherCtxPtr context(EVP_CIPHER_CTX_new());
  int written = 0;
  int last = 0;
  // Update writes the full blocks and Final the padded last one: a 33-byte entity gives 32 and
  // then 16. The sum must equal `cipher_size`, since the headers already written state that
  // length.
  if (!context || EVP_EncryptInit_ex(context.get(), EVP_aes_256_cbc(), nullptr, content_key.data(), iv.data()) != 1 ||
      EVP_EncryptUpdate(context.get(), out.data() + at, &written, reinterpret_cast<const unsigned char*>(entity.data()),
                        static_cast<int>(entity.size())) != 1 ||
      EVP_EncryptFinal_ex(context.get(), out.data() + at + written, &last) != 1 ||
      static_cast<std::size_t>(written + last) != cipher_size) {
    return CryptoError::encryption_failed("AES-Verschluesselung nicht moeglich");
  }
  return out;
}

// Appends the application/pkcs7-mime entity to `out`.
secure::crypto::Result<void> append_encrypted_entity(std::string& out, std::string_view entity,
                                                     std::span<const Bytes> recipients) {
  // Without a recipient the content key would be wrapped for nobody and the text could not be
  // opened again.
  if (recipients.empty()) return CryptoError::encryption_failed("keine Empfaenger");
  // One key encrypts the entity once, and that same key is then wrapped separately for each
  // recipient.
  WipedArray<key_size> content_key;
  util::fill_random(content_key.bytes);
  std::vector<Bytes> infos;
  for (const Bytes& cert : recipients) {
    auto info = recipient_info(cert, content_key.bytes);
    // A single unusable certificate fails the whole message; no recipient is silently left out.
    if (!info) return info.error();
    infos.push_back(std::move(*info));
  }
  auto content_info = enveloped_content_info(entity, std::move(infos), content_key.bytes);
  if (!content_info) return content_info.error();

  constexpr std::string_view headers =
      "Content-Type: application/pkcs7-mime; smime-type=enveloped-data; name=\"smime.p7m\"\r\n"
      "Content-Transfer-Encoding: base64\r\n"
      "Content-Disposition: attachment; filename=\"smime.p7m\"\r\n\r\n";
  // Each line carries 57 bytes as 76 characters plus CRLF, 78 in all. For 100 bytes that is (100 +
  // 56) / 57 = 2 lines, so 156 are reserved.
  out.reserve(out.size() + headers.size() + (content_info->size() + 56) / 57 * 78);
  // `out` is first changed here, after the last step that can fail, so an error leaves the
  // caller's text as it was.
  out += headers;
  util::append_base64_lines(out, *content_info, 76, "\r\n");
  return {};
}

}  // namespace

secure::crypto::Result<std::string> encrypt_entity(std::string_view entity, std::span<const Bytes> recipients) {
  std::string out;
  if (auto appended = append_encrypted_entity(out, entity, recipients); !appended) return appended.error();
  return out;
}

util::Result<std::string> smime_sign_encrypt(std::string_view message, const OwnCert* signer,
                                             const std::vector<Bytes>* recipients,
                                             std::optional<std::int64_t> signing_time,
                                             std::optional<std::string_view> extra_headers) {
  mime::OuterSplit split = mime::split_outer_headers(message);
  // Signing comes first, so the signature ends up inside the envelope. A null `signer` skips this
  // step.
  if (signer) {
    auto signed_entity = sign_entity(split.entity, *signer, signing_time);
    if (!signed_entity) return util::Failure{signed_entity.error().text()};
    split.entity = std::move(*signed_entity);
  }
  // Null means no encryption is wanted. An empty list is different: it reaches
  // append_encrypted_entity and fails there.
  if (!recipients) return mime::join_secured_message(split.outer_headers, split.entity, extra_headers);
  // The envelope is written straight behind the headers.
  std::string out = mime::join_secured_message(split.outer_headers, "", extra_headers);
  if (auto appended = append_encrypted_entity(out, split.entity, *recipients); !appended) {
    return util::Failure{appended.error().text()};
  }
  return out;
}

}  // namespace secure::smime

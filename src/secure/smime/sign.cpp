// Detached CMS signatures of outgoing entities.
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <array>
#include <string_view>

#include "secure/crypto/cms_structures.hpp"
#include "secure/crypto/der.hpp"
#include "secure/crypto/der_writer.hpp"
#include "secure/crypto/openssl_handles.hpp"
#include "mime/secured.hpp"
#include "secure/smime/protect.hpp"
#include "util/base64.hpp"

namespace secure::smime {

namespace der = secure::crypto::der;
namespace oid = secure::crypto::cms::oid;
using secure::crypto::Bytes;
using secure::crypto::ByteView;
using secure::crypto::CryptoError;

namespace {

// Builds a CMS Attribute: a SEQUENCE of the type's OID and a SET with exactly one value. The value
// must arrive as finished DER, as the callers below pass it.
Bytes attribute(const char* type, ByteView value) {
  return der::encode_sequence({der::encode_oid(type), der::encode_members(der::tag_set, {value})});
}

// The signing key: RSA, or EC on P-256 or P-384.
secure::crypto::PkeyPtr read_signing_key(ByteView pkcs8) {
  const unsigned char* at = pkcs8.data();
  const secure::crypto::Pkcs8Ptr info(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &at, static_cast<long>(pkcs8.size())));
  // The decoder moves `at` past what it read, so stray bytes after the PKCS#8 structure are
  // refused just like a structure that does not parse.
  if (!info || at != pkcs8.data() + pkcs8.size()) return nullptr;
  secure::crypto::PkeyPtr key(EVP_PKCS82PKEY(info.get()));
  if (!key) return nullptr;
  // An RSA key passes at any size here. A key restricted to RSA-PSS has another base id and ends
  // in the null return.
  if (EVP_PKEY_get_base_id(key.get()) == EVP_PKEY_RSA) return key;
  char group[32] = {};
  std::size_t length = 0;
  if (EVP_PKEY_get_base_id(key.get()) == EVP_PKEY_EC &&
      EVP_PKEY_get_group_name(key.get(), group, sizeof group, &length) == 1 &&
      (std::string_view(group, length) == "prime256v1" || std::string_view(group, length) == "secp384r1")) {
    return key;
  }
  return nullptr;
}

// RSA PKCS#1 v1.5 or ECDSA (DER), by the key, over SHA-256.
secure::crypto::Result<Bytes> sha256_signature(EVP_PKEY* key, ByteView data) {
  const secure::crypto::MdCtxPtr context(EVP_MD_CTX_new());
  std::size_t size = 0;
  // The call with a null output only asks for the largest possible signature size; the signature
  // is made by the second call.
  if (!context || EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key) != 1 ||
      EVP_DigestSign(context.get(), nullptr, &size, data.data(), data.size()) != 1) {
    return CryptoError::signing_failed("Signatur nicht moeglich");
  }
  Bytes signature(size);
  if (EVP_DigestSign(context.get(), signature.data(), &size, data.data(), data.size()) != 1) {
    return CryptoError::signing_failed("Signatur nicht moeglich");
  }
  // An ECDSA signature in DER varies in length: on P-256 room for 72 bytes is reserved and often
  // 70 or 71 are used. Without the cut, zero bytes would trail the signature.
  signature.resize(size);
  return signature;
}

}  // namespace

secure::crypto::Result<Bytes> issuer_and_serial_of(ByteView cert) {
  // The parse result serves only as a check of the whole certificate; the values returned come
  // from the walk over the raw DER below.
  auto parsed = secure::crypto::cms::read_certificate(cert);
  if (!parsed) return parsed.error();
  // The issuer's encoding as it stands: certificate, TBSCertificate, the
  // optional version, serial, signature algorithm, then the issuer.
  der::Reader top(cert, "Certificate");
  auto outer = top.enter(der::tag_sequence, "Certificate");
  if (!outer) return outer.error();
  auto tbs = outer->enter(der::tag_sequence, "TBSCertificate");
  if (!tbs) return tbs.error();
  // Version 1 certificates leave this field out, so the reader must be able to go straight on to
  // the serial number.
  if (auto version = tbs->read_optional(der::tag_context_constructed(0)); !version) return version.error();
  auto serial = tbs->read(der::tag_integer);
  if (!serial) return serial.error();
  if (auto algorithm = tbs->read(der::tag_sequence); !algorithm) return algorithm.error();
  auto issuer = tbs->read(der::tag_sequence);
  if (!issuer) return issuer.error();
  // The order is the reverse of the certificate's: issuer first, then serial. Both are copied as
  // encoded, so a recipient comparing bytes finds the same name.
  return der::encode_sequence({issuer->encoding, serial->encoding});
}

secure::crypto::Result<std::string> sign_entity(std::string_view entity, const OwnCert& signer,
                                                std::optional<std::int64_t> signing_time) {
  auto sid = issuer_and_serial_of(signer.cert);
  if (!sid) return sid.error();
  const secure::crypto::PkeyPtr key = read_signing_key(signer.key);
  if (!key) return CryptoError::invalid_data("privater Schluessel nicht lesbar");
  // The signer's certificate and each link are parsed before use, so one unreadable link fails the
  // signing instead of travelling in the message.
  std::vector<Bytes> certificates{signer.cert};
  for (const Bytes& link : signer.chain) {
    if (auto parsed = secure::crypto::cms::read_certificate(link); !parsed) return parsed.error();
    certificates.push_back(link);
  }

  std::array<std::uint8_t, 32> digest{};
  unsigned int digest_size = 0;
  // The digest covers the entity's exact bytes, and the same view goes into the multipart below; a
  // changed line end between the two would break the signature.
  if (EVP_Digest(entity.data(), entity.size(), digest.data(), &digest_size, EVP_sha256(), nullptr) != 1) {
    return CryptoError::signing_failed("Pruefsumme nicht berechenbar");
  }
  const std::optional<Bytes> time = signing_time ? der::encode_utc_time(*signing_time) : std::nullopt;
  // A missing signing time and one that UTCTime cannot hold end in the same failure.
  if (!time) return CryptoError::signing_failed("Signaturzeit nicht darstellbar");

  const Bytes attributes =
      der::encode_set_of({attribute(oid::content_type, der::encode_oid(oid::data)), attribute(oid::signing_time, *time),
                          attribute(oid::message_digest, der::encode_octet_string(digest))});
  // The signature is made over the attributes, not the entity, which is bound in through
  // messageDigest. CMS wants the input with its plain SET tag, so this must run before the tag is
  // replaced.
  auto signature = sha256_signature(key.get(), attributes);
  if (!signature) return signature.error();
  Bytes implicit_attributes = attributes;
  // Inside SignerInfo the attributes carry an implicit [0] tag: the first byte turns from 0x31
  // into 0xA0, while length and content stay.
  implicit_attributes[0] = der::tag_context_constructed(0);

  const Bytes sha256 = der::encode_algorithm_with_null(oid::sha256);
  // ECDSA's identifier carries no parameters.
  const Bytes signature_algorithm = EVP_PKEY_get_base_id(key.get()) == EVP_PKEY_EC
                                        ? der::encode_sequence({der::encode_oid(oid::ecdsa_with_sha256)})
                                        : der::encode_algorithm_with_null(oid::sha256_with_rsa);
  // Version 1 belongs to a signer named by issuer and serial number.
  const Bytes signer_info = der::encode_sequence({der::encode_small_integer(1), *sid, sha256, implicit_attributes,
                                                  signature_algorithm, der::encode_octet_string(*signature)});
  Bytes certificate_set = der::encode_set_of(std::move(certificates));
  certificate_set[0] = der::tag_context_constructed(0);
  // The inner SEQUENCE names the content type but holds no content, which makes the signature
  // detached. The digest and signer sets have one member each, so they need no sorting.
  const Bytes signed_data =
      der::encode_sequence({der::encode_small_integer(1), der::encode_members(der::tag_set, {sha256}),
                            der::encode_sequence({der::encode_oid(oid::data)}), certificate_set,
                            der::encode_members(der::tag_set, {signer_info})});
  // Here the [0] tag is explicit: it wraps the whole SignedData instead of replacing its tag as
  // above.
  const Bytes content_info = der::encode_sequence(
      {der::encode_oid(oid::signed_data), der::encode_members(der::tag_context_constructed(0), {signed_data})});

  std::string signature_part =
      "Content-Type: application/pkcs7-signature; name=\"smime.p7s\"\r\n"
      "Content-Transfer-Encoding: base64\r\n"
      "Content-Disposition: attachment; filename=\"smime.p7s\"\r\n\r\n";
  util::append_base64_lines(signature_part, content_info, 76, "\r\n");
  // Two characters are the CRLF after the last base64 line; the line length or line end above
  // cannot change to another line end without this count.
  signature_part.resize(signature_part.size() - 2);  // the frame puts the last line end
  return mime::multipart_entity("multipart/signed; protocol=\"application/pkcs7-signature\"; micalg=sha-256", "qms-",
                                "Dies ist eine signierte Nachricht.\r\n", {entity, signature_part});
}

}  // namespace secure::smime

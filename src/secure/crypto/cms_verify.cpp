/*
 * Checks a detached CMS signature: the input is turned into DER, its SignedData is read field by
 * field, the signer's certificate is looked up, and the signature value is verified with that
 * certificate's key through OpenSSL. The structures passed between these steps hold views into the
 * DER buffer, so that buffer has to outlive them, and the final result copies what it keeps. A
 * signature this code cannot check is reported as unsupported, while a mismatch is reported as an
 * invalid signature. OpenSSL's error queue is emptied after calls that may fail, so stale entries
 * do not surface in unrelated code.
 */
#include "secure/crypto/cms_verify.hpp"

#include <openssl/err.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <string_view>

#include "secure/crypto/ber.hpp"
#include "secure/crypto/openssl_handles.hpp"
#include "secure/crypto/unix_time.hpp"

namespace secure::crypto {
namespace {

using cms::Certificate;
namespace oid = cms::oid;
using X509Ptr = util::Owned<X509, X509_free>;

// Largest RSA modulus accepted for signatures, in bits.
constexpr int max_rsa_bits = 4096;

// Maps a digest identifier to OpenSSL's method object, which OpenSSL owns and callers must not
// free. An unlisted identifier gives null, which digest_by_oid reports as unsupported.
const EVP_MD* md_for_digest_oid(ByteView digest_oid) {
  if (der::oid_is(digest_oid, oid::sha1)) return EVP_sha1();
  if (der::oid_is(digest_oid, oid::sha256)) return EVP_sha256();
  if (der::oid_is(digest_oid, oid::sha384)) return EVP_sha384();
  if (der::oid_is(digest_oid, oid::sha512)) return EVP_sha512();
  return nullptr;
}

// The hash that pads the signature: SHA-256/384/512 by identifier, SHA-1 otherwise.
const EVP_MD* md_for_padding(ByteView digest_oid) {
  const EVP_MD* md = md_for_digest_oid(digest_oid);
  return md != nullptr ? md : EVP_sha1();
}

// The parts of SignedData that verification uses. An absent certificate field leaves
// `certificates` without a value, whereas a present but empty set gives an empty vector. Embedded
// content is only noted, not kept.
struct SignedData {
  bool has_encapsulated_content = false;
  std::optional<std::vector<CertificateChoice>> certificates;
  std::vector<SignerInfo> signer_infos;
};

// Fills one of the two forms and leaves the other empty, which is how find_signer_certificate
// tells them apart.
Result<SignerIdentifier> read_signer_identifier(der::Reader& reader) {
  SignerIdentifier signer;
  if (reader.next_is(der::tag_context(0))) {
    auto ski = reader.read_any();
    if (!ski) return ski.error();
    // The [0] tag replaces the OCTET STRING tag, so its content is the key identifier itself with
    // nothing further to unwrap.
    signer.subject_key_identifier = ski->content;
    return signer;
  }
  auto issuer_and_serial = cms::read_issuer_and_serial(reader);
  if (!issuer_and_serial) return issuer_and_serial.error();
  signer.issuer_and_serial = std::move(*issuer_and_serial);
  return signer;
}

// Takes one SignerInfo from the set and moves the set's reader past it, which lets the loop in
// read_signed_data advance. The reads must follow the order of the fields in the encoding.
Result<SignerInfo> read_signer_info(der::Reader& set) {
  auto reader = set.enter(der::tag_sequence, "SignerInfo");
  if (!reader) return reader.error();
  if (auto version = reader->read(der::tag_integer); !version) return version.error();
  SignerInfo info;
  auto signer = read_signer_identifier(*reader);
  if (!signer) return signer.error();
  info.signer = std::move(*signer);
  auto digest = der::read_algorithm(*reader, "SignerInfo");
  if (!digest) return digest.error();
  info.digest_algorithm = *digest;
  auto attributes = reader->read_optional(der::tag_context_constructed(0));
  if (!attributes) return attributes.error();
  // The element is kept undecoded because its exact content bytes are digested later; decoding and
  // encoding it again could change them.
  info.signed_attributes = *attributes;
  auto algorithm = der::read_algorithm(*reader, "SignerInfo");
  if (!algorithm) return algorithm.error();
  info.signature_algorithm = *algorithm;
  auto value = reader->read(der::tag_octet_string);
  if (!value) return value.error();
  info.signature = value->content;
  // Unsigned attributes are read only to step over them, since expect_end below would otherwise
  // fail on a SignerInfo that carries some.
  if (auto unsigned_attributes = reader->read_optional(der::tag_context_constructed(1)); !unsigned_attributes) {
    return unsigned_attributes.error();
  }
  if (auto end = reader->expect_end(); !end) return end.error();
  return info;
}

// Keeps one entry per member in set order. Other certificate formats get an entry without a
// certificate, so their presence does not make the signature unreadable, but a plain certificate
// that cannot be parsed fails the whole set.
Result<std::vector<CertificateChoice>> read_certificate_set(ByteView content) {
  der::Reader set(content, "CertificateSet");
  std::vector<CertificateChoice> choices;
  while (!set.at_end()) {
    auto member = set.read_any();
    if (!member) return member.error();
    if (member->is(der::tag_sequence)) {
      auto cert = cms::read_certificate(member->encoding);
      if (!cert) return cert.error();
      choices.push_back({std::move(*cert)});
    } else if (member->is(der::tag_context_constructed(0)) || member->is(der::tag_context_constructed(1)) ||
               member->is(der::tag_context_constructed(2)) || member->is(der::tag_context_constructed(3))) {
      choices.push_back({std::nullopt});  // attribute or other certificate formats
    } else {
      return set.fault("unbekannte Zertifikatsart");
    }
  }
  return choices;
}

Result<SignedData> read_signed_data(ByteView der) {
  // The parameter `der` and the namespace `der` can coexist because a name in front of :: is not
  // looked up among variables.
  der::Reader top(der, "SignedData");
  auto reader = top.enter(der::tag_sequence, "SignedData");
  if (!reader) return reader.error();
  if (auto end = top.expect_end(); !end) return end.error();
  if (auto version = reader->read(der::tag_integer); !version) return version.error();

  // The digest list is read for its form only. The digest actually used is the one named in the
  // SignerInfo.
  auto digests = reader->enter(der::tag_set, "SignedData");
  if (!digests) return digests.error();
  while (!digests->at_end()) {
    if (auto algorithm = der::read_algorithm(*digests, "SignedData"); !algorithm) return algorithm.error();
  }

  SignedData data;
  auto encapsulated = reader->enter(der::tag_sequence, "EncapsulatedContentInfo");
  if (!encapsulated) return encapsulated.error();
  if (auto type = encapsulated->read(der::tag_oid); !type) return type.error();
  // Content is wrapped twice, in an explicit [0] and then an OCTET STRING. A detached signature
  // omits the [0] altogether, so even an empty OCTET STRING counts as embedded content.
  auto econtent = encapsulated->read_optional(der::tag_context_constructed(0));
  if (!econtent) return econtent.error();
  if (econtent->has_value()) {
    der::Reader wrapped((*econtent)->content, "EncapsulatedContentInfo");
    if (auto octets = wrapped.read(der::tag_octet_string); !octets) return octets.error();
    if (auto end = wrapped.expect_end(); !end) return end.error();
    data.has_encapsulated_content = true;
  }
  if (auto end = encapsulated->expect_end(); !end) return end.error();

  auto certificates = reader->read_optional(der::tag_context_constructed(0));
  if (!certificates) return certificates.error();
  if (certificates->has_value()) {
    auto set = read_certificate_set((*certificates)->content);
    if (!set) return set.error();
    data.certificates = std::move(*set);
  }
  // Revocation lists are stepped over so that the signer set is next in the reader.
  if (auto crls = reader->read_optional(der::tag_context_constructed(1)); !crls) return crls.error();

  auto signers = reader->enter(der::tag_set, "SignedData");
  if (!signers) return signers.error();
  while (!signers->at_end()) {
    auto info = read_signer_info(*signers);
    if (!info) return info.error();
    data.signer_infos.push_back(std::move(*info));
  }
  if (auto end = reader->expect_end(); !end) return end.error();
  return data;
}

// The signer's key: RSA up to 4096 bits, or EC on P-256 or P-384; any other
// is refused as a key this verifier cannot check.
Result<PkeyPtr> signer_public_key(const Certificate& cert) {
  const auto refused = CryptoError::unsupported("Zertifikat ohne RSA- oder P-256/P-384-Schluessel");
  const bool rsa = der::oid_is(cert.public_key_algorithm.oid, oid::rsa_encryption);
  const bool ec = der::oid_is(cert.public_key_algorithm.oid, oid::ec_public_key);
  if (!rsa && !ec) return refused;
  // d2i_PUBKEY moves the pointer it is given, so it works on a copy and the view in the
  // certificate stays as it is.
  const unsigned char* p = cert.subject_public_key_info.data();
  PkeyPtr key(d2i_PUBKEY(nullptr, &p, static_cast<long>(cert.subject_public_key_info.size())));
  bool usable = false;
  if (key && rsa) {
    // The decoded key's type is compared with the type the certificate's identifier announced. A
    // 4096-bit modulus passes and a 4097-bit one is refused.
    usable = EVP_PKEY_get_base_id(key.get()) == EVP_PKEY_RSA && EVP_PKEY_get_bits(key.get()) <= max_rsa_bits;
  } else if (key && ec) {
    // The buffer has to hold the group name and its terminator; the longest accepted name,
    // prime256v1, needs 11 bytes. `length` excludes the terminator, so the views compare just the
    // name.
    char group[32] = {};
    std::size_t length = 0;
    usable = EVP_PKEY_get_base_id(key.get()) == EVP_PKEY_EC &&
             EVP_PKEY_get_group_name(key.get(), group, sizeof group, &length) == 1 &&
             (std::string_view(group, length) == "prime256v1" || std::string_view(group, length) == "secp384r1");
  }
  ERR_clear_error();
  if (!usable) return refused;
  return key;
}

// Besides the identifiers that name a hash, the plain EC key identifier is accepted as a signature
// algorithm.
bool is_ecdsa_signature_oid(ByteView algorithm) {
  return der::oid_is(algorithm, oid::ec_public_key) || der::oid_is(algorithm, oid::ecdsa_with_sha1) ||
         der::oid_is(algorithm, oid::ecdsa_with_sha256) || der::oid_is(algorithm, oid::ecdsa_with_sha384) ||
         der::oid_is(algorithm, oid::ecdsa_with_sha512);
}

// The subject key identifier extension of a certificate, empty without one.
Bytes subject_key_id(const Certificate& cert) {
  // The certificate is parsed again, this time by OpenSSL, because cms::Certificate holds no
  // extensions. A certificate OpenSSL cannot parse gives the same empty result as one without the
  // extension.
  const unsigned char* p = cert.encoding.data();
  X509Ptr parsed(d2i_X509(nullptr, &p, static_cast<long>(cert.encoding.size())));
  ERR_clear_error();
  if (!parsed) return {};
  const ASN1_OCTET_STRING* id = X509_get0_subject_key_id(parsed.get());
  if (id == nullptr) return {};
  // `id` points into `parsed`, which is freed on return, so the bytes are copied out.
  return Bytes(ASN1_STRING_get0_data(id), ASN1_STRING_get0_data(id) + ASN1_STRING_length(id));
}

// `hash_oid` is a view, so the bytes behind it must outlive this struct. The salt length of 20
// bytes equals the length of a SHA-1 digest.
struct PssParameters {
  ByteView hash_oid;
  int salt_length = 20;
};

// Starts from the defaults, SHA-1 and a 20-byte salt, and overwrites those the encoding states.
// Parameters that name SHA-256 and a salt of 32 give exactly these two values; if the salt field
// is left out, 20 remains.
Result<PssParameters> read_pss_parameters(const std::optional<der::Tlv>& parameters) {
  // Static because the returned structure only views these bytes; a local buffer would be gone by
  // the time the caller compares the hash.
  static const Bytes sha1_oid = der::oid_from_text(oid::sha1);
  PssParameters pss{sha1_oid, 20};
  if (!parameters) return pss;
  der::Reader outer(parameters->encoding, "RSASSA-PSS-params");
  auto reader = outer.enter(der::tag_sequence, "RSASSA-PSS-params");
  if (!reader) return reader.error();
  if (auto hash = reader->read_optional(der::tag_context_constructed(0)); !hash) {
    return hash.error();
  } else if (hash->has_value()) {
    der::Reader inner((*hash)->content, "RSASSA-PSS-params");
    auto algorithm = der::read_algorithm(inner, "RSASSA-PSS-params");
    if (!algorithm) return algorithm.error();
    if (auto end = inner.expect_end(); !end) return end.error();
    pss.hash_oid = algorithm->oid;
  }
  // The mask generation function is always MGF1 with the hash above.
  if (auto mgf = reader->read_optional(der::tag_context_constructed(1)); !mgf) return mgf.error();
  if (auto salt = reader->read_optional(der::tag_context_constructed(2)); !salt) {
    return salt.error();
  } else if (salt->has_value()) {
    der::Reader inner((*salt)->content, "RSASSA-PSS-params");
    // The limit of 0xFFFF keeps the value well within the range of int for the cast below.
    auto value = der::read_small_unsigned(inner, 0xFFFF);
    if (!value) return value.error();
    if (auto end = inner.expect_end(); !end) return end.error();
    pss.salt_length = static_cast<int>(*value);
  }
  if (auto trailer = reader->read_optional(der::tag_context_constructed(3)); !trailer) return trailer.error();
  if (auto end = reader->expect_end(); !end) return end.error();
  return pss;
}

// Plain rsaEncryption names no hash and is accepted next to the four identifiers that do.
bool is_pkcs1_signature_oid(ByteView algorithm) {
  return der::oid_is(algorithm, oid::rsa_encryption) || der::oid_is(algorithm, oid::sha1_with_rsa) ||
         der::oid_is(algorithm, oid::sha256_with_rsa) || der::oid_is(algorithm, oid::sha384_with_rsa) ||
         der::oid_is(algorithm, oid::sha512_with_rsa);
}

// An absent attribute, an attribute without values or a value of another type gives no time rather
// than an error, so the signature's validity does not depend on it. The value's tag selects the
// parser because the two time types write the year differently, with two digits or with four.
std::optional<std::int64_t> read_signing_time(const std::vector<cms::Attribute>& attributes) {
  const cms::Attribute* attribute = cms::find_attribute(attributes, oid::signing_time);
  if (attribute == nullptr || attribute->values.empty()) return std::nullopt;
  const der::Tlv& value = attribute->values.front();
  const std::string_view text(reinterpret_cast<const char*>(value.content.data()), value.content.size());
  if (value.is(der::tag_utc_time)) return unix_from_utc_time(text);
  if (value.is(der::tag_generalized_time)) return unix_from_generalized_time(text);
  return std::nullopt;
}

}  // namespace

Result<Bytes> digest_by_oid(ByteView digest_oid, ByteView data) {
  const EVP_MD* md = md_for_digest_oid(digest_oid);
  if (md == nullptr) return CryptoError::unsupported("Hashverfahren " + der::oid_to_text(digest_oid));
  // Sized before the call because EVP_Digest writes straight into the buffer, for example 32 bytes
  // for SHA-256.
  Bytes digest(static_cast<std::size_t>(EVP_MD_get_size(md)));
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), digest.data(), &length, md, nullptr) != 1) {
    ERR_clear_error();
    return CryptoError::unsupported("Hashverfahren " + der::oid_to_text(digest_oid));
  }
  digest.resize(length);
  return digest;
}

// Returns the first match in list order. The result is a copy of the structure, but its views
// still refer to the bytes the list was read from.
std::optional<Certificate> find_signer_certificate(const std::vector<CertificateChoice>& certificates,
                                                   const SignerIdentifier& signer) {
  for (const auto& choice : certificates) {
    if (!choice.certificate) continue;
    const Certificate& cert = *choice.certificate;
    if (signer.issuer_and_serial) {
      if (cms::same_name(cert.issuer, signer.issuer_and_serial->issuer) &&
          equal_bytes(cert.serial, signer.issuer_and_serial->serial)) {
        return cert;
      }
    } else if (!signer.subject_key_identifier.empty()) {
      const Bytes id = subject_key_id(cert);
      if (!id.empty() && equal_bytes(id, signer.subject_key_identifier)) return cert;
    }
  }
  return std::nullopt;
}

// The key's type, not the algorithm identifier, selects the branch; an algorithm that does not fit
// the key is then refused as unsupported. `digest` must already be the hash made with
// `digest_oid`, as nothing is hashed here.
Result<void> verify_signer_info(EVP_PKEY* public_key, const SignerInfo& signer_info, ByteView digest_oid,
                                ByteView digest) {
  const der::AlgorithmIdentifier& algorithm = signer_info.signature_algorithm;
  if (EVP_PKEY_get_base_id(public_key) == EVP_PKEY_EC) {
    if (!is_ecdsa_signature_oid(algorithm.oid)) {
      return CryptoError::unsupported("Signaturverfahren " + der::oid_to_text(algorithm.oid));
    }
    // No hash is set on the context, so OpenSSL takes the given digest as it stands.
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new(public_key, nullptr));
    const bool verified = ctx && EVP_PKEY_verify_init(ctx.get()) == 1 &&
                          EVP_PKEY_verify(ctx.get(), signer_info.signature.data(), signer_info.signature.size(),
                                          digest.data(), digest.size()) == 1;
    ERR_clear_error();
    if (!verified) return CryptoError::invalid_signature("Signaturwert passt nicht");
    return {};
  }
  const bool pss = der::oid_is(algorithm.oid, oid::rsassa_pss);
  PssParameters pss_parameters;
  if (pss) {
    auto parameters = read_pss_parameters(algorithm.parameters);
    if (!parameters) return parameters.error();
    // Absent parameters mean SHA-1, so a SHA-256 digest with no PSS parameters ends here as an
    // invalid signature.
    if (!equal_bytes(parameters->hash_oid, digest_oid)) {
      return CryptoError::invalid_signature("PSS-Hash weicht vom Hash der Signatur ab");
    }
    pss_parameters = *parameters;
  } else if (!is_pkcs1_signature_oid(algorithm.oid)) {
    return CryptoError::unsupported("Signaturverfahren " + der::oid_to_text(algorithm.oid));
  }

  const EVP_MD* md = md_for_padding(digest_oid);
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new(public_key, nullptr));
  bool set_up = ctx && EVP_PKEY_verify_init(ctx.get()) == 1;
  if (set_up && pss) {
    // The padding mode comes first because OpenSSL accepts the mask hash and salt length only once
    // PSS is selected. The chain stops at the first setting that fails, and verification is then
    // not attempted.
    set_up = EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PSS_PADDING) == 1 &&
             EVP_PKEY_CTX_set_signature_md(ctx.get(), md) == 1 && EVP_PKEY_CTX_set_rsa_mgf1_md(ctx.get(), md) == 1 &&
             EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx.get(), pss_parameters.salt_length) == 1;
  } else if (set_up) {
    // With the hash set, OpenSSL expects the padded block to hold the hash's identifier along with
    // the digest, as PKCS #1 v1.5 signatures do.
    set_up = EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) == 1 &&
             EVP_PKEY_CTX_set_signature_md(ctx.get(), md) == 1;
  }
  // EVP_PKEY_verify returns 0 for a mismatch and may return a negative number for other errors, so
  // only an exact 1 counts as success.
  const bool verified = set_up && EVP_PKEY_verify(ctx.get(), signer_info.signature.data(), signer_info.signature.size(),
                                                  digest.data(), digest.size()) == 1;
  ERR_clear_error();
  if (!verified) return CryptoError::invalid_signature("Signaturwert passt nicht");
  return {};
}

Result<VerifiedSignature> verify_detached_signature(ByteView signature, ByteView content,
                                                    std::span<const Bytes> known) {
  // This buffer backs the views in `info`, `signed_data` and `signer_cert`, and so must stay alive
  // until the result has been copied.
  auto der_bytes = parse_ber(signature);
  if (!der_bytes) return der_bytes.error();
  auto info = cms::read_content_info(*der_bytes);
  if (!info) return info.error();
  if (!der::oid_is(info->content_type, oid::signed_data)) {
    return CryptoError::unsupported("Inhaltstyp " + der::oid_to_text(info->content_type));
  }
  auto signed_data = read_signed_data(info->content);
  if (!signed_data) return signed_data.error();
  if (signed_data->has_encapsulated_content) return CryptoError::unsupported("Signatur mit eingebettetem Inhalt");
  // front() below needs at least one SignerInfo.
  if (signed_data->signer_infos.empty()) return CryptoError::invalid_signature("Signatur ohne Unterzeichner");
  // An absent set becomes an empty one, so that the lookup and the final loop can dereference it.
  if (!signed_data->certificates) signed_data->certificates.emplace();

  // The signer among the signature's certificates, else among those the
  // caller knows. Without it the signature cannot be checked at all, which
  // says nothing about changed bytes.
  const SignerInfo& signer_info = signed_data->signer_infos.front();
  std::optional<Certificate> signer_cert = find_signer_certificate(*signed_data->certificates, signer_info.signer);
  std::vector<CertificateChoice> known_choices;
  for (const Bytes& der : known) {
    // A known certificate that cannot be read is skipped, so one bad entry does not block the
    // lookup among the rest.
    if (auto cert = cms::read_certificate(der)) known_choices.push_back({std::move(*cert)});
  }
  if (!signer_cert) signer_cert = find_signer_certificate(known_choices, signer_info.signer);
  if (!signer_cert) return CryptoError::unsupported("Zertifikat des Unterzeichners fehlt");

  const ByteView digest_oid = signer_info.digest_algorithm.oid;
  auto content_digest = digest_by_oid(digest_oid, content);
  if (!content_digest) return content_digest.error();

  // Without signed attributes the signature covers the content's digest directly. With them it
  // covers the attributes, and the content is tied in through messageDigest, so both comparisons
  // have to succeed.
  Bytes digest_to_verify = *content_digest;
  std::vector<cms::Attribute> attributes;
  if (signer_info.signed_attributes) {
    auto parsed = cms::read_attributes(signer_info.signed_attributes->content, "SignedAttributes");
    if (!parsed) return parsed.error();
    attributes = std::move(*parsed);
    const cms::Attribute* message_digest = cms::find_attribute(attributes, oid::message_digest);
    if (message_digest == nullptr || message_digest->values.empty()) {
      return CryptoError::invalid_signature("messageDigest fehlt");
    }
    const der::Tlv& value = message_digest->values.front();
    if (!value.is(der::tag_octet_string)) {
      return CryptoError::invalid_data("DER: messageDigest: Typ 0x04 erwartet");
    }
    if (!equal_bytes(value.content, *content_digest)) return CryptoError::invalid_signature("Inhalt wurde veraendert");
    // Signed attributes are digested as a SET OF, in the order they were sent.
    auto attributes_digest = digest_by_oid(digest_oid, cms::encode_as_set(signer_info.signed_attributes->content));
    if (!attributes_digest) return attributes_digest.error();
    digest_to_verify = std::move(*attributes_digest);
  }

  // The key is examined only after the content comparison, so altered content is reported as such
  // even when the key is of an unsupported kind.
  auto key = signer_public_key(*signer_cert);
  if (!key) return key.error();
  if (auto verified = verify_signer_info(key->get(), signer_info, digest_oid, digest_to_verify); !verified) {
    return verified.error();
  }

  VerifiedSignature result;
  result.signer_certificate.assign(signer_cert->encoding.begin(), signer_cert->encoding.end());
  // Certificates from `known` are not added, so a signer found there appears in
  // `signer_certificate` but not in this list.
  for (const auto& choice : *signed_data->certificates) {
    if (choice.certificate)
      result.certificates.emplace_back(choice.certificate->encoding.begin(), choice.certificate->encoding.end());
  }
  // `attributes` is empty when the signature had no signed attributes, which leaves the time
  // unset.
  result.signing_time = read_signing_time(attributes);
  return result;
}

}  // namespace secure::crypto

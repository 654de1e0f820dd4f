// CMS and X.509 structures shared by signature verification and decryption,
// read from DER with the strict reader.
#pragma once

#include <optional>
#include <vector>

#include "secure/crypto/bytes.hpp"
#include "secure/crypto/crypto_error.hpp"
#include "secure/crypto/der.hpp"

namespace secure::crypto::cms {

// Object identifiers used by the CMS readers, in dotted form.
namespace oid {
inline constexpr const char* data = "1.2.840.113549.1.7.1";
inline constexpr const char* signed_data = "1.2.840.113549.1.7.2";
inline constexpr const char* enveloped_data = "1.2.840.113549.1.7.3";
inline constexpr const char* auth_enveloped_data = "1.2.840.113549.1.9.16.1.23";
inline constexpr const char* content_type = "1.2.840.113549.1.9.3";
inline constexpr const char* message_digest = "1.2.840.113549.1.9.4";
inline constexpr const char* signing_time = "1.2.840.113549.1.9.5";
inline constexpr const char* rsa_encryption = "1.2.840.113549.1.1.1";
inline constexpr const char* rsaes_oaep = "1.2.840.113549.1.1.7";
inline constexpr const char* rsassa_pss = "1.2.840.113549.1.1.10";
inline constexpr const char* sha1_with_rsa = "1.2.840.113549.1.1.5";
inline constexpr const char* sha256_with_rsa = "1.2.840.113549.1.1.11";
inline constexpr const char* sha384_with_rsa = "1.2.840.113549.1.1.12";
inline constexpr const char* sha512_with_rsa = "1.2.840.113549.1.1.13";
inline constexpr const char* ec_public_key = "1.2.840.10045.2.1";
inline constexpr const char* ecdsa_with_sha1 = "1.2.840.10045.4.1";
inline constexpr const char* ecdsa_with_sha256 = "1.2.840.10045.4.3.2";
inline constexpr const char* ecdsa_with_sha384 = "1.2.840.10045.4.3.3";
inline constexpr const char* ecdsa_with_sha512 = "1.2.840.10045.4.3.4";
inline constexpr const char* sha1 = "1.3.14.3.2.26";
inline constexpr const char* sha256 = "2.16.840.1.101.3.4.2.1";
inline constexpr const char* sha384 = "2.16.840.1.101.3.4.2.2";
inline constexpr const char* sha512 = "2.16.840.1.101.3.4.2.3";
inline constexpr const char* aes128_cbc = "2.16.840.1.101.3.4.1.2";
inline constexpr const char* aes192_cbc = "2.16.840.1.101.3.4.1.22";
inline constexpr const char* aes256_cbc = "2.16.840.1.101.3.4.1.42";
inline constexpr const char* des_ede3_cbc = "1.2.840.113549.3.7";
inline constexpr const char* aes128_gcm = "2.16.840.1.101.3.4.1.6";
inline constexpr const char* aes256_gcm = "2.16.840.1.101.3.4.1.46";
}  // namespace oid

// One AttributeTypeAndValue of a distinguished name.
struct NameAttribute {
  ByteView type;              // object identifier content
  ByteView value_identifier;  // identifier octets of the value (its string type)
  ByteView value;             // value content
};

// RelativeDistinguishedNames in order, each with its attributes in order.
using Name = std::vector<std::vector<NameAttribute>>;

// Same RDNs in the same order with equal attribute types, value tags and value bytes.
bool same_name(const Name& a, const Name& b);

struct IssuerAndSerial {
  Name issuer;
  ByteView serial;  // INTEGER content octets
};

// The fields of a certificate that the CMS readers need.
struct Certificate {
  ByteView encoding;  // the whole certificate
  ByteView serial;
  Name issuer;
  der::AlgorithmIdentifier public_key_algorithm;
  ByteView subject_public_key_info;  // whole SubjectPublicKeyInfo encoding
};

Result<Name> read_name(der::Reader& outer, std::string_view what);
Result<IssuerAndSerial> read_issuer_and_serial(der::Reader& outer);
Result<Certificate> read_certificate(ByteView der);

struct ContentInfo {
  ByteView content_type;  // object identifier content
  ByteView content;       // content of the [0] wrapper: the inner structure's encoding
};

Result<ContentInfo> read_content_info(ByteView der);

// An attribute of a SignerInfo or of AuthEnvelopedData.
struct Attribute {
  ByteView type;
  std::vector<der::Tlv> values;
};

// The members of a SET OF Attribute given by its content octets.
Result<std::vector<Attribute>> read_attributes(ByteView content, std::string_view what);
const Attribute* find_attribute(const std::vector<Attribute>& attributes, std::string_view dotted);

// DER of a SET OF (identifier 0x31) holding `content` as it stands.
Bytes encode_as_set(ByteView content);

}  // namespace secure::crypto::cms

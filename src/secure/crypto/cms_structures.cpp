/*
 * Reads the CMS and X.509 structures needed for decryption from DER, field by field, and keeps the
 * parts that callers compare or pass on. Fields that are not kept are still read in their fixed
 * order, since the reader reaches a later field only by moving past the earlier ones, and leftover
 * elements are errors. The results refer to the input octets, so the input has to outlive them.
 * read_name serves both certificates and recipient entries, which lets same_name compare the two
 * octet by octet.
 */
#include "secure/crypto/cms_structures.hpp"

#include <array>

#include "secure/crypto/ber.hpp"

namespace secure::crypto::cms {

// Compares by position and without normalising text: the same letters as UTF8String (0x0C) and as
// PrintableString (0x13) are different names, and so are equal attributes in another order. Two
// empty names are equal.
bool same_name(const Name& a, const Name& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].size() != b[i].size()) return false;
    for (std::size_t j = 0; j < a[i].size(); ++j) {
      const NameAttribute& x = a[i][j];
      const NameAttribute& y = b[i][j];
      if (!equal_bytes(x.type, y.type) || !equal_bytes(x.value_identifier, y.value_identifier) ||
          !equal_bytes(x.value, y.value)) {
        return false;
      }
    }
  }
  return true;
}

// A name without parts is accepted and gives an empty vector.
Result<Name> read_name(der::Reader& outer, std::string_view what) {
  auto rdns = outer.enter(der::tag_sequence, what);
  if (!rdns) return rdns.error();
  Name name;
  while (!rdns->at_end()) {
    auto rdn = rdns->enter(der::tag_set, what);
    if (!rdn) return rdn.error();
    std::vector<NameAttribute> attributes;
    while (!rdn->at_end()) {
      auto pair = rdn->enter(der::tag_sequence, what);
      if (!pair) return pair.error();
      auto type = pair->read(der::tag_oid);
      if (!type) return type.error();
      auto value = pair->read_any();
      if (!value) return value.error();
      if (auto end = pair->expect_end(); !end) return end.error();
      // The identifier is kept next to the content so that same_name can tell string types apart.
      attributes.push_back({type->content, value->identifier, value->content});
    }
    // Each part is a SET that needs at least one attribute.
    if (attributes.empty()) return rdns->fault("leerer Namensteil");
    name.push_back(std::move(attributes));
  }
  return name;
}

Result<IssuerAndSerial> read_issuer_and_serial(der::Reader& outer) {
  auto inner = outer.enter(der::tag_sequence, "IssuerAndSerialNumber");
  if (!inner) return inner.error();
  auto issuer = read_name(*inner, "IssuerAndSerialNumber");
  if (!issuer) return issuer.error();
  auto serial = inner->read(der::tag_integer);
  if (!serial) return serial.error();
  // An INTEGER has at least one content octet. The octets are kept as encoded, sign octet
  // included: serial 128 is 00 80 here and in a certificate, so a plain octet comparison works.
  if (serial->content.empty()) return inner->fault("leere Seriennummer");
  if (auto end = inner->expect_end(); !end) return end.error();
  return IssuerAndSerial{std::move(*issuer), serial->content};
}

// Success means that the structure could be read. The signature is not verified and the validity
// period is not evaluated.
Result<Certificate> read_certificate(ByteView der) {
  der::Reader top(der, "Certificate");
  // read instead of enter, because both the full encoding and the content are needed.
  auto whole = top.read(der::tag_sequence);
  if (!whole) return whole.error();
  if (auto end = top.expect_end(); !end) return end.error();

  Certificate cert;
  cert.encoding = whole->encoding;
  der::Reader outer(whole->content, "Certificate");
  auto tbs = outer.enter(der::tag_sequence, "TBSCertificate");
  if (!tbs) return tbs.error();
  // Version 1 certificates leave this field out.
  if (auto version = tbs->read_optional(der::tag_context_constructed(0)); !version) return version.error();
  auto serial = tbs->read(der::tag_integer);
  if (!serial) return serial.error();
  if (serial->content.empty()) return tbs->fault("leere Seriennummer");
  cert.serial = serial->content;
  if (auto signature = der::read_algorithm(*tbs, "TBSCertificate"); !signature) return signature.error();
  auto issuer = read_name(*tbs, "TBSCertificate");
  if (!issuer) return issuer.error();
  cert.issuer = std::move(*issuer);
  if (auto validity = tbs->read(der::tag_sequence); !validity) return validity.error();
  // Checked for form only; recipient entries name a certificate by its issuer, not by its subject.
  if (auto subject = read_name(*tbs, "TBSCertificate"); !subject) return subject.error();

  auto spki = tbs->read(der::tag_sequence);
  if (!spki) return spki.error();
  // Kept with tag and length, as a complete SubjectPublicKeyInfo.
  cert.subject_public_key_info = spki->encoding;
  der::Reader key(spki->content, "SubjectPublicKeyInfo");
  auto algorithm = der::read_algorithm(key, "SubjectPublicKeyInfo");
  if (!algorithm) return algorithm.error();
  cert.public_key_algorithm = *algorithm;
  if (auto bits = key.read(der::tag_bit_string); !bits) return bits.error();
  if (auto end = key.expect_end(); !end) return end.error();

  // Unique identifiers [1], [2] and extensions [3] are not needed here.
  for (int n = 1; n <= 3; ++n) {
    // [1] and [2] are implicit BIT STRINGs and thus primitive, while [3] is an explicit wrapper
    // and thus constructed, so the tags differ. The rising order of the loop is the order in the
    // certificate.
    auto tagged =
        (n == 3) ? tbs->read_optional(der::tag_context_constructed(3)) : tbs->read_optional(der::tag_context(n));
    if (!tagged) return tagged.error();
  }
  if (auto end = tbs->expect_end(); !end) return end.error();
  // `outer` stands behind the TBSCertificate, at the algorithm of the signature itself.
  if (auto signature = der::read_algorithm(outer, "Certificate"); !signature) return signature.error();
  if (auto value = outer.read(der::tag_bit_string); !value) return value.error();
  if (auto end = outer.expect_end(); !end) return end.error();
  return cert;
}

Result<ContentInfo> read_content_info(ByteView der) {
  der::Reader top(der, "ContentInfo");
  auto info = top.enter(der::tag_sequence, "ContentInfo");
  if (!info) return info.error();
  if (auto end = top.expect_end(); !end) return end.error();
  auto type = info->read(der::tag_oid);
  if (!type) return type.error();
  // Required here, so a ContentInfo without content is an error.
  auto wrapper = info->read(der::tag_context_constructed(0));
  if (!wrapper) return wrapper.error();
  if (auto end = info->expect_end(); !end) return end.error();
  // The [0] wrapper holds exactly one element.
  der::Reader inner(wrapper->content, "ContentInfo");
  auto content = inner.read_any();
  if (!content) return content.error();
  if (auto end = inner.expect_end(); !end) return end.error();
  // The content is returned with its header because read_envelope_start enters that SEQUENCE
  // itself.
  return ContentInfo{type->content, content->encoding};
}

// `content` is what lies inside the outer tag, so it does not matter whether that was a SET or an
// implicit context tag. Repeated types are kept as separate entries.
Result<std::vector<Attribute>> read_attributes(ByteView content, std::string_view what) {
  der::Reader set(content, what);
  std::vector<Attribute> attributes;
  while (!set.at_end()) {
    auto attribute = set.enter(der::tag_sequence, what);
    if (!attribute) return attribute.error();
    auto type = attribute->read(der::tag_oid);
    if (!type) return type.error();
    auto values = attribute->enter(der::tag_set, what);
    if (!values) return values.error();
    if (auto end = attribute->expect_end(); !end) return end.error();
    // An empty value set is accepted, so callers must check `values` before taking the first one.
    Attribute parsed{type->content, {}};
    while (!values->at_end()) {
      auto value = values->read_any();
      if (!value) return value.error();
      parsed.values.push_back(*value);
    }
    attributes.push_back(std::move(parsed));
  }
  return attributes;
}

// Returns the first match or nullptr. The pointer refers into `attributes` and is valid only while
// that vector is unchanged.
const Attribute* find_attribute(const std::vector<Attribute>& attributes, std::string_view dotted) {
  const Bytes wanted = der::oid_from_text(dotted);
  for (const auto& attribute : attributes) {
    if (equal_bytes(attribute.type, wanted)) return &attribute;
  }
  return nullptr;
}

// Puts a SET header before the content and leaves the member order alone, since sorting would
// change the authenticated octets. Content of 200 octets gets the header 31 81 C8, where the
// message had A1 81 C8 for a [1] field.
Bytes encode_as_set(ByteView content) {
  Bytes out;
  const std::array<std::uint8_t, 1> id{der::tag_set};
  write_der_tlv(id, content, out);
  return out;
}

}  // namespace secure::crypto::cms

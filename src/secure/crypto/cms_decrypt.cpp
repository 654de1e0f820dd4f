/*
 * Opens an encrypted CMS message with one of the caller's RSA keys. The message is rewritten as
 * DER once, the own certificates and keys are read, and the envelope is parsed into recipients and
 * encrypted content. A recipient entry that names an own certificate then yields the content key
 * through RSA, and that key opens the content with CBC or GCM, depending on the content type. The
 * parsed message parts are views into the DER buffer held by decrypt_enveloped, so they must not
 * outlive that call, while the plaintext returned is a buffer of its own. The fields of the
 * envelope are read to the end before RSA is used.
 */
#include "secure/crypto/cms_decrypt.hpp"

#include <openssl/err.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include "secure/crypto/ber.hpp"
#include "secure/crypto/openssl_handles.hpp"

namespace secure::crypto {
namespace {

namespace oid = cms::oid;

// Takes the whole encoding of one set member, header included, because the caller has already
// moved past it and the SEQUENCE is entered again here. The byte fields of the result stay views
// into that encoding.
Result<RecipientInfo> read_key_transport(ByteView encoding) {
  der::Reader top(encoding, "KeyTransRecipientInfo");
  auto reader = top.enter(der::tag_sequence, "KeyTransRecipientInfo");
  if (!reader) return reader.error();
  RecipientInfo info;
  info.key_transport = true;
  // The version must be present but its value is not compared; the tag of the next element decides
  // how the recipient is named.
  if (auto version = reader->read(der::tag_integer); !version) return version.error();
  // A [0] element is a subject key identifier. issuer_and_serial then stays empty, which makes
  // unwrap_content_key pass over the entry.
  if (reader->next_is(der::tag_context(0))) {
    auto ski = reader->read_any();
    if (!ski) return ski.error();
    info.subject_key_identifier = ski->content;
  } else {
    auto issuer_and_serial = cms::read_issuer_and_serial(*reader);
    if (!issuer_and_serial) return issuer_and_serial.error();
    info.issuer_and_serial = std::move(*issuer_and_serial);
  }
  auto algorithm = der::read_algorithm(*reader, "KeyTransRecipientInfo");
  if (!algorithm) return algorithm.error();
  info.key_encryption_algorithm = *algorithm;
  auto key = reader->read(der::tag_octet_string);
  if (!key) return key.error();
  info.encrypted_key = key->content;
  // An element after the encrypted key makes the entry, and with it the whole recipient list, an
  // error.
  if (auto end = reader->expect_end(); !end) return end.error();
  return info;
}

// One unreadable member fails the whole list. An empty set gives an empty vector, which later ends
// as "no matching recipient" and not as a parse error.
Result<std::vector<RecipientInfo>> read_recipient_infos(der::Reader& reader) {
  auto set = reader.enter(der::tag_set, "RecipientInfos");
  if (!set) return set.error();
  std::vector<RecipientInfo> infos;
  while (!set->at_end()) {
    auto member = set->read_any();
    if (!member) return member.error();
    // Key transport is the one kind without a context tag of its own, so a plain SEQUENCE
    // identifies it. The other kinds carry [1] to [4].
    if (member->is(der::tag_sequence)) {
      auto info = read_key_transport(member->encoding);
      if (!info) return info.error();
      infos.push_back(std::move(*info));
    } else if (member->is(der::tag_context_constructed(1)) || member->is(der::tag_context_constructed(2)) ||
               member->is(der::tag_context_constructed(3)) || member->is(der::tag_context_constructed(4))) {
      // The body of these kinds is not parsed. The default key_transport = false is what keeps
      // unwrap_content_key from using the empty entry.
      infos.push_back(RecipientInfo{});  // key agreement, key encryption key, password, other
    } else {
      return set->fault("unbekannte Empfaengerart");
    }
  }
  return infos;
}

// `what` only names the structure in error messages; both envelope kinds share this layout.
Result<EncryptedContentInfo> read_encrypted_content_info(der::Reader& outer, std::string_view what) {
  auto reader = outer.enter(der::tag_sequence, what);
  if (!reader) return reader.error();
  EncryptedContentInfo info;
  auto type = reader->read(der::tag_oid);
  if (!type) return type.error();
  info.content_type = type->content;
  auto algorithm = der::read_algorithm(*reader, what);
  if (!algorithm) return algorithm.error();
  info.algorithm = *algorithm;
  // Absent content stays nullopt and is reported as invalid data by the decrypt functions. Content
  // that is present but has zero octets becomes an empty view, which the CBC length check turns
  // away.
  auto content = reader->read_optional(der::tag_context(0));
  if (!content) return content.error();
  if (content->has_value()) info.encrypted_content = (*content)->content;
  if (auto end = reader->expect_end(); !end) return end.error();
  return info;
}

// What EnvelopedData and AuthEnvelopedData open with: their SEQUENCE (with
// nothing after it), the version, an optional originator, the recipients and
// the encrypted content; the reader stands behind the content.
struct EnvelopeStart {
  der::Reader reader;
  std::vector<RecipientInfo> recipients;
  EncryptedContentInfo content;
};

// Reads the part both envelope kinds share. The two names only serve error messages.
Result<EnvelopeStart> read_envelope_start(ByteView encoding, std::string_view what, std::string_view content_what) {
  der::Reader top(encoding, what);
  auto reader = top.enter(der::tag_sequence, what);
  if (!reader) return reader.error();
  // `top` stands behind the SEQUENCE after enter, so this rejects octets that follow the envelope.
  if (auto end = top.expect_end(); !end) return end.error();
  if (auto version = reader->read(der::tag_integer); !version) return version.error();
  // The originator is read only to get past it; its certificates and revocation lists are not
  // used.
  if (auto originator = reader->read_optional(der::tag_context_constructed(0)); !originator) return originator.error();
  auto recipients = read_recipient_infos(*reader);
  if (!recipients) return recipients.error();
  auto content = read_encrypted_content_info(*reader, content_what);
  if (!content) return content.error();
  // The reader moves out with its position, so the caller goes on with the fields that differ:
  // attributes and MAC in one kind, unprotected attributes in the other.
  return EnvelopeStart{std::move(*reader), std::move(*recipients), std::move(*content)};
}

// A key that does not parse and a key that is not RSA give the same error.
Result<PkeyPtr> read_private_key(ByteView pkcs8) {
  const auto unreadable = CryptoError::invalid_data("privater Schluessel nicht lesbar");
  // d2i advances `p` past the octets it used. Comparing it with the end of the input below catches
  // trailing octets, which d2i itself accepts.
  const unsigned char* p = pkcs8.data();
  Pkcs8Ptr info(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(pkcs8.size())));
  if (!info || p != pkcs8.data() + pkcs8.size()) {
    // OpenSSL keeps its errors in a queue per thread; entries left here would show up in a later,
    // unrelated OpenSSL call.
    ERR_clear_error();
    return unreadable;
  }
  // The new key does not depend on `info`, which is freed when this function returns.
  PkeyPtr key(EVP_PKCS82PKEY(info.get()));
  // rsa_decrypt sets RSA paddings, so another key type has to be stopped here.
  if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) {
    ERR_clear_error();
    return unreadable;
  }
  return key;
}

// Returns nullptr for other hashes, which read_oaep_hash turns into "unsupported". The result is a
// static OpenSSL object and is not freed.
const EVP_MD* oaep_md(ByteView hash_oid) {
  if (der::oid_is(hash_oid, oid::sha1)) return EVP_sha1();
  if (der::oid_is(hash_oid, oid::sha256)) return EVP_sha256();
  if (der::oid_is(hash_oid, oid::sha384)) return EVP_sha384();
  if (der::oid_is(hash_oid, oid::sha512)) return EVP_sha512();
  return nullptr;
}

// The hash of RSAES-OAEP parameters; SHA-1 when the field or the parameters are absent.
Result<const EVP_MD*> read_oaep_hash(const std::optional<der::Tlv>& parameters) {
  if (!parameters) return EVP_sha1();
  der::Reader outer(parameters->encoding, "RSAES-OAEP-params");
  auto reader = outer.enter(der::tag_sequence, "RSAES-OAEP-params");
  if (!reader) return reader.error();
  auto hash = reader->read_optional(der::tag_context_constructed(0));
  if (!hash) return hash.error();
  // Mask generation and label source are not used: MGF1 follows the hash, the label is empty.
  if (auto mgf = reader->read_optional(der::tag_context_constructed(1)); !mgf) return mgf.error();
  // The optional fields must be read in the order [0], [1], [2]. A field out of order is not
  // picked up and makes expect_end fail.
  if (auto source = reader->read_optional(der::tag_context_constructed(2)); !source) return source.error();
  if (auto end = reader->expect_end(); !end) return end.error();
  // Checked only after expect_end, so malformed parameters are an error even when the default hash
  // would apply.
  if (!hash->has_value()) return EVP_sha1();
  // The [0] tag is explicit: its content is a complete AlgorithmIdentifier with its own SEQUENCE
  // header, which needs a second reader.
  der::Reader inner((*hash)->content, "RSAES-OAEP-params");
  auto algorithm = der::read_algorithm(inner, "RSAES-OAEP-params");
  if (!algorithm) return algorithm.error();
  if (auto end = inner.expect_end(); !end) return end.error();
  const EVP_MD* md = oaep_md(algorithm->oid);
  if (md == nullptr) return CryptoError::unsupported("OAEP mit " + der::oid_to_text(algorithm->oid));
  return md;
}

// A null `oaep_hash` selects PKCS#1 v1.5 padding; otherwise the hash serves both OAEP and MGF1.
Result<Bytes> rsa_decrypt(EVP_PKEY* private_key, ByteView encrypted_key, const EVP_MD* oaep_hash) {
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new(private_key, nullptr));
  // Each later step runs only while `ready` holds, so a failure anywhere falls through to the
  // single exit below.
  bool ready = ctx && EVP_PKEY_decrypt_init(ctx.get()) == 1;
  if (ready && oaep_hash != nullptr) {
    ready = EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_OAEP_PADDING) == 1 &&
            EVP_PKEY_CTX_set_rsa_oaep_md(ctx.get(), oaep_hash) == 1 &&
            EVP_PKEY_CTX_set_rsa_mgf1_md(ctx.get(), oaep_hash) == 1;
  } else if (ready) {
    ready = EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) == 1;
  }
  std::size_t length = 0;
  // With a null output this call only reports an upper bound, the modulus size: 256 for a 2048-bit
  // key. The second call sets `length` to the real size, such as 32 for an AES-256 key, and the
  // resize below cuts the buffer to it.
  ready = ready && EVP_PKEY_decrypt(ctx.get(), nullptr, &length, encrypted_key.data(), encrypted_key.size()) == 1;
  Bytes key(length);
  ready = ready && EVP_PKEY_decrypt(ctx.get(), key.data(), &length, encrypted_key.data(), encrypted_key.size()) == 1;
  ERR_clear_error();
  // A failed setup and a failed padding check give the same error, so the result does not tell
  // them apart.
  if (!ready) return CryptoError::decryption_failed();
  key.resize(length);
  return key;
}

// Reads an IV or nonce parameter that is a bare OCTET STRING.
Result<ByteView> read_iv(const der::Tlv& parameters) {
  // The length of the IV is not checked here; decrypt_cbc_content compares it with the block size
  // of the cipher.
  der::Reader reader(parameters.encoding, "IV");
  auto iv = reader.read(der::tag_octet_string);
  if (!iv) return iv.error();
  if (auto end = reader.expect_end(); !end) return end.error();
  return iv->content;
}

}  // namespace

// Picks the entry first, then chooses the RSA padding from that entry's algorithm. `private_key`
// is only borrowed and must belong to `certificate`, which is not checked here.
Result<Bytes> unwrap_content_key(const std::vector<RecipientInfo>& recipient_infos, const cms::Certificate& certificate,
                                 EVP_PKEY* private_key) {
  const RecipientInfo* match = nullptr;
  for (const auto& info : recipient_infos) {
    // Entries of other kinds and entries with a subject key identifier cannot match. A message
    // that names the recipient only in those ways ends in no_matching_recipient.
    if (!info.key_transport || !info.issuer_and_serial) continue;
    // Both parts are compared because a serial number is unique only within one issuer.
    if (cms::same_name(info.issuer_and_serial->issuer, certificate.issuer) &&
        equal_bytes(info.issuer_and_serial->serial, certificate.serial)) {
      match = &info;
      // Later entries for the same certificate are not tried, even if this one fails to decrypt.
      break;
    }
  }
  // content_key_for relies on this error kind to go on to the next identity, so it must not be
  // used for other failures.
  if (match == nullptr) return CryptoError::no_matching_recipient();

  const der::AlgorithmIdentifier& algorithm = match->key_encryption_algorithm;
  if (der::oid_is(algorithm.oid, oid::rsa_encryption)) return rsa_decrypt(private_key, match->encrypted_key, nullptr);
  if (der::oid_is(algorithm.oid, oid::rsaes_oaep)) {
    auto hash = read_oaep_hash(algorithm.parameters);
    if (!hash) return hash.error();
    return rsa_decrypt(private_key, match->encrypted_key, *hash);
  }
  return CryptoError::unsupported("Schluesseltransport " + der::oid_to_text(algorithm.oid));
}

// The IV and the presence of content are checked before the algorithm, so an unknown cipher
// without parameters is reported as a missing IV.
Result<Bytes> decrypt_cbc_content(const EncryptedContentInfo& info, ByteView key) {
  if (!info.algorithm.parameters) return CryptoError::invalid_data("ohne IV");
  auto iv = read_iv(*info.algorithm.parameters);
  if (!iv) return iv.error();
  if (!info.encrypted_content) return CryptoError::invalid_data("ohne Inhalt");

  const ByteView algorithm = info.algorithm.oid;
  const EVP_CIPHER* cipher = nullptr;
  if (der::oid_is(algorithm, oid::aes128_cbc)) {
    cipher = EVP_aes_128_cbc();
  } else if (der::oid_is(algorithm, oid::aes192_cbc)) {
    cipher = EVP_aes_192_cbc();
  } else if (der::oid_is(algorithm, oid::aes256_cbc)) {
    cipher = EVP_aes_256_cbc();
  } else if (der::oid_is(algorithm, oid::des_ede3_cbc)) {
    cipher = EVP_des_ede3_cbc();
  } else {
    return CryptoError::unsupported("Inhaltsverfahren " + der::oid_to_text(algorithm));
  }
  const auto key_length = static_cast<std::size_t>(EVP_CIPHER_get_key_length(cipher));
  const auto block = static_cast<std::size_t>(EVP_CIPHER_get_block_size(cipher));
  const ByteView ciphertext = *info.encrypted_content;
  // OpenSSL gets bare pointers for key and IV and reads as many octets as the cipher needs, so a
  // shorter buffer would be read past its end. AES-128 needs 16 and 16, triple DES 24 and 8.
  if (key.size() != key_length || iv->size() != block) return CryptoError::decryption_failed();
  // Empty input would leave `plain` empty, and back() below needs at least one octet. A partial
  // last block would fail in the final step, since OpenSSL's padding is off.
  if (ciphertext.empty() || ciphertext.size() % block != 0) return CryptoError::decryption_failed();

  CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
  // The spare block is the room OpenSSL may ask for beyond the input size when decrypting.
  Bytes plain(ciphertext.size() + block);
  int written = 0;
  int final_written = 0;
  // Padding is switched off before data goes in, so the last block comes out whole and the padding
  // is checked and removed below.
  const bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), cipher, nullptr, key.data(), iv->data()) == 1 &&
                  EVP_CIPHER_CTX_set_padding(ctx.get(), 0) == 1 &&
                  EVP_DecryptUpdate(ctx.get(), plain.data(), &written, ciphertext.data(),
                                    static_cast<int>(ciphertext.size())) == 1 &&
                  EVP_DecryptFinal_ex(ctx.get(), plain.data() + written, &final_written) == 1;
  ERR_clear_error();
  if (!ok) return CryptoError::decryption_failed();
  plain.resize(static_cast<std::size_t>(written + final_written));

  // PKCS#7 padding: 1 to block-size bytes, each holding the padding length.
  const std::uint8_t pad = plain.back();
  // A text of 20 octets with 16-octet blocks decrypts to 32, the last 12 of which hold 12, and is
  // cut back to 20. A text of 16 octets carries a whole block of 16s, so `pad` may equal the block
  // size.
  if (pad == 0 || pad > block || pad > plain.size()) return CryptoError::decryption_failed();
  for (std::size_t i = plain.size() - pad; i < plain.size(); ++i) {
    if (plain[i] != pad) return CryptoError::decryption_failed();
  }
  plain.resize(plain.size() - pad);
  return plain;
}

// `authenticated_data` must be octet for octet what the sender authenticated; a difference makes
// the tag check fail.
Result<Bytes> decrypt_gcm_content(const EncryptedContentInfo& info, ByteView mac, ByteView key,
                                  ByteView authenticated_data) {
  if (!info.algorithm.parameters) return CryptoError::invalid_data("ohne GCM-Parameter");
  der::Reader outer(info.algorithm.parameters->encoding, "GCMParameters");
  auto reader = outer.enter(der::tag_sequence, "GCMParameters");
  if (!reader) return reader.error();
  auto nonce = reader->read(der::tag_octet_string);
  if (!nonce) return nonce.error();
  // The tag length field is read only to get past it; the size of `mac` itself is what counts.
  if (auto icv_length = reader->read_optional(der::tag_integer); !icv_length) return icv_length.error();
  if (auto end = reader->expect_end(); !end) return end.error();
  if (mac.size() != 16 || nonce->content.size() != 12) {
    return CryptoError::unsupported("GCM nur mit 12 Byte Nonce und 16 Byte Tag");
  }
  if (!info.encrypted_content) return CryptoError::invalid_data("ohne Inhalt");

  const EVP_CIPHER* cipher = nullptr;
  if (der::oid_is(info.algorithm.oid, oid::aes128_gcm)) {
    cipher = EVP_aes_128_gcm();
  } else if (der::oid_is(info.algorithm.oid, oid::aes256_gcm)) {
    cipher = EVP_aes_256_gcm();
  } else {
    return CryptoError::unsupported("Inhaltsverfahren " + der::oid_to_text(info.algorithm.oid));
  }
  if (key.size() != static_cast<std::size_t>(EVP_CIPHER_get_key_length(cipher))) {
    return CryptoError::decryption_failed();
  }

  const ByteView ciphertext = *info.encrypted_content;
  CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
  // GCM output is as long as the ciphertext; the 16 extra octets are spare room and are cut off by
  // the resize at the end.
  Bytes plain(ciphertext.size() + 16);
  int written = 0;
  int final_written = 0;
  int aad_written = 0;
  // The control call takes a non-const pointer, so the tag is copied out of the read-only view.
  Bytes tag(mac.begin(), mac.end());
  // The cipher is set first without key and nonce, because the nonce length has to be fixed before
  // the nonce is handed over.
  bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), cipher, nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, 12, nullptr) == 1 &&
            EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce->content.data()) == 1;
  // A null output marks the data as authenticated only. It has to go in before the ciphertext, and
  // its count is kept in `aad_written` so that it does not add to the plaintext length.
  if (ok && !authenticated_data.empty()) {
    ok = EVP_DecryptUpdate(ctx.get(), nullptr, &aad_written, authenticated_data.data(),
                           static_cast<int>(authenticated_data.size())) == 1;
  }
  // The final step compares the tag, so the tag must be set before it. Until it succeeds the
  // octets in `plain` are unauthenticated, which is why they are returned only after the check of
  // `ok`.
  ok = ok &&
       EVP_DecryptUpdate(ctx.get(), plain.data(), &written, ciphertext.data(), static_cast<int>(ciphertext.size())) ==
           1 &&
       EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, 16, tag.data()) == 1 &&
       EVP_DecryptFinal_ex(ctx.get(), plain.data() + written, &final_written) == 1;
  ERR_clear_error();
  if (!ok) return CryptoError::decryption_failed();
  plain.resize(static_cast<std::size_t>(written + final_written));
  return plain;
}

namespace {

// Owns the key for the duration of one decrypt_enveloped call; unwrap_content_key only borrows it.
struct ReadIdentity {
  cms::Certificate certificate;
  PkeyPtr key;
};

// The content-encryption key from the first identity a recipient entry names.
Result<Bytes> content_key_for(const std::vector<RecipientInfo>& recipients,
                              const std::vector<ReadIdentity>& identities) {
  for (const auto& identity : identities) {
    auto key = unwrap_content_key(recipients, identity.certificate, identity.key.get());
    // Only "no matching recipient" moves on to the next identity. If the first identity is named
    // but its RSA step fails, that error is returned and the second is not tried.
    if (key || key.error().kind != CryptoErrorKind::NoMatchingRecipient) return key;
  }
  return CryptoError::no_matching_recipient();
}

}  // namespace

Result<Bytes> decrypt_enveloped(ByteView message, std::span<const OwnIdentity> identities) {
  // This buffer must live until the function returns: `info`, `start` and the ciphertext are views
  // into it.
  auto der_bytes = parse_ber(message);
  if (!der_bytes) return der_bytes.error();
  auto info = cms::read_content_info(*der_bytes);
  if (!info) return info.error();
  std::vector<ReadIdentity> own;
  own.reserve(identities.size());
  // Done before the content type is looked at, so an unreadable identity is reported ahead of an
  // unsupported type.
  for (const OwnIdentity& identity : identities) {
    auto cert = cms::read_certificate(identity.certificate);
    if (!cert) return cert.error();
    auto key = read_private_key(identity.private_key);
    if (!key) return key.error();
    own.push_back(ReadIdentity{std::move(*cert), std::move(*key)});
  }

  if (der::oid_is(info->content_type, oid::auth_enveloped_data)) {
    auto start = read_envelope_start(info->content, "AuthEnvelopedData", "AuthEncryptedContentInfo");
    if (!start) return start.error();
    // A reference, not a copy: reading goes on right behind the encrypted content.
    der::Reader& reader = start->reader;
    auto auth_attributes = reader.read_optional(der::tag_context_constructed(1));
    if (!auth_attributes) return auth_attributes.error();
    if (auth_attributes->has_value()) {
      // The parsed attributes are dropped; this only makes malformed ones an error. The
      // authenticated data is built from the raw octets.
      if (auto parsed = cms::read_attributes((*auth_attributes)->content, "AuthAttributes"); !parsed) {
        return parsed.error();
      }
    }
    auto mac = reader.read(der::tag_octet_string);
    if (!mac) return mac.error();
    // These attributes are not covered by the tag and are skipped without a look inside.
    if (auto unauth = reader.read_optional(der::tag_context_constructed(2)); !unauth) return unauth.error();
    if (auto end = reader.expect_end(); !end) return end.error();

    auto content_key = content_key_for(start->recipients, own);
    if (!content_key) return content_key.error();
    // The authenticated attributes count as a SET OF, in the order they were sent.
    const Bytes aad = auth_attributes->has_value() ? cms::encode_as_set((*auth_attributes)->content) : Bytes{};
    return decrypt_gcm_content(start->content, mac->content, *content_key, aad);
  }

  if (der::oid_is(info->content_type, oid::enveloped_data)) {
    auto start = read_envelope_start(info->content, "EnvelopedData", "EncryptedContentInfo");
    if (!start) return start.error();
    der::Reader& reader = start->reader;
    // Read only so that expect_end can tell these attributes from unexpected elements.
    if (auto unprotected = reader.read_optional(der::tag_context_constructed(1)); !unprotected) {
      return unprotected.error();
    }
    if (auto end = reader.expect_end(); !end) return end.error();

    auto content_key = content_key_for(start->recipients, own);
    if (!content_key) return content_key.error();
    return decrypt_cbc_content(start->content, *content_key);
  }

  return CryptoError::unsupported("Inhaltstyp " + der::oid_to_text(info->content_type));
}

}  // namespace secure::crypto

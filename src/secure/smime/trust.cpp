/*
 * Summarises certificates and decides whether a signer's certificate leads to a trusted anchor.
 * The central check gathers the anchors from the user's own chains and the given roots, treats the
 * intermediates sent along as mere path material and lets OpenSSL build and validate the path. A
 * second pass then holds each signature on that path to a narrower set of algorithms. The two
 * shorter checks at the end reduce its detailed answer to what their callers need. The built-in
 * roots are decoded on first use and shared by later checks.
 */
#include "secure/smime/trust.hpp"

#include <openssl/asn1.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/sha.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <string_view>

#include "secure/smime/x509.hpp"
#include "util/base64.hpp"
#include "util/handle.hpp"
#include "util/hex.hpp"
#include "util/text.hpp"

namespace secure::smime {

// A const at namespace scope is otherwise private to its file; extern links this name to the
// bundle defined elsewhere.
extern const std::string_view builtin_roots_pem;

namespace {

using CrlPtr = util::Owned<X509_CRL, X509_CRL_free>;
using StorePtr = util::Owned<X509_STORE, X509_STORE_free>;
using StoreCtxPtr = util::Owned<X509_STORE_CTX, X509_STORE_CTX_free>;
using NamesPtr = util::Owned<GENERAL_NAMES, GENERAL_NAMES_free>;

// Owns the stack and one reference to each certificate in it. Copying is barred because two owners
// would free the same references.
struct CertStack {
  CertStack() : stack(sk_X509_new_null()) {}
  ~CertStack() { sk_X509_pop_free(stack, X509_free); }
  CertStack(const CertStack&) = delete;
  CertStack& operator=(const CertStack&) = delete;
  // Takes over the reference.
  void push(X509Ptr cert) {
    // Ownership passes only after a successful push; otherwise the handle still frees the
    // certificate.
    if (stack != nullptr && sk_X509_push(stack, cert.get()) > 0) cert.release();
  }
  STACK_OF(X509) * stack;
};

struct CrlStack {
  CrlStack() : stack(sk_X509_CRL_new_null()) {}
  ~CrlStack() { sk_X509_CRL_pop_free(stack, X509_CRL_free); }
  CrlStack(const CrlStack&) = delete;
  CrlStack& operator=(const CrlStack&) = delete;
  STACK_OF(X509_CRL) * stack;
};

CrlPtr parse_crl(std::span<const std::uint8_t> der) {
  const unsigned char* cursor = der.data();
  CrlPtr crl(d2i_X509_CRL(nullptr, &cursor, static_cast<long>(der.size())));
  // Bytes after the list make it unreadable, the same rule that parse_cert applies to
  // certificates.
  if (crl && cursor != der.data() + der.size()) return CrlPtr();
  return crl;
}

// Converts an ASN.1 string of any supported type to UTF-8. OpenSSL allocates the buffer, which is
// freed here after copying; a failed conversion gives an empty text.
std::string string_text(const ASN1_STRING* value) {
  unsigned char* utf8 = nullptr;
  const int length = ASN1_STRING_to_UTF8(&utf8, value);
  if (length < 0) return {};
  std::string text(reinterpret_cast<const char*>(utf8), static_cast<std::size_t>(length));
  OPENSSL_free(utf8);
  return text;
}

std::optional<std::string> first_email(X509* cert) {
  NamesPtr names(static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr)));
  if (names) {
    for (int i = 0; i < sk_GENERAL_NAME_num(names.get()); ++i) {
      const GENERAL_NAME* name = sk_GENERAL_NAME_value(names.get(), i);
      if (name->type != GEN_EMAIL) continue;
      const ASN1_IA5STRING* address = name->d.rfc822Name;
      // The length comes from the ASN.1 value, not from a terminator, so a zero byte inside cannot
      // shorten the address.
      return util::ascii_lower(std::string_view(reinterpret_cast<const char*>(ASN1_STRING_get0_data(address)),
                                                static_cast<std::size_t>(ASN1_STRING_length(address))));
    }
  }
  // The subject's emailAddress is consulted only when the alternative names hold no e-mail entry.
  const X509_NAME* subject = X509_get_subject_name(cert);
  const int index = X509_NAME_get_index_by_NID(subject, NID_pkcs9_emailAddress, -1);
  if (index < 0) return std::nullopt;
  const std::string text = string_text(X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index)));
  if (text.empty()) return std::nullopt;
  return util::ascii_lower(text);
}

// Both vectors run in step: `parsed[i]` belongs to `der[i]` and is null when that root does not
// parse.
struct Roots {
  std::vector<Bytes> der;
  std::vector<X509Ptr> parsed;
};

const Roots& roots_once() {
  // A local static is initialised once even when several threads arrive together.
  static const Roots roots = [] {
    Roots decoded;
    constexpr std::string_view begin = "-----BEGIN CERTIFICATE-----";
    constexpr std::string_view end = "-----END CERTIFICATE-----";
    std::size_t at = 0;
    while ((at = builtin_roots_pem.find(begin, at)) != std::string_view::npos) {
      at += begin.size();
      const std::size_t stop = builtin_roots_pem.find(end, at);
      // A begin marker without an end marker stops the scan; the roots found before it are kept.
      if (stop == std::string_view::npos) break;
      std::string base64;
      for (const char c : builtin_roots_pem.substr(at, stop - at)) {
        if (c != '\n' && c != '\r') base64.push_back(c);
      }
      at = stop + end.size();
      std::optional<Bytes> der = util::decode_base64(base64);
      if (!der) continue;
      // The certificate must be parsed before its bytes are moved away. A null result is stored
      // too, so that the indexes stay aligned.
      X509Ptr cert = parse_cert(*der);
      decoded.der.push_back(std::move(*der));
      decoded.parsed.push_back(std::move(cert));
    }
    return decoded;
  }();
  return roots;
}

// Judges the signature on `cert`. The issuer is needed because an ECDSA signature is made on the
// curve of the issuer's key, which `cert` itself does not name.
bool allowed_signature(X509* cert, X509* issuer) {
  int digest = NID_undef;
  int key_kind = NID_undef;
  if (X509_get_signature_info(cert, &digest, &key_kind, nullptr, nullptr) != 1) return false;
  const bool sha2 = digest == NID_sha256 || digest == NID_sha384 || digest == NID_sha512;
  switch (key_kind) {
    case NID_rsaEncryption:
    case NID_rsassaPss:
      return sha2;
    // Ed25519 has its hash built in, so there is no separate digest to test.
    case NID_ED25519:
      return true;
    case NID_X9_62_id_ecPublicKey: {
      // Narrower than for RSA: SHA-512 is refused here. Digest and curve are tested independently,
      // so P-256 with SHA-384 passes.
      if (digest != NID_sha256 && digest != NID_sha384) return false;
      EVP_PKEY* key = X509_get0_pubkey(issuer);
      char curve[64] = {};
      if (key == nullptr || EVP_PKEY_get_group_name(key, curve, sizeof curve, nullptr) != 1) return false;
      const std::string_view name(curve);
      return name == "prime256v1" || name == "secp384r1";
    }
    default:
      return false;
  }
}

ChainCheck kind_of(int error) {
  switch (error) {
    case X509_V_OK:
      return ChainCheck::trusted;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_CERT_UNTRUSTED:
      return ChainCheck::unknown_issuer;
    case X509_V_ERR_CERT_HAS_EXPIRED:
      return ChainCheck::expired;
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return ChainCheck::not_yet_valid;
    case X509_V_ERR_CERT_SIGNATURE_FAILURE:
    case X509_V_ERR_UNABLE_TO_DECRYPT_CERT_SIGNATURE:
    case X509_V_ERR_UNABLE_TO_DECODE_ISSUER_PUBLIC_KEY:
      return ChainCheck::bad_signature;
    case X509_V_ERR_CA_MD_TOO_WEAK:
    case X509_V_ERR_CA_KEY_TOO_SMALL:
    case X509_V_ERR_EE_KEY_TOO_SMALL:
      return ChainCheck::weak_algorithm;
    case X509_V_ERR_INVALID_PURPOSE:
    case X509_V_ERR_INVALID_CA:
    case X509_V_ERR_KEYUSAGE_NO_CERTSIGN:
    case X509_V_ERR_PATH_LENGTH_EXCEEDED:
      return ChainCheck::unsuitable;
    case X509_V_ERR_CERT_REVOKED:
      return ChainCheck::revoked;
    default:
      return ChainCheck::other;
  }
}

// Revocation lists answer for the end entity only: one that no list covers
// counts as not revoked, and a list past its next update still counts.
int revocation_leniency(int ok, X509_STORE_CTX* context) {
  // OpenSSL calls this during validation; returning 1 lets it go on, returning 0 ends the check
  // with the current error.
  if (ok == 1) return 1;
  const int error = X509_STORE_CTX_get_error(context);
  if (error == X509_V_ERR_UNABLE_TO_GET_CRL || error == X509_V_ERR_CRL_HAS_EXPIRED) {
    // Without the reset the context would go on reporting an error that has been waived.
    X509_STORE_CTX_set_error(context, X509_V_OK);
    return 1;
  }
  return 0;
}

}  // namespace

std::optional<CertInfo> cert_info(std::span<const std::uint8_t> der) {
  X509Ptr cert = parse_cert(der);
  if (!cert) return std::nullopt;
  const std::optional<std::int64_t> valid_to = unix_time_of(X509_get0_notAfter(cert.get()));
  // An end date that cannot be read drops the whole summary, not just the date.
  if (!valid_to) return std::nullopt;
  std::array<std::uint8_t, SHA256_DIGEST_LENGTH> digest{};
  SHA256(der.data(), der.size(), digest.data());
  return CertInfo{util::encode_hex(digest), name_text(X509_get_subject_name(cert.get())), first_email(cert.get()),
                  *valid_to};
}

const std::vector<Bytes>& builtin_roots() { return roots_once().der; }

ChainCheck check_cert_chain(std::span<const std::uint8_t> end_entity, std::span<const Bytes> intermediates,
                            std::span<const OwnCert> own, std::int64_t time, const std::vector<Bytes>* crls,
                            std::span<const Bytes> roots) {
  CertStack anchors;
  for (const OwnCert& record : own) {
    // Only the chain of an own identity supplies anchors; its own certificate is not added here.
    // Links that do not parse are skipped.
    for (const Bytes& der : record.chain) {
      if (X509Ptr cert = parse_cert(der)) anchors.push(std::move(cert));
    }
  }
  const Roots& built_in = roots_once();
  // Recognises the default roots by address and size, not by content, so their parsed forms can be
  // reused. An equal copy elsewhere is parsed anew.
  const bool use_built_in = roots.data() == built_in.der.data() && roots.size() == built_in.der.size();
  for (std::size_t i = 0; i < roots.size(); ++i) {
    if (use_built_in) {
      X509* parsed = built_in.parsed[i].get();
      // The stack gives up one reference per certificate when it is destroyed. Without the extra
      // one, the first check would free the shared root.
      if (parsed != nullptr && X509_up_ref(parsed) == 1) anchors.push(X509Ptr(parsed));
    } else if (X509Ptr cert = parse_cert(roots[i])) {
      anchors.push(std::move(cert));
    }
  }

  X509Ptr leaf = parse_cert(end_entity);
  if (!leaf) return ChainCheck::unreadable;
  CertStack untrusted;
  for (const Bytes& der : intermediates) {
    // Signed messages often carry the signer's certificate among the others; the leaf is already
    // passed on its own.
    if (std::equal(der.begin(), der.end(), end_entity.begin(), end_entity.end())) continue;
    if (X509Ptr cert = parse_cert(der)) untrusted.push(std::move(cert));
  }
  CrlStack lists;
  // Null means no revocation lookup. An empty vector still switches it on, and the missing list is
  // then waived by the callback.
  if (crls != nullptr) {
    for (const Bytes& der : *crls) {
      CrlPtr crl = parse_crl(der);
      if (crl && sk_X509_CRL_push(lists.stack, crl.get()) > 0) crl.release();
    }
  }

  StorePtr store(X509_STORE_new());
  // Declared after the stacks, so it is destroyed before them; the set0 calls below only lend them
  // to the context.
  StoreCtxPtr context(X509_STORE_CTX_new());
  if (!store || !context || anchors.stack == nullptr || untrusted.stack == nullptr || lists.stack == nullptr ||
      X509_STORE_CTX_init(context.get(), store.get(), leaf.get(), untrusted.stack) != 1) {
    return ChainCheck::other;
  }
  X509_STORE_CTX_set0_trusted_stack(context.get(), anchors.stack);
  // Has OpenSSL test key usage and extended key usage for signing mail; a failure comes back as
  // `unsuitable`.
  X509_STORE_CTX_set_purpose(context.get(), X509_PURPOSE_SMIME_SIGN);
  X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(context.get());
  X509_VERIFY_PARAM_set_time(param, static_cast<time_t>(time));
  // Lets the path end at any anchor, even one that is not self-signed: an intermediate company CA
  // from an own chain suffices without its root.
  unsigned long flags = X509_V_FLAG_PARTIAL_CHAIN;
  if (crls != nullptr) {
    // This flag alone covers the leaf; checking the CAs as well would take a further flag.
    flags |= X509_V_FLAG_CRL_CHECK;
    X509_STORE_CTX_set0_crls(context.get(), lists.stack);
    X509_STORE_CTX_set_verify_cb(context.get(), revocation_leniency);
  }
  X509_VERIFY_PARAM_set_flags(param, flags);

  if (X509_verify_cert(context.get()) != 1) return kind_of(X509_STORE_CTX_get_error(context.get()));
  STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(context.get());
  // Each certificate is judged with the next one as its issuer. In a path of three that makes two
  // tests; the anchor's own signature is not judged, since its trust does not rest on it.
  for (int i = 0; i + 1 < sk_X509_num(chain); ++i) {
    if (!allowed_signature(sk_X509_value(chain, i), sk_X509_value(chain, i + 1))) return ChainCheck::weak_algorithm;
  }
  return ChainCheck::trusted;
}

bool chain_trusted(std::span<const std::uint8_t> end_entity, std::span<const Bytes> intermediates,
                   std::span<const OwnCert> own, std::int64_t time) {
  // No lists are passed, so revocation plays no part in this answer.
  return check_cert_chain(end_entity, intermediates, own, time) == ChainCheck::trusted;
}

Revocation check_chain_with_anchors(std::span<const std::uint8_t> end_entity, std::span<const Bytes> intermediates,
                                    std::span<const OwnCert> own, const std::vector<Bytes>& crls, std::int64_t time) {
  std::vector<Bytes> readable;
  for (const Bytes& der : crls) {
    if (parse_crl(der)) readable.push_back(der);
  }
  // Going on without a readable list would count the signer as not revoked and could answer
  // `trusted`.
  if (readable.empty()) return Revocation::other;
  switch (check_cert_chain(end_entity, intermediates, own, time, &readable)) {
    case ChainCheck::trusted:
      return Revocation::trusted;
    case ChainCheck::revoked:
      return Revocation::revoked;
    // An expired certificate, an unknown issuer and the remaining outcomes all fold into `other`.
    default:
      return Revocation::other;
  }
}

}  // namespace secure::smime

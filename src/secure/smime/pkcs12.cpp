/*
 * Turns a PKCS#12 file and its password into one own-certificate record. The bags of all readable
 * safes are first collected into plain lists of keys and certificates, then a key is paired with
 * its certificate, and the chain is built from the other certificates in the file. The chosen key
 * and the chain are bare pointers into those lists, so the lists must live until everything is
 * encoded as DER at the end.
 */
#include "secure/smime/pkcs12.hpp"

#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/x509.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "secure/smime/x509.hpp"
#include "util/handle.hpp"

namespace secure::smime {
namespace {

using Pkcs12Ptr = util::Owned<PKCS12, PKCS12_free>;
using Pkcs8Ptr = util::Owned<PKCS8_PRIV_KEY_INFO, PKCS8_PRIV_KEY_INFO_free>;
using PkeyPtr = util::Owned<EVP_PKEY, EVP_PKEY_free>;

// Owns the stack together with its elements, and Bags below does the same for safe bags. Copying
// is deleted because two owners would free the same stack twice.
struct AuthSafes {
  explicit AuthSafes(STACK_OF(PKCS7) * s) : stack(s) {}
  ~AuthSafes() { sk_PKCS7_pop_free(stack, PKCS7_free); }
  AuthSafes(const AuthSafes&) = delete;
  AuthSafes& operator=(const AuthSafes&) = delete;
  STACK_OF(PKCS7) * stack;
};

struct Bags {
  explicit Bags(STACK_OF(PKCS12_SAFEBAG) * s) : stack(s) {}
  ~Bags() { sk_PKCS12_SAFEBAG_pop_free(stack, PKCS12_SAFEBAG_free); }
  Bags(const Bags&) = delete;
  Bags& operator=(const Bags&) = delete;
  STACK_OF(PKCS12_SAFEBAG) * stack;
};

struct FileKey {
  Pkcs8Ptr info;
  std::optional<Bytes> local_id;
  std::string alias;
};

struct FileCert {
  X509Ptr cert;
  std::optional<Bytes> local_id;
  std::string alias;
};

// Files protected with RC2-40 (older exports, gpgsm) need the legacy
// provider; loading any provider switches the implicit default off, so
// both are loaded, once per process, and unloaded when it ends.
struct Providers {
  // Either load may fail and leave a null pointer, which the destructor skips; without the legacy
  // provider, files that do not need it can still be read.
  Providers() : legacy(OSSL_PROVIDER_load(nullptr, "legacy")), fallback(OSSL_PROVIDER_load(nullptr, "default")) {}
  ~Providers() {
    if (fallback != nullptr) OSSL_PROVIDER_unload(fallback);
    if (legacy != nullptr) OSSL_PROVIDER_unload(legacy);
  }
  Providers(const Providers&) = delete;
  Providers& operator=(const Providers&) = delete;
  OSSL_PROVIDER* legacy;
  OSSL_PROVIDER* fallback;
};

// The function-local static makes the first call load the providers and later calls do nothing,
// also across threads.
void load_providers() { static const Providers providers; }

std::optional<Bytes> local_key_id(const PKCS12_SAFEBAG* bag) {
  const ASN1_TYPE* value = PKCS12_SAFEBAG_get0_attr(bag, NID_localKeyID);
  if (value == nullptr || value->type != V_ASN1_OCTET_STRING) return std::nullopt;
  const ASN1_OCTET_STRING* octets = value->value.octet_string;
  const unsigned char* data = ASN1_STRING_get0_data(octets);
  return Bytes(data, data + ASN1_STRING_length(octets));
}

std::string friendly_name(const PKCS12_SAFEBAG* bag) {
  char* name = PKCS12_get_friendlyname(const_cast<PKCS12_SAFEBAG*>(bag));
  if (name == nullptr) return {};
  std::string text(name);
  OPENSSL_free(name);
  return text;
}

struct Contents {
  std::vector<FileKey> keys;
  std::vector<FileCert> certs;
};

// A key or certificate that cannot be read fails the whole attempt, while bags of other types are
// skipped. On failure contents may be partly filled, so the caller has to discard it.
bool read_bags(const STACK_OF(PKCS12_SAFEBAG) * bags, const char* pass, int pass_length, Contents& contents) {
  for (int i = 0; i < sk_PKCS12_SAFEBAG_num(bags); ++i) {
    const PKCS12_SAFEBAG* bag = sk_PKCS12_SAFEBAG_value(bags, i);
    switch (PKCS12_SAFEBAG_get_nid(bag)) {
      case NID_keyBag: {
        const PKCS8_PRIV_KEY_INFO* info = PKCS12_SAFEBAG_get0_p8inf(bag);
        if (info == nullptr) return false;
        // The bag keeps ownership of info and is freed with its stack, so the key is duplicated to
        // outlive it.
        contents.keys.push_back(
            {Pkcs8Ptr(static_cast<PKCS8_PRIV_KEY_INFO*>(ASN1_item_dup(ASN1_ITEM_rptr(PKCS8_PRIV_KEY_INFO), info))),
             local_key_id(bag), friendly_name(bag)});
        break;
      }
      case NID_pkcs8ShroudedKeyBag: {
        Pkcs8Ptr info(PKCS12_decrypt_skey(bag, pass, pass_length));
        if (!info) return false;
        contents.keys.push_back({std::move(info), local_key_id(bag), friendly_name(bag)});
        break;
      }
      case NID_certBag: {
        if (PKCS12_SAFEBAG_get_bag_nid(bag) != NID_x509Certificate) break;
        X509Ptr cert(PKCS12_SAFEBAG_get1_cert(bag));
        if (!cert) return false;
        contents.certs.push_back({std::move(cert), local_key_id(bag), friendly_name(bag)});
        break;
      }
      default:
        break;
    }
  }
  return true;
}

std::optional<Contents> read_contents(PKCS12* file, const char* pass, int pass_length) {
  AuthSafes safes(PKCS12_unpack_authsafes(file));
  if (safes.stack == nullptr) return std::nullopt;
  Contents contents;
  for (int i = 0; i < sk_PKCS7_num(safes.stack); ++i) {
    PKCS7* safe = sk_PKCS7_value(safes.stack, i);
    const int kind = OBJ_obj2nid(safe->type);
    STACK_OF(PKCS12_SAFEBAG)* raw = nullptr;
    if (kind == NID_pkcs7_data) {
      raw = PKCS12_unpack_p7data(safe);
    } else if (kind == NID_pkcs7_encrypted) {
      raw = PKCS12_unpack_p7encdata(safe, pass, pass_length);
    } else {
      continue;
    }
    Bags bags(raw);
    if (bags.stack == nullptr || !read_bags(bags.stack, pass, pass_length, contents)) return std::nullopt;
  }
  return contents;
}

// Compares names only and does not check the signature; this is what ends the chain search.
bool self_signed(X509* cert) { return X509_NAME_cmp(X509_get_issuer_name(cert), X509_get_subject_name(cert)) == 0; }

}  // namespace

std::string_view import_failure_code(ImportFailure failure) {
  return failure == ImportFailure::no_key ? "no_key" : "unreadable";
}

std::variant<OwnCert, ImportFailure> import_pkcs12(std::span<const std::uint8_t> file, std::string_view password) {
  load_providers();
  // d2i_PKCS12 advances the pointer it is given, so it gets a copy.
  const unsigned char* cursor = file.data();
  Pkcs12Ptr parsed(d2i_PKCS12(nullptr, &cursor, static_cast<long>(file.size())));
  if (!parsed) return ImportFailure::unreadable;

  // The password as given; an empty one also as absent (writers differ).
  const std::string pass(password);
  std::vector<const char*> tries = {pass.c_str()};
  if (pass.empty()) tries.push_back(nullptr);
  std::optional<Contents> contents;
  for (const char* attempt : tries) {
    const int length = attempt == nullptr ? 0 : static_cast<int>(pass.size());
    // With a MAC, a wrong password is sorted out here. A file without one goes straight to
    // read_contents, and its failure moves on to the next attempt.
    if (PKCS12_mac_present(parsed.get()) && PKCS12_verify_mac(parsed.get(), attempt, length) != 1) continue;
    contents = read_contents(parsed.get(), attempt, length);
    if (contents) break;
  }
  if (!contents) return ImportFailure::unreadable;

  // Pair each key with the first certificate of its localKeyId that holds
  // its public key; of the pairs the first alias wins (file order on ties).
  const FileKey* chosen_key = nullptr;
  X509* chosen_cert = nullptr;
  for (const FileKey& key : contents->keys) {
    if (!key.local_id) continue;
    PkeyPtr pkey(EVP_PKCS82PKEY(key.info.get()));
    if (!pkey) continue;
    for (const FileCert& cert : contents->certs) {
      if (cert.local_id != key.local_id || X509_check_private_key(cert.cert.get(), pkey.get()) != 1) continue;
      // The strict comparison keeps the earlier key on equal aliases: "b" then "a" switches to the
      // second key, "a" then "a" does not. A key without a friendly name has an empty alias and so
      // sorts first.
      if (chosen_key == nullptr || key.alias < chosen_key->alias) {
        chosen_key = &key;
        chosen_cert = cert.cert.get();
      }
      break;
    }
  }
  if (chosen_key == nullptr) return ImportFailure::no_key;

  std::vector<X509*> chain = {chosen_cert};
  while (!self_signed(chain.back())) {
    X509* last = chain.back();
    X509* next = nullptr;
    for (const FileCert& candidate : contents->certs) {
      // A matching name is not enough, as several certificates can share it; the candidate's key
      // must also verify the signature on the last one.
      if (X509_NAME_cmp(X509_get_subject_name(candidate.cert.get()), X509_get_issuer_name(last)) != 0) continue;
      EVP_PKEY* issuer_key = X509_get0_pubkey(candidate.cert.get());
      if (issuer_key == nullptr || X509_verify(last, issuer_key) != 1) continue;
      next = candidate.cert.get();
      break;
    }
    // A missing issuer just ends the chain. The search for a repeat stops loops: if A and B issued
    // each other, the chain is A, B and then A is found again.
    if (next == nullptr || std::find(chain.begin(), chain.end(), next) != chain.end()) break;
    chain.push_back(next);
  }

  OwnCert record;
  std::optional<Bytes> cert = der_of(chain.front());
  if (!cert) return ImportFailure::unreadable;
  record.cert = std::move(*cert);
  for (std::size_t i = 1; i < chain.size(); ++i) {
    std::optional<Bytes> der = der_of(chain[i]);
    if (!der) return ImportFailure::unreadable;
    record.chain.push_back(std::move(*der));
  }
  // Given a null pointer, OpenSSL allocates the buffer itself. It holds the private key, so it is
  // wiped as it is freed once the record has its copy.
  unsigned char* key_der = nullptr;
  const int key_length = i2d_PKCS8_PRIV_KEY_INFO(chosen_key->info.get(), &key_der);
  if (key_length <= 0) return ImportFailure::unreadable;
  record.key.assign(key_der, key_der + key_length);
  OPENSSL_clear_free(key_der, static_cast<std::size_t>(key_length));
  return record;
}

}  // namespace secure::smime

// libFuzzer target for the CMS entry points: signature verification and
// decryption with a key and certificate made once at start.
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <functional>
#include <memory>

#include "core/crypto/cms_decrypt.h"
#include "core/crypto/cms_verify.h"

namespace {

// Both members hold DER: the certificate as X.509, its matching key as PKCS#8.
struct Material {
  crypto::Bytes certificate;
  crypto::Bytes private_key;
};

// Second half of OpenSSL's two-call encoding: length must come from the same encoder called with a
// null output, because write is not told the buffer size. The encoder advances the pointer it is
// given, so it gets the copy p.
crypto::Bytes to_der(int length, const std::function<int(unsigned char**)>& write) {
  crypto::Bytes out(static_cast<std::size_t>(length));
  unsigned char* p = out.data();
  write(&p);
  return out;
}

Material make_material() {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_RSA_gen(2048), EVP_PKEY_free);
  std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
  // X.509 counts versions from zero, so 2 means v3.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Fuzz"), -1, -1, 0);
  // Issuer equals subject, which makes the certificate self-issued; the name must be filled in
  // before it is copied here.
  X509_set_issuer_name(cert.get(), name);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
  // Valid for 86400 seconds, one day from the start of the run.
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400);
  X509_set_pubkey(cert.get(), key.get());
  // Signing comes last because the signature covers all the fields set above.
  X509_sign(cert.get(), key.get(), EVP_sha256());
  std::unique_ptr<PKCS8_PRIV_KEY_INFO, decltype(&PKCS8_PRIV_KEY_INFO_free)> pkcs8(EVP_PKEY2PKCS8(key.get()),
                                                                                  PKCS8_PRIV_KEY_INFO_free);
  Material m;
  m.certificate = to_der(i2d_X509(cert.get(), nullptr), [&](unsigned char** p) { return i2d_X509(cert.get(), p); });
  m.private_key = to_der(i2d_PKCS8_PRIV_KEY_INFO(pkcs8.get(), nullptr),
                         [&](unsigned char** p) { return i2d_PKCS8_PRIV_KEY_INFO(pkcs8.get(), p); });
  return m;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Built on the first input and then reused, so RSA key generation does not slow down each run.
  static const Material material = make_material();
  static const crypto::Bytes content = {'H', 'a', 'l', 'l', 'o', '\r', '\n'};
  const crypto::ByteView input(data, size);
  (void)crypto::verify_detached_signature(input, content);
  (void)crypto::decrypt_enveloped(input, material.certificate, material.private_key);
  return 0;
}
